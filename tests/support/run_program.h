#pragma once

#include <csignal>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

struct ProgramResult {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

struct ProgramOptions {
  std::string cwd;                                        // empty: the test's own
  std::map<std::string, std::optional<std::string>> env;  // nullopt removes a variable
  std::string input;                                      // standard input, then its end
  int timeout_seconds = 60;
  // When set, the program runs in a process group of its own, and interrupt_signal goes to
  // that group (to the program alone without interrupt_group) as soon as this text has
  // appeared on its standard output.
  std::string interrupt_after;
  int interrupt_signal = SIGINT;
  bool interrupt_group = true;
  // When set, the program runs in a process group of its own, and the runner closes its end of
  // the program's standard output as soon as this text has appeared there, then only waits:
  // the program's next write meets a broken pipe.
  std::string close_output_after;
};

// Runs a program (argv[0] a path, or a name looked up on the PATH in the program's own
// environment) with pipes for its standard streams and waits for it, killing it after the
// timeout. It starts with every signal at its default action and none blocked, whatever the
// test process does with them; the runner changes neither the test process's environment nor
// its signal actions. A program that cannot start gives status -1 and the reason in err.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The directory holding the built quorvel, qvshell and pkzip (from $QV_BIN_DIR).
std::string BinDir();

// RunProgram for quorvel in cwd with the environment the end-to-end tests use: COMSPEC unset,
// PATH the build's bin directory only, TZ=UTC.
ProgramResult RunQuorvel(const std::vector<std::string>& args, const std::string& cwd,
                         ProgramOptions options = {});

}  // namespace qv::test
