#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "screen.h"

namespace qv::test {

struct PtyOptions {
  int rows = 25;
  int columns = 80;
  std::vector<std::string> argv;                          // argv[0] is a path
  std::string cwd;                                        // the program's working directory
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
  std::string screen_before;   // fed to the emulator first: old screen content, start cursor
  std::string typed_ahead;     // typed before the program starts
  bool answer = true;          // whether the emulator answers the program's queries
  bool ignore_hangup = false;  // SIGHUP ignored, as under nohup
  // The program runs in a process group of its own in the terminal's background, started by a
  // stand-in shell that keeps the foreground and waits for it. A stop of the program ends it,
  // and the run's status is then kStoppedInBackground.
  bool background = false;
  std::string output_file;  // standard output goes to this file instead of the terminal
};

// The status of a background run whose program was stopped (by SIGTTOU or SIGTTIN).
inline constexpr int kStoppedInBackground = 125;

// A program on a pseudo-terminal whose output goes into a Screen. The harness keeps the
// terminal open after the program ends, so its modes can be read and a "shell" can write to
// it. Every wait has a deadline: a hang fails the test instead of stalling it.
class PtyRun {
 public:
  explicit PtyRun(const PtyOptions& options);
  ~PtyRun();  // kills the program if it still runs
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  Screen& screen() { return screen_; }
  pid_t pid() const { return pid_; }

  // Feeds the program's output to the screen until done() holds or timeout_ms has passed;
  // returns done().
  bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 10000);
  bool WaitForText(std::string_view text, int timeout_ms = 10000);
  // Bytes typed at the keyboard, as they are.
  void Type(std::string_view bytes);
  // Closes the emulator's side: the program's terminal hangs up.
  void HangUp();
  // Waits for the program to end and reads the rest of its output.
  bool WaitForExit(int timeout_ms = 10000);
  // Waits until the program has stopped (SIGTSTP).
  bool WaitForStop(int timeout_ms = 10000);
  bool exited() const { return exited_; }
  // Exit code, or 128 + the signal that ended the program.
  int status() const { return status_; }
  // Whether the program sleeps (blocked, using no CPU) right now.
  bool Sleeping() const;
  // How often the emulator sent the program something: answers to its questions, typed keys.
  int Replies() const { return replies_; }

  // The terminal's modes now, and as they were when the program started.
  struct termios Modes() const;
  const struct termios& StartModes() const { return start_modes_; }
  // Output of another program on the same terminal, the shell after the run for instance.
  void WriteAsOtherProgram(std::string_view bytes);

 private:
  bool Pump(int timeout_ms);

  Screen screen_;
  int master_ = -1;
  int slave_ = -1;  // held open, so that the terminal outlives the program
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = -1;
  struct termios start_modes_ = {};
  int replies_ = 0;
};

// The test's environment for quorvel: COMSPEC unset, PATH the build's bin directory only.
std::map<std::string, std::optional<std::string>> QuorvelEnvironment();

// The emulator's palette indexes of the DOS colours the program uses (bright ones blink as
// 16 more).
inline constexpr int kGrey = 7;      // DOS 7
inline constexpr int kYellow = 11;   // DOS 14
inline constexpr int kMagenta = 13;  // DOS 13, blinking as 29
inline constexpr int kWhite = 15;    // DOS 15, blinking as 31
inline constexpr int kBlack = 0;

// quorvel with these arguments in dir, with the end-to-end tests' environment.
PtyOptions Quorvel(const std::string& dir, const std::vector<std::string>& args);

// Old screen content: every row numbered, then the cursor at the start of start_row.
std::string NumberedRows(int rows, int start_row);

// quorvel with BIG.ZIP on a small disk of its own, made in dir: the free space there is less
// than twice the archive's 150 KB, so the warning shows. 400000 is more than the archive: after
// Y the run ends with the too-small message.
PtyOptions QuorvelOnSmallDisk(const std::string& dir);
// The archive QuorvelOnSmallDisk splits.
const std::string& SmallDiskArchive();

}  // namespace qv::test
