#pragma once

#include <string_view>

namespace qv {

// A point of the run where the end-to-end tests act on its surroundings at a known moment.
// Only a build with QV_TEST_HOOKS has the pauses (the presets the tests run in); elsewhere,
// as in every installed program, this does nothing. There, when QV_TEST_PAUSE names a pipe,
// writes "POINT PID\n" to it, then waits until the pipe named by it plus ".go" has been opened
// for writing and closed again; otherwise does nothing. A pipe that cannot be opened, or a name
// that is not a pipe, is passed over.
void PauseForTest(std::string_view point);

}  // namespace qv
