#pragma once

#include "base/failure.h"

namespace qv {

// Ends a failed run: the report line with the failure's message and FailureLocation on
// standard output, CloseAllFiles, and, when standard input and output are both the console,
// the key prompt. The run's exit status stays 0.
void FailureReport(const RunFailure& failure);

}  // namespace qv
