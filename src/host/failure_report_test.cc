/*
 * Throws a failure under a console capture and compares the whole text written.
 */
#include "host/failure_report.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace qv {
namespace {

TEST(FailureTest, ReportLineOnRedirectedOutput) {
  ScopedConsoleCapture capture;
  WriteText("Processing");
  try {
    Fail("Bad record number", {"zipdir/central_directory.cc", 42});
  } catch (const RunFailure& failure) {
    FailureReport(failure);
  }
  // The directory thrown with the file name must not change the address, and no key prompt may
  // follow.
  EXPECT_EQ("Processing\r\nBad record number in module QUORV121 at address " +
                FailureLocation({"central_directory.cc", 42}) + "\r\n",
            capture.text());
}

}  // namespace
}  // namespace qv
