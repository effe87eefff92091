#pragma once

#include <functional>
#include <span>
#include <string_view>
#include <utility>

#include "host/folder.h"

namespace qv {

// The signals that end the run: every one that can be caught and whose default action ends the
// program, but the faults and SIGABRT (which leave the files for a look).

// What a signal that ends the run cleans up for one file while this lives: registered when it
// is made, unregistered when it goes or is released. Move-only; a default one holds nothing.
class InterruptCleanUp {
 public:
  InterruptCleanUp() = default;
  ~InterruptCleanUp() { Release(); }
  InterruptCleanUp(InterruptCleanUp&& other) noexcept;
  InterruptCleanUp& operator=(InterruptCleanUp&& other) noexcept;
  InterruptCleanUp(const InterruptCleanUp&) = delete;
  InterruptCleanUp& operator=(const InterruptCleanUp&) = delete;

  // The file path names now is removed when a signal ends the run, through its folder's
  // descriptor (held while registered) wherever that folder is then, as long as the name still
  // leads to that very file: one that took the name since is left alone, and a name that leads
  // nowhere is not registered. The same name registered twice is one registration, which the
  // first of them to go ends. Any number of files may be registered.
  static InterruptCleanUp Removing(const HostName& path);
  // The file moved aside to aside goes back to its own name, original, when such a signal ends
  // the run, and loses its mark: after the files above are removed, and never over a file that
  // has that name.
  static InterruptCleanUp PuttingBack(const HostName& aside, const HostName& original);

  // Unregisters it now: the file is the run's to keep, or goes by other means.
  void Release();

 private:
  explicit InterruptCleanUp(HostName path) : path_(std::move(path)), held_(true) {}

  HostName path_;
  bool held_ = false;
};

// The line the handler writes once it has cleaned up, composed ahead because the handler may
// not compose it (what the run has made and kept so far); empty says nothing. A line end is
// added.
void SayWhenStopped(std::string_view line);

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

// The signals on which the run's handler gives the terminal back: every signal whose default
// action ends the program and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGALRM, SIGUSR1, the real-time signals...), SIGABRT and the faults among them.
std::span<const int> LeavingSignals();

// Installs the run's handler of the leaving signals; later calls do nothing. The signals that
// end the run (SIGPIPE even when ignored at start; any other ignored at start stays ignored)
// end it from the first moment: the running command is ended, the files registered above go,
// give_back (async-signal-safe; may be null) gives the terminal back, the stopped line is
// said, and the run ends as the signal asks. A fault or an abort only gives the terminal back,
// and leaves the files for a look.
void InstallInterruptHandlers(void (*give_back)());

}  // namespace qv
