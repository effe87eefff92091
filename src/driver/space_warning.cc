/*
 * Estimates the disk space a split takes and, when the run finds less than that free, asks the
 * user whether to go on.
 */
#include "driver/space_warning.h"

#include <limits>
#include <optional>
#include <string>

#include "base/text.h"
#include "console/console.h"

namespace qv {

int64_t SpaceNeeded(int64_t archive_size, int16_t space_factor) {
  int64_t needed = 0;
  // The builtin returns true when the product does not fit; a wrapped product could pass for a
  // small need and skip the warning.
  if (__builtin_mul_overflow(int64_t{space_factor}, archive_size, &needed)) {
    return std::numeric_limits<int64_t>::max();
  }
  return needed;
}

bool ShowSpaceWarning(int64_t archive_size, int64_t free_space, int16_t space_factor) {
  WriteInColor(kWarningColor, "WARNING");
  WriteText(" Estimated free disk space required for this sizing is");
  WriteHighlightedNumber(SpaceNeeded(archive_size, space_factor), true);
  WriteText("and you have only");
  WriteHighlightedNumber(free_space);
  WriteText("bytes free on this drive.", true);
  WriteText("Press \"Y\" to override and continue...", true);
  // An empty key means none has come yet, so the loop waits and polls again; the first key read
  // decides.
  for (;;) {
    std::optional<std::string> key = PollKey();
    if (!key) {
      return false;  // the redirected input has ended
    }
    if (!key->empty()) {
      return UpperCase(*key) == "Y";
    }
    WaitForKey();
  }
}

}  // namespace qv
