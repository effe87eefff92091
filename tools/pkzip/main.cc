// pkzip -d ARCHIVE PATTERN... -x@LISTFILE: deletes every matching entry not named in the list.
#include <signal.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "archiver/delete_entries.h"
#include "archiver/delete_request.h"
#include "host/standard_streams.h"
#include "host/work_files.h"

namespace {

volatile std::sig_atomic_t stop_requested = 0;

void RequestStop(int /*signal*/) { stop_requested = 1; }

// Interrupts cancel the write through libzip's cancel callback, so the archive stays whole.
void CatchStopSignals() {
  struct sigaction action = {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal_number, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();
  CatchStopSignals();
  std::vector<std::string> words(argc > 0 ? argv + 1 : argv, argv + argc);
  std::optional<qv::DeleteRequest> request = qv::ParseDeleteArguments(words);
  if (!request) {
    std::cout << qv::kDeleteUsageLine << "\r\n" << std::flush;
    return qv::kDeleteUsage;
  }
  // The main program's commands run this on its work copy in the current directory, and that
  // file alone may be compacted in place.
  int status =
      qv::RunDelete(*request, qv::ResolveGivenName(qv::kTempArchive), &stop_requested, std::cout);
  std::cout << std::flush;
  return status;
}
