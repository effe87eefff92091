#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/result.h"

namespace qv {

// Runs one command line through the command interpreter and returns when it has ended; its
// exit status is never read. With COMSPEC set, that program gets the two arguments "/C" and the
// line, with no shell between; without it, the project's own interpreter does. More than 124
// characters, or an interpreter that cannot be started: "Illegal function call".
void RunCommand(std::string_view command_line, CallSite where = CallSite::Here());

// Whether COMSPEC names a command interpreter of the user's, to be run for every command line.
bool ComspecIsSet();

// Runs a program found at path with its words (the first is its name) and waits for it, as a
// command run through the interpreter would be: it gets the terminal and, on return, the
// screen is taken back. in_fd and out_fd become its standard input and output; -1 leaves this
// program's. Returns its exit status (128 + signal when it was killed), or -1 when it cannot
// be started.
int SpawnAndWait(const std::string& path, const std::vector<std::string>& words, int in_fd,
                 int out_fd);

// For the handler of the signals that end the run: sends the running command SIGTERM and waits
// until it has ended, so that its own clean-up is done and it cannot write a work file again.
// Nothing when no command runs; only async-signal-safe calls.
void EndRunningCommand();

// The directory of the running program's file; Error when the system does not tell it.
Result<std::string> ProgramDirectory();

// The directory holding the helper programs: the running program's own directory when the
// interpreter is there (a build tree), else ../libexec/quorvel beside it (an installed tree).
// Error when the program's own directory is not known.
Result<std::string> HelperDirectory();

}  // namespace qv
