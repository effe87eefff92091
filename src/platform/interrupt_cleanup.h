#pragma once

#include <functional>
#include <string_view>

namespace qv {

// While registered, a file (absolute host path) is removed when SIGINT, SIGTERM, SIGHUP or
// SIGPIPE ends the run. Registering twice is harmless; unregistering an unknown path too.
void RemoveWhenInterrupted(std::string_view host_path);
void KeepWhenInterrupted(std::string_view host_path);

// Runs step with those signals held back, so that a file it creates and registers is one step
// for their handler: never created and left unregistered.
void WithInterruptsHeldBack(const std::function<void()>& step);

// The program a step of the run runs while it runs (0 when none), so that the handler ends it
// first: once it has ended, nothing writes a work file again. Only async-signal-safe calls.
void PublishRunningChild(int pid);
int RunningChild();
// Sends the running program SIGTERM (an interrupt typed at the terminal reached it already;
// this also reaches one sent to this program alone) and waits until it has ended.
void EndRunningChild();

// Removes every registered file and forgets it. Only async-signal-safe calls: the handler of
// those signals calls it once the running command has ended.
void RemoveInterruptedFiles();

}  // namespace qv
