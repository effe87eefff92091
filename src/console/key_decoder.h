#pragma once

#include <string>

namespace qv {

// Takes one key off the front of queue, bytes as a terminal sends them: "" when the queue is
// empty or holds only the start of a key, else one character, or NUL and a scan code for a key
// that gives no character. With MoreKeys::kNone nothing more is coming, so a lone ESC is the
// key 27 and a cut-off sequence is dropped. Sequences of no key (a late cursor report among
// them) are dropped.
enum class MoreKeys { kMayCome, kNone };
std::string DecodeKey(std::string& queue, MoreKeys more);

}  // namespace qv
