// qvshell: the command interpreter RunCommand uses when COMSPEC is unset. It takes "/C" and
// one command line, carries it out and exits with its status.
#include <cstdio>
#include <string>
#include <string_view>

#include "host/host_file.h"
#include "host/standard_streams.h"
#include "shell/interpreter.h"

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();
  // Run by the main program, it writes only into files it makes or the run's own work files.
  qv::AcceptTheRunsWorkFiles();
  if (argc < 3 || (std::string_view(argv[1]) != "/C" && std::string_view(argv[1]) != "/c")) {
    std::fputs("usage: qvshell /C COMMAND-LINE\r\n", stdout);
    return 2;
  }
  // Further arguments belong to the line, as the words of a typed command tail would.
  std::string line = argv[2];
  for (int i = 3; i < argc; ++i) {
    line.append(" ").append(argv[i]);
  }
  int status = qv::CarryOut(line);
  std::fflush(stdout);
  return status;
}
