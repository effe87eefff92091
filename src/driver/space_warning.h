#pragma once

#include <cstdint>

namespace qv {

// space_factor x archive_size in 64 bits; the largest value when even that is too small.
int64_t SpaceNeeded(int64_t archive_size, int16_t space_factor);

// Shows the free-space warning: space_factor x archive_size needed, free_space there. Returns
// true when the user answers Y (either case); any other key, or the end of redirected input,
// gives false and the run ends.
bool ShowSpaceWarning(int64_t archive_size, int64_t free_space, int16_t space_factor);

}  // namespace qv
