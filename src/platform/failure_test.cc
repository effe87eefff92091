/*
 * Checks that a location depends on the file's base name and the line but not on its directory,
 * and that a report goes out as one line when output is captured.
 */
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/console.h"

namespace qv {
namespace {

TEST(FailureTest, LocationIsFixedPerCallSite) {
  std::string here = FailureLocation({"/a/b/run.cc", 10});
  EXPECT_TRUE(std::regex_match(here, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << here;
  EXPECT_EQ(here, FailureLocation({"/elsewhere/run.cc", 10}));  // any checkout, same location
  EXPECT_NE(here, FailureLocation({"/a/b/run.cc", 11}));
  EXPECT_NE(here, FailureLocation({"/a/b/files.cc", 10}));
}

TEST(FailureTest, ReportLineOnRedirectedOutput) {
  ScopedConsoleCapture capture;
  WriteText("Processing");
  try {
    Fail("Bad record number", {"zipdir/central_directory.cc", 42});
  } catch (const RunFailure& failure) {
    FailureReport(failure);
  }
  // The report opens with its own CR LF, so it starts below the unfinished text, and no key prompt
  // follows.
  EXPECT_EQ("Processing\r\nBad record number in module QUORV121 at address " +
                FailureLocation({"central_directory.cc", 42}) + "\r\n",
            capture.text());
}

}  // namespace
}  // namespace qv
