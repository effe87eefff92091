/*
 * Checks the report text and both outcomes under a console capture, where no key prompt follows.
 */
#include "console/failure_report.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace qv {
namespace {

TEST(FailureReportTest, ReportLineOnRedirectedOutput) {
  ScopedConsoleCapture capture;
  WriteText("Processing");
  try {
    Fail("Bad record number", {"zipdir/central_directory.cc", 42});
  } catch (const RunFailure& failure) {
    EXPECT_EQ(Outcome::kRefused, FailureReport(failure));  // nothing written yet
  }
  // The path's directory must not change the location text.
  EXPECT_EQ("Processing\r\nBad record number in module QUORV121 at address " +
                FailureLocation({"central_directory.cc", 42}) + "\r\n",
            capture.text());
}

// The flag outlasts this test, so in one process the kRefused test must run first.
TEST(FailureReportTest, ReportAfterWritingBeganIsAStop) {
  ScopedConsoleCapture capture;
  NoteWritingBegins();
  EXPECT_EQ(Outcome::kStopped, FailureReport(RunFailure("Disk full", {"host/files.cc", 7})));
}

}  // namespace
}  // namespace qv
