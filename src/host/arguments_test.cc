#include "host/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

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

TEST(CommandTailTest, BlanksInsideTheNameBelongToItOthersSeparate) {
  struct ArgsCase {
    std::vector<const char*> args;  // after the program's name
    std::string tail;               // with kBlankInArgument shown as "_"
  };
  const ArgsCase cases[] = {
      {{"My Documents/photos.zip", "100000"}, "MY_DOCUMENTS/PHOTOS.ZIP 100000"},
      // Blanks at an argument's ends separate, as the joined tail always had them.
      {{"  numbers ", " 2000 "}, "NUMBERS   2000 "},
      {{"help "}, "HELP "},
      {{"a  b", "x"}, "A__B X"},
      {{"a\tb c"}, "A\tB_C"},
      {{"ab\rc d", "1"}, "AB"},
      // A script's "$SIZE $KEEP" is two words, as the joined tail always had them.
      {{"t", "4000 KEEP"}, "T 4000 KEEP"},
      {{"My Docs/t", "4000  keep"}, "MY_DOCS/T 4000  KEEP"},
      // An empty or all-blank argument before the name is not the name.
      {{"", " ", "a b", "1 2"}, "A_B 1 2"},
  };
  for (const ArgsCase& c : cases) {
    std::vector<const char*> argv = {"quorvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string tail = CommandTailFrom(static_cast<int>(argv.size()), argv.data());
    for (char& ch : tail) {
      ch = ch == kBlankInArgument ? '_' : ch;
    }
    EXPECT_EQ(c.tail, tail);
  }
  EXPECT_EQ("MY DOCS", WordText(std::string("MY\0DOCS", 7)));
}

}  // namespace
}  // namespace qv
