#pragma once

#include <string_view>

#include "base/outcome.h"

namespace qv {

// The whole run for one command tail: the checks, the directory scan and the chunks.
// typed_tail is the same tail with its letters as typed, to tell files apart whose names
// differ only in case. Returns how the run ended once it is over; unchecked failures throw
// RunFailure.
Outcome Run(std::string_view command_tail, std::string_view typed_tail);

}  // namespace qv
