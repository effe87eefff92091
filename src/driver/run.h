#pragma once

#include "base/outcome.h"
#include "host/arguments.h"

namespace qv {

// The whole run for one command line: the checks, the directory scan and the chunks, as its
// options ask (all but --version, which main answers before the terminal is taken). The tail's
// letters as typed tell files apart whose names differ only in case. Returns how the run ended
// once it is over; unchecked failures throw RunFailure.
Outcome Run(const RunArguments& line);

}  // namespace qv
