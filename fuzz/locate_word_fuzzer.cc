// The word locator on any text: whatever it reports is a whole word between blanks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dos/locate_word.h"

// The first byte picks the word number, from -128 to 127, and the rest is the text, so an empty
// input has nothing to test.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) {
    return 0;
  }
  auto word_number = static_cast<int16_t>(int{data[0]} - 128);  // negative ones too
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  int16_t start = -7;
  int16_t length = -7;
  // A non-zero return must leave both outputs at -7, which no valid result can equal.
  if (qv::LocateWord(text, word_number, start, length) != 0) {
    if (start != -7 || length != -7) {
      std::abort();
    }
    return 0;
  }
  auto first = static_cast<size_t>(start - 1);
  auto end = first + static_cast<size_t>(length);
  // Positions count from 1: in "ab cd", start 4 and length 2 give first 3 and end 5.
  if (start < 1 || length < 1 || end > text.size() ||
      text.substr(first, static_cast<size_t>(length)).find(' ') != std::string_view::npos ||
      (first > 0 && text[first - 1] != ' ') || (end < text.size() && text[end] != ' ')) {
    std::abort();
  }
  return 0;
}
