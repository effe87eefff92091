#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The program's one notion of case, that of DOS: only the letters a-z and A-Z have one; bytes
// above 127 never change.

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A copy with a-z replaced by A-Z; no other byte changes.
std::string UpperCase(std::string_view text);

// A copy with A-Z replaced by a-z; no other byte changes.
std::string LowerCase(std::string_view text);

// Whether two texts are the same but for the case of a-z.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The characters of a name, in order: its UTF-8 sequences when the whole text is valid UTF-8
// (shortest forms, no surrogates, at most U+10FFFF), else its single bytes, as DOS counts them.
std::vector<std::string_view> Characters(std::string_view text);

}  // namespace qv
