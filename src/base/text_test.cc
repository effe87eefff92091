/*
 * Runs Characters over a table of byte strings and compares the pieces it returns, in order, with
 * those expected, covering both whole UTF-8 sequences and the fall back to single bytes.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

TEST(CharactersTest, Utf8SequencesWhenTheWholeTextIsValidElseBytes) {
  struct CharactersCase {
    const char* name;
    std::string text;
    std::vector<std::string> characters;
  };
  // Refused sequences fail at different checks: E0 80 AF decodes to 0x2F, under the three-byte
  // minimum 0x800, while F4 90 80 80 has an allowed lead byte but decodes to 0x110000, one past
  // the last code point.
  const CharactersCase cases[] = {
      {"Ascii", "AB.ZIP", {"A", "B", ".", "Z", "I", "P"}},
      {"TwoAndThreeAndFourBytes",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x",
       {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "x"}},
      {"Latin1IsBytes", "R\xE9SUM\xE9", {"R", "\xE9", "S", "U", "M", "\xE9"}},
      // One stray byte makes the whole name bytes, so no character is counted two ways.
      {"OneStrayByte", "\xC3\xA9\xFF", {"\xC3", "\xA9", "\xFF"}},
      {"CutSequence", "a\xC3", {"a", "\xC3"}},
      {"Overlong", "\xC0\xAF", {"\xC0", "\xAF"}},
      {"OverlongThreeBytes", "\xE0\x80\xAF", {"\xE0", "\x80", "\xAF"}},
      {"Surrogate", "\xED\xA0\x80", {"\xED", "\xA0", "\x80"}},
      {"PastTheLast", "\xF4\x90\x80\x80", {"\xF4", "\x90", "\x80", "\x80"}},
      {"Empty", "", {}},
  };
  for (const CharactersCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (std::string_view character : Characters(c.text)) {
      got.emplace_back(character);
    }
    EXPECT_EQ(c.characters, got);
  }
}

}  // namespace
}  // namespace qv
