/*
 * Prints a failed run's report, closes files, waits for a key when interactive, and derives the
 * outcome from a flag that is never reset.
 */
#include "console/failure_report.h"

#include <time.h>

#include <optional>
#include <string>

#include "console/console.h"
#include "host/files.h"

namespace qv {
namespace {

bool writing_began = false;

}  // namespace

void NoteWritingBegins() { writing_began = true; }

Outcome FailureReport(const RunFailure& failure) {
  WriteReportText("\r\n" + std::string(failure.what()) + " in module QUORV121 at address " +
                  FailureLocation(failure.where()) + "\r\n");
  CloseAllFiles();
  if (OutputIsScreen() && InputIsKeyboard()) {
    WriteReportText("\r\nHit any key to return to system");
    struct timespec pause = {0, 300'000'000};
    nanosleep(&pause, nullptr);
    // Comes after the pause, so keys typed during it cannot dismiss the prompt.
    DiscardKeys();
    for (;;) {
      std::optional<std::string> key = PollKey();
      // End of input (nullopt) also ends the wait.
      if (!key || !key->empty()) {
        break;
      }
      WaitForKey();
    }
    WriteReportText("\r\n");
  }
  return writing_began ? Outcome::kStopped : Outcome::kRefused;
}

}  // namespace qv
