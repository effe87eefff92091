#include "host/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "console/terminal.h"

namespace qv {
namespace {

// A run has a few work files at a time; the slots are static, so the signal handler reads
// them without allocating.
constexpr size_t kSlots = 16;

// A name as the handler reaches it: a descriptor of its own on the folder (or the current
// directory's), and the name from there.
struct SlotName {
  int folder = AT_FDCWD;
  dev_t device = 0;  // the folder's, to tell names in different folders apart
  ino_t inode = 0;
  std::array<char, PATH_MAX> name = {};
};

struct Slot {
  volatile sig_atomic_t used = 0;
  SlotName path;
  bool put_back = false;  // false: path is removed
  SlotName put_back_to;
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

// The folder's identity, as a slot keeps it; false when it cannot be told.
bool FolderIdentity(const Folder& folder, dev_t& device, ino_t& inode) {
  struct stat st;
  if (fstatat(folder.fd(), ".", &st, 0) != 0) {
    return false;
  }
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}

bool Names(const SlotName& slot, dev_t device, ino_t inode, std::string_view name) {
  return slot.device == device && slot.inode == inode &&
         std::strlen(slot.name.data()) == name.size() &&
         name.compare(0, name.size(), slot.name.data(), name.size()) == 0;
}

bool Storable(const HostName& path) {
  // A name this long can be neither created nor removed, and an empty one names nothing.
  return !path.name.empty() && path.name.size() < PATH_MAX &&
         path.name.find('\0') == std::string::npos;
}

// Fills a slot's name, with a descriptor of its own on the folder; false when none can be had.
bool Fill(SlotName& slot, const HostName& path, dev_t device, ino_t inode) {
  slot.folder = path.folder.is_current() ? AT_FDCWD : fcntl(path.folder.fd(), F_DUPFD_CLOEXEC, 0);
  if (slot.folder == -1) {
    return false;
  }
  slot.device = device;
  slot.inode = inode;
  path.name.copy(slot.name.data(), path.name.size());
  slot.name[path.name.size()] = '\0';
  return true;
}

void Empty(SlotName& slot) {
  if (slot.folder >= 0) {
    close(slot.folder);
  }
  slot.folder = AT_FDCWD;
}

void Register(const HostName& path, const HostName* put_back_to) {
  dev_t device = 0;
  ino_t inode = 0;
  dev_t back_device = 0;
  ino_t back_inode = 0;
  if (!Storable(path) || !FolderIdentity(path.folder, device, inode) ||
      (put_back_to != nullptr && (!Storable(*put_back_to) ||
                                  !FolderIdentity(put_back_to->folder, back_device, back_inode)))) {
    return;
  }
  HandlerHeldBack held;
  Slot* free_slot = nullptr;
  for (Slot& slot : slots) {
    if (slot.used != 0 && Names(slot.path, device, inode, path.name)) {
      return;
    }
    if (slot.used == 0 && free_slot == nullptr) {
      free_slot = &slot;
    }
  }
  if (free_slot == nullptr) {
    return;  // more work files than any run has; the file stays after an interrupt
  }
  if (!Fill(free_slot->path, path, device, inode)) {
    return;
  }
  free_slot->put_back = put_back_to != nullptr;
  if (put_back_to != nullptr &&
      !Fill(free_slot->put_back_to, *put_back_to, back_device, back_inode)) {
    Empty(free_slot->path);
    return;
  }
  free_slot->used = 1;
}

// Forgets a slot, its descriptors closed. The handler only marks slots unused: closing is no
// matter at its end.
void Release(Slot& slot) {
  slot.used = 0;
  Empty(slot.path);
  if (slot.put_back) {
    Empty(slot.put_back_to);
  }
  slot.put_back = false;
}

}  // namespace

void WithInterruptsHeldBack(const std::function<void()>& step) {
  HandlerHeldBack held;
  step();
}

void RemoveWhenInterrupted(const HostName& path) { Register(path, nullptr); }

void PutBackWhenInterrupted(const HostName& aside, const HostName& original) {
  if (!original.name.empty()) {
    Register(aside, &original);
  }
}

void KeepWhenInterrupted(const HostName& path) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!FolderIdentity(path.folder, device, inode)) {
    return;
  }
  HandlerHeldBack held;
  for (Slot& slot : slots) {
    if (slot.used != 0 && Names(slot.path, device, inode, path.name)) {
      Release(slot);
    }
  }
}

void RemoveInterruptedFiles() {
  // What stands under an older file's name goes first, so that the older file can go back.
  for (Slot& slot : slots) {
    if (slot.used != 0 && !slot.put_back) {
      unlinkat(slot.path.folder, slot.path.name.data(), 0);
      slot.used = 0;
    }
  }
  for (Slot& slot : slots) {
    if (slot.used != 0) {
      renameat2(slot.path.folder, slot.path.name.data(), slot.put_back_to.folder,
                slot.put_back_to.name.data(), RENAME_NOREPLACE);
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
