#pragma once

#include "base/failure.h"
#include "base/outcome.h"

namespace qv {

// The run is about to change something on the disk (its first chunk begins): a failure
// report from now on ends a run that stopped after it began writing.
void NoteWritingBegins();

// Ends a failed run: the report line with the failure's message and FailureLocation on
// standard output, CloseAllFiles, and, when standard input and output are both the console,
// the key prompt. kStopped once NoteWritingBegins was called, else kRefused: nothing was
// written.
Outcome FailureReport(const RunFailure& failure);

}  // namespace qv
