#pragma once

#include <cstdint>
#include <string>

namespace qv {

// Code page 437 as the screen shows it. Control bytes have the PC's graphic glyphs and 0 shows
// as a blank, so no byte of an entry name ever reaches the terminal as a control character.

// The UTF-8 text of the glyph of a byte; never a control character.
std::string GlyphText(uint8_t byte);

// Appends the UTF-8 text of the glyph of a byte to text.
void AppendGlyph(std::string& text, uint8_t byte);

// The code page 437 byte whose glyph is the Unicode character code, or -1 when there is none.
int GlyphByte(char32_t code);

}  // namespace qv
