#include "driver/space_warning.h"

#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/text.h"

namespace qv {

bool ShowSpaceWarning(int32_t archive_size, int64_t free_space, int16_t space_factor) {
  WriteInColor(kWarningColor, "WARNING");
  WriteText(" Estimated free disk space required for this sizing is");
  // In 64 bits: the product of a large archive would wrap in 32.
  WriteHighlightedNumber(int64_t{space_factor} * archive_size, true);
  WriteText("and you have only");
  WriteHighlightedNumber(free_space);
  WriteText("bytes free on this drive.", true);
  WriteText("Press \"Y\" to override and continue...", true);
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
