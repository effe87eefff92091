#pragma once

#include <string_view>

namespace qv {

// The whole run for one command tail: the checks, the directory scan and the chunks.
// typed_tail is the same tail with its letters as typed, to tell files apart whose names
// differ only in case. Returns when the run is over; unchecked failures throw RunFailure.
void Run(std::string_view command_tail, std::string_view typed_tail);

}  // namespace qv
