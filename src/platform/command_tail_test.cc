/*
 * Checks CommandTail on leading and trailing blanks, a tab and a byte above 127, and that a CR or
 * an embedded NUL ends the tail at AB.
 */
#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text.h"

namespace qv {
namespace {

TEST(CommandTailTest, LeadingBlanksGoLettersRiseTrailingBlanksStay) {
  EXPECT_EQ("FOO.ZIP 1200  ", CommandTail("   foo.zip 1200  "));
  EXPECT_EQ("", CommandTail("    "));
  EXPECT_EQ("A\tB\xe9", CommandTail("a\tb\xe9"));
  EXPECT_EQ("AB", CommandTail(std::string("ab\rcd", 5)));
  EXPECT_EQ("AB", CommandTail(std::string("ab\0cd", 5)));
  EXPECT_EQ("KEEP.ZIP", UpperCase("Keep.zip"));
}

}  // namespace
}  // namespace qv
