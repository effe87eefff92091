/*
 * Runs DecodeKey over a table of byte strings, checking both the key returned and the bytes left
 * queued, then checks unfinished keys separately. The table uses kMayCome throughout, so each row
 * must be decided by its own bytes; the last test compares that with kNone.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qv {
namespace {

struct KeyCase {
  const char* name;
  std::string bytes;
  // Scan-code keys are built with an explicit length of 2, as the leading NUL would otherwise end
  // the string at once.
  std::string key;
  std::string left;  // still queued afterwards
};
// GoogleTest finds this by argument type and prints the case's name in place of its raw control
// bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

const KeyCase kKeyCases[] = {
    {"Letter", "y", "y", ""},
    {"EnterIsCr", "\r", "\r", ""},
    {"DelIsBackspace", "\x7f", "\x08", ""},
    {"OneKeyAtATime", "yn", "y", "n"},
    {"SS3F1", "\x1bOP", std::string("\0\x3b", 2), ""},
    {"TildeF5", "\x1b[15~", std::string("\0\x3f", 2), ""},
    {"LinuxConsoleF1", "\x1b[[A", std::string("\0\x3b", 2), ""},
    {"F12", "\x1b[24~", std::string("\0\x86", 2), ""},
    {"Up", "\x1b[A", std::string("\0\x48", 2), ""},
    {"SS3Left", "\x1bOD", std::string("\0\x4b", 2), ""},
    {"HomeFromTmux", "\x1b[1~", std::string("\0\x47", 2), ""},
    {"EndFromXterm", "\x1b[F", std::string("\0\x4f", 2), ""},
    {"Delete", "\x1b[3~", std::string("\0\x53", 2), ""},
    {"CtrlUp", "\x1b[1;5A", std::string("\0\x8d", 2), ""},
    {"ShiftF1", "\x1b[1;2P", std::string("\0\x54", 2), ""},
    {"CtrlF5", "\x1b[15;5~", std::string("\0\x62", 2), ""},
    {"AltLeft", "\x1b[1;3D", std::string("\0\x9b", 2), ""},
    {"AltA",
     "\x1b"
     "a",
     std::string("\0\x1e", 2), ""},
    {"AltM", "\x1bM", std::string("\0\x32", 2), ""},
    {"AltZero",
     "\x1b"
     "0",
     std::string("\0\x81", 2), ""},
    {"Utf8IsItsCodePageByte", "\xc3\xa9", "\x82", ""},
    {"Utf8WithoutAGlyphIsDropped",
     "\xe2\x82\xac"
     "y",
     "y", ""},
    {"LateCursorReportIsDropped", "\x1b[24;1Ry", "y", ""},
    {"UnknownSequenceIsDropped", "\x1b[?1;2cy", "y", ""},
    {"EscapeBeforeALetterlessByte", "\x1b\r", "\x1b", "\r"},
};

class DecodeKeyTest : public testing::TestWithParam<KeyCase> {};

TEST_P(DecodeKeyTest, MatchesTable) {
  const KeyCase& c = GetParam();
  // DecodeKey eats from the queue, so it gets a copy of the constant case.
  std::string queue = c.bytes;
  EXPECT_EQ(c.key, DecodeKey(queue, MoreKeys::kMayCome));
  EXPECT_EQ(c.left, queue);
}

INSTANTIATE_TEST_SUITE_P(Table, DecodeKeyTest, testing::ValuesIn(kKeyCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(DecodeKeyTest, StartOfAKeyWaitsUnlessNothingMoreComes) {
  for (const char* start : {"\x1b", "\x1b[", "\x1b[1;5", "\x1bO", "\xe2\x82"}) {
    std::string queue = start;
    EXPECT_EQ("", DecodeKey(queue, MoreKeys::kMayCome));
    // The start must stay queued whole, or the bytes that complete it later would be read as
    // separate keys.
    EXPECT_EQ(start, queue);
  }
  std::string queue = "\x1b";
  EXPECT_EQ("\x1b", DecodeKey(queue, MoreKeys::kNone));
  queue = "\x1b[1;5";
  EXPECT_EQ("", DecodeKey(queue, MoreKeys::kNone));
  // The cut-off sequence leaves nothing behind, so "[1;5" is not taken for typing.
  EXPECT_EQ("", queue);
}

}  // namespace
}  // namespace qv
