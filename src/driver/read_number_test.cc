/*
 * Checks how a typed size becomes the working maximum and which words count as units. Each table
 * row pairs a word with the value WorkingMaxFrom returns, the size less the margin of 200, or with
 * the message of the failure it raises, and the parameterized test runs once per row. ReadNumber
 * is not called here; the reader it shares with WorkingMaxFrom is exercised through the latter. A
 * separate test covers IsSizeUnit alone.
 */
#include "driver/read_number.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

struct NumberCase {
  // Also the suffix of the test's name, so it must be unique in the table and hold only letters
  // and digits.
  const char* name;
  // A std::string because one row joins its word from pieces at run time.
  std::string word;
  int64_t working_max;
  const char* error;  // "" when the word reads
};

// Rows print as their names in test listings.
void PrintTo(const NumberCase& row, std::ostream* os) { *os << row.name; }

// Halves are rounded after the margin is taken off: 12000.5 gives 11800.5 and so 11800, while
// 12001.5 gives 11801.5 and so 11802. The smallest result is written as -9223372036854775807 - 1
// because 9223372036854775808 fits no signed 64-bit literal. 8589934591G is 2^63 - 2^30 and still
// fits; one G more is exactly 2^63 and overflows.
const NumberCase kNumberCases[] = {
    {"Plain", "12000", 11800, ""},
    {"CommaStops", "12,000", -188, ""},
    {"Exponent", "1E5", 99800, ""},
    {"DoubleExponent", "1D4", 9800, ""},
    {"ExponentWithFraction", "1.5E3", 1300, ""},
    {"NegativeExponent", "25E-1", -198, ""},
    {"NotANumber", "abc", -200, ""},
    {"HalfGoesToEvenDown", "12000.5", 11800, ""},
    {"HalfGoesToEvenUp", "12001.5", 11802, ""},
    {"PointFirst", ".5", -200, ""},
    {"Signs", "+300", 100, ""},
    {"Negative", "-5", -205, ""},
    {"TabSkipped", "12\t000", 11800, ""},
    {"LineFeedSkipped", "1\n2000", 11800, ""},
    {"RestIgnored", "12000X", 11800, ""},
    {"ExponentWithoutDigits", "1E", -199, ""},
    {"Hexadecimal", "&H2EE0", 11800, ""},
    {"HexadecimalLowerCase", "&h2ee0", 11800, ""},
    {"Octal", "&O27340", 11800, ""},
    {"OctalByDigit", "&27340", 11800, ""},
    {"OctalStopsAtEight", "&O8", -200, ""},
    {"AmpersandAlone", "&Q", -200, ""},
    {"PastTwoGigabytes", "3000000000", 2999999800, ""},
    {"FourGigabytesLessOne", "4294967295", 4294967095, ""},
    {"LargestThatFits", "9223372036854775807", 9223372036854775607, ""},
    {"LargestWithSkippedTab", "92233720368547\t75807", 9223372036854775607, ""},
    {"SmallestThatFits", "-9223372036854775608", -9223372036854775807 - 1, ""},
    {"LargeWithExponent", "4.5E9", 4499999800, ""},
    {"IntegerMark", "12000%", 11800, ""},
    {"LongMark", "12000&", 11800, ""},
    {"HexWithIntegerMark", "&HFF%", 55, ""},
    {"IntegerMarkTooLarge", "40000%", 0, "Type mismatch"},
    {"IntegerMarkWithPoint", "1.5%", 0, "Type mismatch"},
    {"LongMarkWithExponent", "1E3&", 0, "Type mismatch"},
    {"LongMarkTooLarge", "3000000000&", 0, "Type mismatch"},
    {"OneMore", "9223372036854775808", 0, "Overflow"},
    {"OneDigitMore", "92233720368547758070", 0, "Overflow"},
    {"PastSixtyFourBits", "18446744073709551616", 0, "Overflow"},
    {"TooSmall", "-9223372036854775609", 0, "Overflow"},
    {"ExponentPastTheLargest", "9.3E18", 0, "Overflow"},
    {"ExponentBeyondDouble", "1E400", 0, "Overflow"},
    {"HugeHexadecimal", "&H" + std::string(300, 'F'), 0, "Overflow"},
    // Units: K, M, G and KiB, MiB, GiB powers of 1024, KB, MB, GB powers of 1000, any case, the
    // whole rest.
    {"MebibytesByLetter", "10M", 10485560, ""},
    {"Megabytes", "10MB", 9999800, ""},
    {"FloppyMegabytes", "1.44MB", 1439800, ""},
    {"FractionOfGibibytes", "1.5G", 1610612536, ""},
    {"Gibibytes", "2G", 2147483448, ""},
    {"KibibytesLowerCase", "5k", 4920, ""},
    {"KilobytesMixedCase", "5kB", 4800, ""},
    {"GigabytesWithExponent", "1.5E1GB", 14999999800, ""},
    {"ExactFractionOfKibibytes", "0.0009765625K", -199, ""},
    {"UnitAfterHexadecimal", "&H10K", 16184, ""},
    {"NegativeWithUnit", "-1K", -1224, ""},
    {"UnitAfterNoNumber", "K", -200, ""},
    {"UnitNotAlone", "10MBX", -190, ""},
    {"Mebibytes", "10MiB", 10485560, ""},
    {"KibibytesAnyCase", "10kib", 10040, ""},
    {"GibibytesWithFraction", "1.5GIB", 1610612536, ""},
    {"OtherUnitIgnored", "10MIBS", -190, ""},
    {"BinaryMarkAloneIgnored", "10IB", -190, ""},
    {"UnitAfterComma", "10,5M", -190, ""},
    {"LargestGibibytes", "8589934591G", 9223372035781033784, ""},
    {"PastTheLargestInGibibytes", "8589934592G", 0, "Overflow"},
    {"PastTheLargestWithFraction", "8589934592.5G", 0, "Overflow"},
    {"UnitAfterIntegerMarkIsNoUnit", "10%K", -190, ""},
};

class ReadNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumberTest, MatchesTable) {
  const NumberCase& c = GetParam();
  std::string error;
  // Stays 0 when the call throws, so a row that expects a failure must list 0 as its value.
  int64_t working_max = 0;
  try {
    working_max = WorkingMaxFrom(c.word);
  } catch (const RunFailure& failure) {
    error = failure.what();
  }
  // The std::string on one side makes this compare the text, not the pointers.
  EXPECT_EQ(c.error, error);
  EXPECT_EQ(c.working_max, working_max);
}

// Test names end in the row's name instead of its index, so adding a row in the middle renames no
// other test.
INSTANTIATE_TEST_SUITE_P(Table, ReadNumberTest, testing::ValuesIn(kNumberCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SizeUnitTest, OnlyAWholeUnitInAnyCase) {
  for (const char* unit : {"K", "m", "Gb", "kib", "MiB", "GIB"}) {
    EXPECT_TRUE(IsSizeUnit(unit)) << unit;
  }
  // KEEP begins with a unit's letter but must not match: Run refuses a command line whose third
  // word is a unit.
  for (const char* word : {"", "KEEP", "B", "IB", "1M", "MIBS", "KK"}) {
    EXPECT_FALSE(IsSizeUnit(word)) << word;
  }
}

}  // namespace
}  // namespace qv
