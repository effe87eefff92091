/*
 * Decides whether a split fits on the file systems it writes to, and asks the user whether to go
 * on regardless. FindSpaceShortfall works only from the figures it is given, while
 * ShowSpaceWarning prints two figures and waits for a key.
 */
#include "driver/space_warning.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "base/text.h"
#include "console/console.h"

namespace qv {
namespace {

// a + b for sizes, the largest value when that is too small: never a small or negative need.
int64_t Sum(int64_t a, int64_t b) {
  int64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

std::optional<SpaceShortfall> ShortOf(const FolderSpace& space, int64_t needed) {
  // Unknown space (-1) counts as short even when nothing is needed.
  if (space.free < 0 || needed > space.free) {
    return SpaceShortfall{needed, space.free};
  }
  return std::nullopt;
}

}  // namespace

std::optional<SpaceShortfall> FindSpaceShortfall(const FolderSpace& chunks,
                                                 const FolderSpace& current, int64_t archive_size,
                                                 int64_t requested_size, ChunkPath path) {
  const int64_t chunks_need = std::max<int64_t>(archive_size, 0);
  // The max above keeps clamp's upper bound from falling below 0. Asking for 90,000 from a
  // 20,000-byte archive needs 20,000 here.
  const int64_t copy_need = path == ChunkPath::kWholeCopies
                                ? chunks_need
                                : std::clamp<int64_t>(requested_size, 0, chunks_need);
  // Id 0 never matches, so two unknown file systems are weighed separately.
  const bool one_file_system = chunks.file_system != 0 && chunks.file_system == current.file_system;
  if (one_file_system) {
    // Whole copies of an 80,000-byte archive need 160,000 here; chunks written once need 80,000.
    return ShortOf(chunks,
                   path == ChunkPath::kWholeCopies ? Sum(chunks_need, copy_need) : chunks_need);
  }
  if (std::optional<SpaceShortfall> short_of = ShortOf(chunks, chunks_need)) {
    return short_of;
  }
  return ShortOf(current, copy_need);
}

bool ShowSpaceWarning(int64_t needed, int64_t free_space) {
  WriteInColor(kWarningColor, "WARNING");
  WriteText(" Estimated free disk space required for this sizing is");
  WriteHighlightedNumber(needed, true);
  WriteText("and you have only");
  WriteHighlightedNumber(free_space);
  WriteText("bytes free on this drive.", true);
  WriteText("Press \"Y\" to override and continue...", true);
  for (;;) {
    std::optional<std::string> key = PollKey();
    if (!key) {
      return false;  // the redirected input has ended
    }
    // An empty key is no answer yet: wait, then poll again.
    if (!key->empty()) {
      return UpperCase(*key) == "Y";
    }
    WaitForKey();
  }
}

}  // namespace qv
