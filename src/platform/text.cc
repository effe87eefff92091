/*
 * Folds ASCII case one byte at a time through UpperAscii, on a copy or during comparison.
 */
#include "platform/text.h"

#include <algorithm>

namespace qv {

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  std::transform(upper.begin(), upper.end(), upper.begin(), UpperAscii);
  return upper;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  // Sizes come first: std::equal reads as many bytes of b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return UpperAscii(x) == UpperAscii(y);
         });
}

}  // namespace qv
