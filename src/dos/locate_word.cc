#include "dos/locate_word.h"

#include <cstddef>

namespace qv {

int16_t LocateWord(std::string_view text, int16_t word_number, int16_t& word_start,
                   int16_t& word_length) {
  // Texts are at most 32767 characters; anything beyond is not looked at.
  size_t size = text.size() > 32767 ? 32767 : text.size();
  int16_t counter = 0;
  bool after_blank = true;  // the start of the text counts as a blank
  for (size_t i = 0; i < size; ++i) {
    if (text[i] == ' ') {
      after_blank = true;
      continue;
    }
    if (!after_blank) {
      continue;
    }
    ++counter;
    if (counter == word_number) {
      size_t end = i;
      while (end < size && text[end] != ' ') {
        ++end;
      }
      word_start = static_cast<int16_t>(i + 1);
      word_length = static_cast<int16_t>(end - i);
      return 0;
    }
    after_blank = false;
  }
  return -1;
}

}  // namespace qv
