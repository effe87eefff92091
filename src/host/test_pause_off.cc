#include "host/test_pause.h"

namespace qv {

// The build an installed program comes from has no pause points: the variable means nothing
// there, so no pipe it names can stop or steer a user's run.
void PauseForTest(std::string_view /*point*/) {}

}  // namespace qv
