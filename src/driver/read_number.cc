#include "driver/read_number.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "planner/make_chunks.h"

namespace qv {
namespace {

bool Skipped(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsDigit(c)) {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

void CheckTypeMark(char mark, bool integral, double value, CallSite where) {
  if (mark == '%' && (!integral || value < -32768.0 || value > 32767.0)) {
    Fail("Type mismatch", where);
  }
  if (mark == '&' && (!integral || value < -2147483648.0 || value > 2147483647.0)) {
    Fail("Type mismatch", where);
  }
}

double ReadBased(std::string_view word, size_t i, int base, CallSite where) {
  double value = 0;
  for (; i < word.size(); ++i) {
    int digit = HexValue(word[i]);
    if (digit < 0 || digit >= base) {
      break;
    }
    value = value * base + digit;
  }
  if (std::isinf(value)) {
    Fail("Overflow", where);
  }
  if (i < word.size()) {
    CheckTypeMark(word[i], true, value, where);
  }
  return value;
}

}  // namespace

double ReadNumber(std::string_view word, CallSite where) {
  if (word.size() >= 2 && word[0] == '&') {
    char kind = word[1];
    if (kind == 'H' || kind == 'h') {
      return ReadBased(word, 2, 16, where);
    }
    if (kind == 'O' || kind == 'o') {
      return ReadBased(word, 2, 8, where);
    }
    if (IsDigit(kind)) {
      return ReadBased(word, 1, 8, where);
    }
    return 0;
  }
  std::string text;  // the number as strtod reads it
  size_t i = 0;
  auto skip = [&] {
    while (i < word.size() && Skipped(word[i])) {
      ++i;
    }
  };
  skip();
  if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
    text.push_back(word[i++]);
  }
  bool digits = false;
  bool point = false;
  bool exponent = false;
  for (skip(); i < word.size(); ++i, skip()) {
    char c = word[i];
    if (IsDigit(c)) {
      text.push_back(c);
      digits = true;
    } else if (c == '.' && !point) {
      text.push_back('.');
      point = true;
    } else {
      break;
    }
  }
  if (!digits) {
    return 0;
  }
  if (i < word.size() && (word[i] == 'E' || word[i] == 'D' || word[i] == 'e' || word[i] == 'd')) {
    exponent = true;
    std::string exponent_text = "e";
    ++i;
    skip();
    if (i < word.size() && (word[i] == '+' || word[i] == '-')) {
      exponent_text.push_back(word[i++]);
    }
    bool exponent_digits = false;
    for (skip(); i < word.size() && IsDigit(word[i]); ++i, skip()) {
      exponent_text.push_back(word[i]);
      exponent_digits = true;
    }
    if (exponent_digits) {
      text += exponent_text;
    }
  }
  double value = std::strtod(text.c_str(), nullptr);
  if (std::isinf(value)) {
    Fail("Overflow", where);
  }
  if (i < word.size()) {
    CheckTypeMark(word[i], !point && !exponent, value, where);
  }
  return value;
}

int32_t WorkingMaxFrom(std::string_view word, CallSite where) {
  // nearbyint rounds halves to even in the default rounding mode.
  double rounded = std::nearbyint(ReadNumber(word, where) - double{kSizeMargin});
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) {
    Fail("Overflow", where);
  }
  return static_cast<int32_t>(rounded);
}

}  // namespace qv
