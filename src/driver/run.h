#pragma once

#include <string_view>

namespace qv {

// The whole run for one command tail: the checks, the directory scan and the chunks. Returns
// when the run is over; unchecked failures throw RunFailure.
void Run(std::string_view command_tail);

}  // namespace qv
