#pragma once

#include <cstdint>
#include <string_view>

#include "platform/failure.h"

namespace qv {

// Reads the start of a word as a number: an optional sign, digits with an optional point and
// fraction, an optional exponent (E or D); tab, LF and CR inside are skipped. "&H" starts
// hexadecimal digits, "&O" or "&" and a digit octal ones. Reading stops at the first character
// that cannot go on; a word that does not begin with a number reads as 0. A type mark "%" or
// "&" after the number: "Type mismatch" when the number is not of that type. An exponent
// beyond double precision: "Overflow".
double ReadNumber(std::string_view word, CallSite where = CallSite::Here());

// The second word's value less 200, rounded to the nearest integer (halves to even). A whole
// decimal number is read exactly. "Overflow" when the value is past 2^63 - 1 or the result
// below -2^63.
int64_t WorkingMaxFrom(std::string_view word, CallSite where = CallSite::Here());

}  // namespace qv
