#pragma once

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
  // When set, the program runs in a process group of its own, and SIGINT goes to that group
  // as soon as this text has appeared on its standard output.
  std::string interrupt_after;
};

// Runs a program (argv[0] a path, or a name found on PATH) with pipes for its standard
// streams and waits for it, killing it after the timeout.
ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options = {});

// The directory holding the built quorvel, qvshell and pkzip (from $QV_BIN_DIR).
std::string BinDir();

// RunProgram for quorvel in cwd with the environment the end-to-end tests use: COMSPEC unset,
// PATH the build's bin directory only, TZ=UTC.
ProgramResult RunQuorvel(const std::vector<std::string>& args, const std::string& cwd,
                         ProgramOptions options = {});

}  // namespace qv::test
