#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// Finds word word_number (counted from 1) of text, words being runs of non-blanks (only code
// 32 separates). Returns 0 and writes the word's 1-based start and its length; returns -1 and
// writes nothing when there is no such word.
int16_t LocateWord(std::string_view text, int16_t word_number, int16_t& word_start,
                   int16_t& word_length);

}  // namespace qv
