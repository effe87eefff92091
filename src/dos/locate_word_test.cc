/*
 * Runs LocateWord over a table of texts and word numbers, comparing the result code and both
 * output values. The outputs start at a marker value, so each failing row also proves that they
 * were left unwritten.
 */
#include "dos/locate_word.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

struct LocateCase {
  const char* name;
  std::string_view text;
  int16_t word, result, start, length;
};

// Rows print as their names in test listings.
void PrintTo(const LocateCase& row, std::ostream* os) { *os << row.name; }

// Differs from every start and length that the successful rows expect, so it cannot be mistaken
// for a result.
constexpr int16_t kUntouched = 77;

// Starts count from 1: in "  ab  cd " the second word begins at the seventh character and is 2
// long. Word numbers of 0 and below find nothing, as the count of words begins at 1. The NUL row
// gives its length explicitly, because a view made from a plain literal would end at the NUL.
constexpr LocateCase kLocateCases[] = {
    {"Empty", "", 1, -1, kUntouched, kUntouched},
    {"OnlyBlanks", "   ", 1, -1, kUntouched, kUntouched},
    {"OneWord", "ab", 1, 0, 1, 2},
    {"NoSecondWord", "ab", 2, -1, kUntouched, kUntouched},
    {"WordZero", "ab", 0, -1, kUntouched, kUntouched},
    {"WordNegative", "ab", -1, -1, kUntouched, kUntouched},
    {"SingleCharacter", "x", 1, 0, 1, 1},
    {"LeadingBlanks", "  x", 1, 0, 3, 1},
    {"FirstAmongBlankRuns", "  ab  cd ", 1, 0, 3, 2},
    {"SecondAfterBlankRuns", "  ab  cd ", 2, 0, 7, 2},
    {"ThirdMissing", "  ab  cd ", 3, -1, kUntouched, kUntouched},
    {"TwoBlanksBetween", "a  b", 2, 0, 4, 1},
    {"TabBelongsToWord", "a\tb c", 1, 0, 1, 3},
    {"WordAfterTabbedWord", "a\tb c", 2, 0, 5, 1},
    {"PunctuationBelongsToWord", "a,b;c", 1, 0, 1, 5},
    {"CommandFirst", "NUMBERS.ZIP 12000 KEEP", 1, 0, 1, 11},
    {"CommandSecond", "NUMBERS.ZIP 12000 KEEP", 2, 0, 13, 5},
    {"CommandThird", "NUMBERS.ZIP 12000 KEEP", 3, 0, 19, 4},
    {"CommandFourth", "NUMBERS.ZIP 12000 KEEP", 4, -1, kUntouched, kUntouched},
    {"NulIsOrdinary", std::string_view("a\0b c", 5), 1, 0, 1, 3},
};

class LocateWordTest : public testing::TestWithParam<LocateCase> {};

TEST_P(LocateWordTest, MatchesTable) {
  const LocateCase& c = GetParam();
  int16_t start = kUntouched;
  int16_t length = kUntouched;
  EXPECT_EQ(c.result, LocateWord(c.text, c.word, start, length));
  EXPECT_EQ(c.start, start);
  EXPECT_EQ(c.length, length);
}

INSTANTIATE_TEST_SUITE_P(Table, LocateWordTest, testing::ValuesIn(kLocateCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
