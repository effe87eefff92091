#pragma once

namespace qv {

// How a run ended, as a script must tell it apart: each outcome has an exit status of its own
// (ExitStatus), the same whichever interpreter carried out the chunks' lines. A signal that
// ends the run gives 128 + its number instead.
enum class Outcome {
  kDone,         // 0: the split was made and proven; or the usage screen or version asked for
  kStopped,      // 1: stopped after it began writing; the archive kept, what is left said
  kCommandLine,  // 2: the command line was not understood
  kRefused,      // 3: refused before anything was written
  kNothingToDo,  // 4: the archive already falls under the size asked for
  kDeclined,     // 5: the space warning was declined, or the input ended at its prompt
};

// The process exit status of an outcome: 0 to 5, in the order above.
constexpr int ExitStatus(Outcome outcome) { return static_cast<int>(outcome); }

}  // namespace qv
