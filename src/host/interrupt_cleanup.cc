#include "host/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "console/terminal.h"

namespace qv {
namespace {

// A run has a few work files at a time; the slots are static, so the signal handler reads
// them without allocating.
constexpr size_t kSlots = 16;

struct Slot {
  volatile sig_atomic_t used = 0;
  std::array<char, PATH_MAX> path = {};
  std::array<char, PATH_MAX> put_back_to = {};  // empty: path is removed
};

std::array<Slot, kSlots> slots;

// Keeps the handler away while a slot is half written.
class HandlerHeldBack {
 public:
  HandlerHeldBack() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      sigaddset(&block, signal_number);
    }
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~HandlerHeldBack() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HandlerHeldBack(const HandlerHeldBack&) = delete;
  HandlerHeldBack& operator=(const HandlerHeldBack&) = delete;

 private:
  sigset_t old_;
};

bool Holds(const Slot& slot, std::string_view host_path) {
  return slot.used != 0 && std::strlen(slot.path.data()) == host_path.size() &&
         host_path.compare(0, host_path.size(), slot.path.data(), host_path.size()) == 0;
}

}  // namespace

void WithInterruptsHeldBack(const std::function<void()>& step) {
  HandlerHeldBack held;
  step();
}

namespace {

bool Storable(std::string_view host_path) {
  // A path this long can be neither created nor removed, and an empty one names nothing.
  return !host_path.empty() && host_path.size() < PATH_MAX &&
         host_path.find('\0') == std::string_view::npos;
}

void Register(std::string_view host_path, std::string_view put_back_to) {
  if (!Storable(host_path) || (!put_back_to.empty() && !Storable(put_back_to))) {
    return;
  }
  HandlerHeldBack held;
  Slot* free_slot = nullptr;
  for (Slot& slot : slots) {
    if (Holds(slot, host_path)) {
      return;
    }
    if (slot.used == 0 && free_slot == nullptr) {
      free_slot = &slot;
    }
  }
  if (free_slot == nullptr) {
    return;  // more work files than any run has; the file stays after an interrupt
  }
  host_path.copy(free_slot->path.data(), host_path.size());
  free_slot->path[host_path.size()] = '\0';
  put_back_to.copy(free_slot->put_back_to.data(), put_back_to.size());
  free_slot->put_back_to[put_back_to.size()] = '\0';
  free_slot->used = 1;
}

}  // namespace

void RemoveWhenInterrupted(std::string_view host_path) { Register(host_path, {}); }

void PutBackWhenInterrupted(std::string_view aside, std::string_view original) {
  if (!original.empty()) {
    Register(aside, original);
  }
}

void KeepWhenInterrupted(std::string_view host_path) {
  HandlerHeldBack held;
  for (Slot& slot : slots) {
    if (Holds(slot, host_path)) {
      slot.used = 0;
    }
  }
}

void RemoveInterruptedFiles() {
  // What stands under an older file's name goes first, so that the older file can go back.
  for (Slot& slot : slots) {
    if (slot.used != 0 && slot.put_back_to[0] == '\0') {
      unlink(slot.path.data());
      slot.used = 0;
    }
  }
  for (Slot& slot : slots) {
    if (slot.used != 0) {
      renameat2(AT_FDCWD, slot.path.data(), AT_FDCWD, slot.put_back_to.data(), RENAME_NOREPLACE);
      slot.used = 0;
    }
  }
}

namespace {
volatile sig_atomic_t running_child = 0;
}  // namespace

void PublishRunningChild(int pid) { running_child = pid; }

int RunningChild() { return running_child; }

void EndRunningChild() {
  pid_t child = running_child;
  if (child <= 0) {
    return;
  }
  kill(child, SIGTERM);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  running_child = 0;
}

namespace {

// What each signal did before the run took it: the default action, or a handler of its own
// (a sanitizer's crash report, for one).
struct sigaction previous_actions[NSIG];
bool handlers_installed = false;

// The signals that end a run on request; any other leaving signal is a fault or a quit, where
// the files stay for a look.
bool EndsTheRun(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
         signal_number == SIGPIPE;
}

void LeaveFromSignal(int signal_number, siginfo_t* info, void*) {
  if (EndsTheRun(signal_number)) {
    // The command first: once it has ended, nothing writes a work file again.
    EndRunningChild();
    RemoveInterruptedFiles();
  }
  LeaveTerminal();
  sigaction(signal_number, &previous_actions[signal_number], nullptr);
  bool fault = signal_number == SIGSEGV || signal_number == SIGBUS || signal_number == SIGFPE ||
               signal_number == SIGILL;
  if (fault && info != nullptr && info->si_code > 0) {
    return;  // the faulting instruction runs again and meets the previous action
  }
  // The previous action then ends the program the way the sender asked for.
  raise(signal_number);
}

}  // namespace

void InstallInterruptHandlers() {
  InstallTerminalHandlers();
  if (handlers_installed) {
    return;
  }
  handlers_installed = true;
  struct sigaction leave = {};
  sigemptyset(&leave.sa_mask);
  for (int blocked : LeavingSignals()) {
    sigaddset(&leave.sa_mask, blocked);
  }
  leave.sa_flags = SA_RESTART | SA_SIGINFO;
  leave.sa_sigaction = LeaveFromSignal;
  for (int signal_number : LeavingSignals()) {
    sigaction(signal_number, nullptr, &previous_actions[signal_number]);
    struct sigaction& previous = previous_actions[signal_number];
    if (signal_number == SIGPIPE && previous.sa_handler == SIG_IGN) {
      // Ignored, a broken output pipe would let the run go on writing into nothing: it ends
      // the run as if by default.
      previous.sa_handler = SIG_DFL;
      previous.sa_flags &= ~SA_SIGINFO;
    }
    if (previous.sa_handler != SIG_IGN) {
      sigaction(signal_number, &leave, nullptr);  // ignored at start: stays ignored
    }
  }
}

}  // namespace qv
