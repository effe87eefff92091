/*
 * Checks the glyphs by rules and picked values that need nothing from the system, then compares
 * the bytes from 0x80 up with the system's own converter, where it has one.
 */
#include "console/code_page_437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

namespace qv {
namespace {

TEST(GlyphTest, NoByteShowsAsAControlCharacter) {
  // An int counter, since a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte) {
    std::string text = GlyphText(static_cast<uint8_t>(byte));
    ASSERT_FALSE(text.empty());
    auto first = static_cast<uint8_t>(text[0]);
    EXPECT_TRUE(first >= 0x20 && first != 0x7f) << byte;
    if (byte >= 0x20 && byte < 0x7f) {
      EXPECT_EQ(std::string(1, static_cast<char>(byte)), text);
    }
  }
  EXPECT_EQ(" ", GlyphText(0));
  EXPECT_EQ("\u263a", GlyphText(1));
  EXPECT_EQ("\u2190", GlyphText(0x1b));
  EXPECT_EQ("\u2302", GlyphText(0x7f));
  EXPECT_EQ(0x82, GlyphByte(U'\u00e9'));
  EXPECT_EQ(-1, GlyphByte(U'\u20ac'));
}

TEST(GlyphTest, UpperHalfAgreesWithTheSystemsCodePage437) {
  iconv_t convert = iconv_open("UTF-8", "IBM437");
  // iconv_open reports failure as -1 cast to iconv_t, not as null.
  if (reinterpret_cast<intptr_t>(convert) == -1) {
    GTEST_SKIP() << "no IBM437 converter";
  }
  for (int byte = 0x80; byte < 0x100; ++byte) {
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* in_pointer = &in;
    char* out_pointer = out;
    size_t in_left = 1;
    size_t out_left = sizeof out;
    ASSERT_NE(static_cast<size_t>(-1),
              iconv(convert, &in_pointer, &in_left, &out_pointer, &out_left));
    // iconv lowers out_left by what it wrote: a three-byte glyph leaves 5 of 8, so 3 bytes are
    // compared.
    EXPECT_EQ(std::string(out, sizeof out - out_left), GlyphText(static_cast<uint8_t>(byte)))
        << byte;
  }
  iconv_close(convert);
}

}  // namespace
}  // namespace qv
