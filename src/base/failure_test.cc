/*
 * Checks that a location has the printed form, ignores the directory of the source file, and
 * changes with the line or the file name.
 */
#include "base/failure.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace qv {
namespace {

TEST(FailureTest, LocationIsFixedPerCallSite) {
  std::string here = FailureLocation({"/a/b/run.cc", 10});
  EXPECT_TRUE(std::regex_match(here, std::regex("[0-9A-F]{4}:[0-9A-F]{4}"))) << here;
  EXPECT_EQ(here, FailureLocation({"/elsewhere/run.cc", 10}));  // any checkout, same location
  EXPECT_NE(here, FailureLocation({"/a/b/run.cc", 11}));
  EXPECT_NE(here, FailureLocation({"/a/b/files.cc", 10}));
}

}  // namespace
}  // namespace qv
