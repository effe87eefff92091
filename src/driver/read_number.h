#pragma once

#include <cstdint>
#include <string_view>

#include "base/failure.h"

namespace qv {

// Reads the start of a word as a number: an optional sign, digits with an optional point and
// fraction, an optional exponent (E or D); tab, LF and CR inside are skipped. "&H" starts
// hexadecimal digits, "&O" or "&" and a digit octal ones. Reading stops at the first character
// that cannot go on; a word that does not begin with a number reads as 0. A type mark "%" or
// "&" after the number: "Type mismatch" when the number is not of that type. An exponent
// beyond double precision: "Overflow".
double ReadNumber(std::string_view word, CallSite where = CallSite::Here());

// The second word's value less 200, rounded to the nearest integer (halves to even). A whole
// decimal number is read exactly. When the rest of the word after the number is a unit (any
// case), the value is multiplied by it: K, M, G (or KiB, MiB, GiB) by 1024, 1024^2, 1024^3;
// KB, MB, GB by 1000, 1000^2, 1000^3 (read as one decimal number, so 1.44MB is 1440000).
// "Overflow" when the value is past 2^63 - 1 or the result below -2^63.
int64_t WorkingMaxFrom(std::string_view word, CallSite where = CallSite::Here());

// Whether word, whole and in any case, is one of the units WorkingMaxFrom reads after a number.
bool IsSizeUnit(std::string_view word);

}  // namespace qv
