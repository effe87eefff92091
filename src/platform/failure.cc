/*
 * Turns a failed run into a RunFailure exception and, where it is caught, into a one-line report
 * with a location hashed from the call site. The report closes open files before it may wait for a
 * key. EndRun is the ordinary end and also closes files first.
 */
#include "platform/failure.h"

#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace qv {

RunFailure::RunFailure(const std::string& message, CallSite where)
    : std::runtime_error(message), where_(where) {}

void Fail(std::string_view message, CallSite where) {
  throw RunFailure(std::string(message), where);
}

std::string FailureLocation(CallSite where) {
  // Only the file's own name counts, so every build and checkout prints the same location.
  const char* base = std::strrchr(where.file, '/');
  base = base == nullptr ? where.file : base + 1;
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  for (const char* p = base; *p != '\0'; ++p) {
    mix(static_cast<uint8_t>(*p));
  }
  // The line goes in low byte first: 10 is mixed as 10, 0, 0, 0.
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<uint8_t>(static_cast<uint32_t>(where.line) >> shift));
  }
  // Nine characters and the ending NUL.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", hash >> 16, hash & 0xFFFFu);
  return text;
}

void FailureReport(const RunFailure& failure) {
  WriteReportText("\r\n" + std::string(failure.what()) + " in module QUORV121 at address " +
                  FailureLocation(failure.where()) + "\r\n");
  CloseAllFiles();
  if (OutputIsScreen() && InputIsKeyboard()) {
    WriteReportText("\r\nHit any key to return to system");
    struct timespec pause = {0, 300'000'000};
    nanosleep(&pause, nullptr);
    // Keys typed before or during the pause are dropped, so that they do not end the wait.
    DiscardKeys();
    for (;;) {
      std::optional<std::string> key = PollKey();
      if (!key || !key->empty()) {
        break;
      }
      WaitForKey();
    }
    WriteReportText("\r\n");
  }
}

int EndRun() {
  CloseAllFiles();
  FlushConsole();
  LeaveTerminal();
  return 0;
}

}  // namespace qv
