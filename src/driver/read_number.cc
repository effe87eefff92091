#include "driver/read_number.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "planner/plan.h"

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

// A number read with a point or an exponent has a fraction, which no integer type mark takes.
enum class NumberForm { kWhole, kFraction };

void CheckTypeMark(char mark, NumberForm form, double value, CallSite where) {
  const bool integral = form == NumberForm::kWhole;
  if (mark == '%' && (!integral || value < -32768.0 || value > 32767.0)) {
    Fail("Type mismatch", where);
  }
  if (mark == '&' && (!integral || value < -2147483648.0 || value > 2147483647.0)) {
    Fail("Type mismatch", where);
  }
}

double ReadBased(std::string_view word, size_t& i, int base, CallSite where) {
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
    CheckTypeMark(word[i], NumberForm::kWhole, value, where);
  }
  return value;
}

// A number as read: its value, and for a whole decimal number (no point, no exponent) its
// sign and digits too, which a double cannot hold exactly past 2^53.
struct ReadValue {
  explicit ReadValue(double v = 0, size_t e = 0) : value(v), end(e) {}
  double value = 0;
  size_t end = 0;    // where reading stopped: the rest of the word starts here
  std::string text;  // a decimal number as strtod reads it
  bool whole = false;
  bool negative = false;
  std::string digits;
};

ReadValue ReadWord(std::string_view word, CallSite where) {
  if (word.size() >= 2 && word[0] == '&') {
    char kind = word[1];
    size_t i = kind == 'H' || kind == 'h' || kind == 'O' || kind == 'o' ? 2 : 1;
    if (kind == 'H' || kind == 'h') {
      double value = ReadBased(word, i, 16, where);
      return ReadValue(value, i);
    }
    if (kind == 'O' || kind == 'o' || IsDigit(kind)) {
      double value = ReadBased(word, i, 8, where);
      return ReadValue(value, i);
    }
    return ReadValue();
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
    return ReadValue();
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
    CheckTypeMark(word[i], !point && !exponent ? NumberForm::kWhole : NumberForm::kFraction, value,
                  where);
  }
  ReadValue read(value, i);
  read.text = text;
  if (!point && !exponent) {
    read.whole = true;
    read.negative = text[0] == '-';
    read.digits = text.substr(text[0] == '-' || text[0] == '+' ? 1 : 0);
  }
  return read;
}

// A unit after the number, the whole rest of the word in any case: K, M and G are powers of
// 1024, as KiB, MiB and GiB are; KB, MB and GB powers of 1000. Any other rest is ignored, as it
// always was.
struct Unit {
  int64_t factor = 1;
  int thousands = 0;  // the power of 1000 of a decimal unit, so the value is read exactly
};

Unit UnitOf(std::string_view rest) {
  std::string unit(rest);
  for (char& c : unit) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  const std::string_view binary = "KMG";
  for (size_t n = 0; n < binary.size(); ++n) {
    const auto power = static_cast<int>(n) + 1;
    if (unit == binary.substr(n, 1) || unit == std::string(binary.substr(n, 1)) + "IB") {
      return {int64_t{1} << (10 * power), 0};
    }
    if (unit == std::string(binary.substr(n, 1)) + "B") {
      int64_t factor = 1;
      for (int k = 0; k < power; ++k) {
        factor *= 1000;
      }
      return {factor, power};
    }
  }
  return {};
}

// A decimal number's text times 1000^thousands, read by strtod as one decimal number, so that
// 1.44MB is 1440000 and not a product rounded twice.
double ScaledByThousands(const std::string& text, int thousands) {
  size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  long long exponent = 0;
  if (e != std::string::npos) {
    // Exponent digits past what a long long holds have already overflowed the double.
    exponent = std::strtoll(text.c_str() + e + 1, nullptr, 10);
  }
  return std::strtod((mantissa + "e" + std::to_string(exponent + 3LL * thousands)).c_str(),
                     nullptr);
}

}  // namespace

double ReadNumber(std::string_view word, CallSite where) { return ReadWord(word, where).value; }

bool IsSizeUnit(std::string_view word) { return UnitOf(word).factor != 1; }

int64_t WorkingMaxFrom(std::string_view word, CallSite where) {
  ReadValue read = ReadWord(word, where);
  const Unit unit = UnitOf(word.substr(read.end));
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  if (read.whole) {
    // Exactly, digit by digit: 9223372036854775807 is accepted and one more is not.
    uint64_t magnitude = 0;
    for (char digit : read.digits) {
      auto value = static_cast<uint64_t>(digit - '0');
      if (magnitude > (std::numeric_limits<uint64_t>::max() - value) / 10) {
        Fail("Overflow", where);
      }
      magnitude = magnitude * 10 + value;
    }
    const auto factor = static_cast<uint64_t>(unit.factor);
    if (magnitude > std::numeric_limits<uint64_t>::max() / factor) {
      Fail("Overflow", where);
    }
    magnitude *= factor;
    if (!read.negative) {
      if (magnitude > static_cast<uint64_t>(kLargest)) {
        Fail("Overflow", where);
      }
      return static_cast<int64_t>(magnitude) - kSizeMargin;
    }
    // Down to the smallest WorkingMax there is.
    if (magnitude > static_cast<uint64_t>(kLargest) + 1 - kSizeMargin) {
      Fail("Overflow", where);
    }
    return -static_cast<int64_t>(magnitude) - kSizeMargin;
  }
  // nearbyint rounds halves to even in the default rounding mode. 2^63 is the first double
  // past the largest value.
  double value = read.value;
  if (unit.thousands > 0 && !read.text.empty()) {
    value = ScaledByThousands(read.text, unit.thousands);
  } else {
    value *= static_cast<double>(unit.factor);  // a power of two, or a based number's factor
  }
  if (std::isinf(value)) {
    Fail("Overflow", where);
  }
  double rounded = std::nearbyint(value - double{kSizeMargin});
  if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
    Fail("Overflow", where);
  }
  return static_cast<int64_t>(rounded);
}

}  // namespace qv
