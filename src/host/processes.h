#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"

namespace qv {

// Runs one command line through the command interpreter and returns when it has ended; its
// exit status is never read. With COMSPEC set, that program gets the two arguments "/C" and the
// line, with no shell between; without it, the project's own interpreter does. The line may
// have any length. An interpreter that cannot be started: "Illegal function call".
void RunCommand(std::string_view command_line, CallSite where = CallSite::Here());

// Whether COMSPEC names a command interpreter of the user's, to be run for every command line.
bool ComspecIsSet();

// How the signals that reach this program while it waits for a program are shared with it.
enum class ProgramSignals {
  // A step of this program's run: the signals that end the run end the program first (see
  // EndRunningChild); the program starts with this program's signal mask.
  kEndWithTheRun,
  // As kEndWithTheRun; a quit typed meanwhile also reaches this program once the program has
  // ended, as with system(). One ignored at start stays ignored for both.
  kEndWithTheRunQuitAfter,
  // As a command interpreter runs a program: an interrupt or a quit typed at the terminal
  // reaches both, and only the program acts on it; a termination or a hang-up sent to this
  // program is passed on to the program and, once that has ended, ends this program as the
  // signal asks. One ignored at start stays ignored. The program starts with the default
  // actions of SIGINT, SIGQUIT and SIGPIPE and no signal held back.
  kPassOn,
};

// How SpawnAndWait runs a program.
struct SpawnOptions {
  int in_fd = -1;   // becomes its standard input; -1 leaves this program's
  int out_fd = -1;  // becomes its standard output; -1 leaves this program's
  // The program gets the terminal as it was found, and the screen is taken back once it ends
  // (through the hand-over set by SetTerminalHandOver; without one, the terminal is shared).
  bool hand_over_terminal = false;
  ProgramSignals signals = ProgramSignals::kEndWithTheRun;
};

// How the terminal goes to a program and comes back once it has ended: give sends what the
// screen holds and gives the terminal back as it was found, take_back takes the screen again.
// The run's terminal session sets them; the host knows nothing of the screen.
struct TerminalHandOver {
  void (*give)() = nullptr;
  void (*take_back)() = nullptr;
};
void SetTerminalHandOver(TerminalHandOver hand_over);

// Runs a program found at path with its words (the first is its name) and waits for it to end.
// Returns its exit status (128 + signal when it was killed); Error when it cannot be started:
// "Out of memory", else "Illegal function call".
Result<int> SpawnAndWait(const std::string& path, const std::vector<std::string>& words,
                         const SpawnOptions& options);

// The directory of the running program's file; Error when the system does not tell it.
Result<std::string> ProgramDirectory();

// The directory holding the helper programs: the running program's own directory when the
// interpreter is there (a build tree), else ../libexec/quorvel beside it (an installed tree).
// Error when the program's own directory is not known.
Result<std::string> HelperDirectory();

}  // namespace qv
