#pragma once

#include <functional>

#include "host/folder.h"

namespace qv {

// While registered, a file is removed when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the run,
// through its folder's descriptor (held while registered) wherever that folder is then.
// Registering twice is harmless; unregistering an unknown name too.
void RemoveWhenInterrupted(const HostName& path);
void KeepWhenInterrupted(const HostName& path);

// While registered, a file moved aside to aside goes back to its own name, original, when such
// a signal ends the run: after the files above are removed, and never over a file that has
// that name. KeepWhenInterrupted(aside) unregisters it.
void PutBackWhenInterrupted(const HostName& aside, const HostName& original);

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

// Removes every registered file, puts back every file moved aside, and forgets them. Only
// async-signal-safe calls: the handler of those signals calls it once the running command has
// ended.
void RemoveInterruptedFiles();

// Installs the run's handler of the signals the terminal leaves on (LeavingSignals), and the
// terminal's own handlers; later calls do nothing. SIGINT, SIGTERM, SIGHUP and SIGPIPE (even
// one ignored at start) end the run from the first moment: the running command is ended, the
// files registered above go, the terminal is given back, and the run ends as the signal asks.
// A quit or a fault only gives the terminal back, and leaves the files for a look.
void InstallInterruptHandlers();

}  // namespace qv
