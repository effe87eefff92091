#include "host/interrupt_cleanup.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/write_all.h"

namespace qv {
namespace {

// Every signal whose default action ends the program, but the ones that cannot be caught. Held
// in an array that is never destroyed: the handlers, and the terminal's exit handler, read it
// to the very end of the process.
struct SignalList {
  std::array<int, 96> numbers{};
  size_t count = 0;
};

const SignalList& AllLeavingSignals() {
  static const SignalList all = [] {
    SignalList list;
    auto add = [&list](int signal_number) {
      if (list.count < list.numbers.size()) {
        list.numbers[list.count++] = signal_number;
      }
    };
    for (int signal_number :
         {SIGINT,  SIGTERM, SIGHUP,    SIGPIPE, SIGQUIT,   SIGALRM, SIGUSR1, SIGUSR2,
          SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGPWR,  SIGIO,   SIGABRT,
          SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGSYS,    SIGTRAP}) {
      add(signal_number);
    }
    for (int real_time = SIGRTMIN; real_time <= SIGRTMAX; ++real_time) {
      add(real_time);
    }
    return list;
  }();
  return all;
}

// The signals that end the run on request: every signal whose default action ends the program
// that is not a fault or an abort (which leave the files for a look).
bool EndsTheRun(int signal_number) {
  return signal_number != SIGSEGV && signal_number != SIGBUS && signal_number != SIGFPE &&
         signal_number != SIGILL && signal_number != SIGABRT && signal_number != SIGSYS &&
         signal_number != SIGTRAP;
}

// Keeps the handler away while the files it reaches are changed.
class HandlerHeldBack {
 public:
  HandlerHeldBack() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : LeavingSignals()) {
      if (EndsTheRun(signal_number)) {
        sigaddset(&block, signal_number);
      }
    }
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~HandlerHeldBack() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  HandlerHeldBack(const HandlerHeldBack&) = delete;
  HandlerHeldBack& operator=(const HandlerHeldBack&) = delete;

 private:
  sigset_t old_;
};

// A name as the handler reaches it: a descriptor of its own on the folder (or the current
// directory's), and the name from there.
struct SlotName {
  int folder = AT_FDCWD;
  dev_t device = 0;  // the folder's, to tell names in different folders apart
  ino_t inode = 0;
  std::string name;
};

// A file the handler removes, or puts back, while the name still leads to the file registered.
// Changed only while the handler is held back, so the handler reads them without allocating;
// their number has no bound (every case variant of a name may be moved aside).
struct Slot {
  SlotName path;
  bool put_back = false;  // false: path is removed
  SlotName put_back_to;
  dev_t file_device = 0;  // the file registered
  ino_t file_inode = 0;
};

std::vector<Slot> slots;
std::string stopped_line;  // what the handler says once it has cleaned up; may be empty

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
  return slot.device == device && slot.inode == inode && slot.name == name;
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
  slot.name = path.name;
  return true;
}

void Empty(SlotName& slot) {
  if (slot.folder >= 0) {
    close(slot.folder);
  }
  slot.folder = AT_FDCWD;
}

// Forgets a slot's descriptors.
void Release(Slot& slot) {
  Empty(slot.path);
  if (slot.put_back) {
    Empty(slot.put_back_to);
  }
}

// Whether the name still leads to the file registered: one that took the name since is never
// the run's to touch. Safe in the handler.
bool StillThere(const Slot& slot) {
  struct stat st;
  return fstatat(slot.path.folder, slot.path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         st.st_dev == slot.file_device && st.st_ino == slot.file_inode;
}

void Register(const HostName& path, const HostName* put_back_to) {
  dev_t device = 0;
  ino_t inode = 0;
  dev_t back_device = 0;
  ino_t back_inode = 0;
  struct stat file;
  if (!Storable(path) || !FolderIdentity(path.folder, device, inode) ||
      (put_back_to != nullptr && (!Storable(*put_back_to) ||
                                  !FolderIdentity(put_back_to->folder, back_device, back_inode))) ||
      fstatat(path.folder.fd(), path.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) {
    return;  // a name that leads nowhere has nothing of the run's
  }
  Slot slot;
  if (!Fill(slot.path, path, device, inode)) {
    return;
  }
  slot.put_back = put_back_to != nullptr;
  if (put_back_to != nullptr && !Fill(slot.put_back_to, *put_back_to, back_device, back_inode)) {
    Empty(slot.path);
    return;
  }
  slot.file_device = file.st_dev;
  slot.file_inode = file.st_ino;
  HandlerHeldBack held;
  for (Slot& known : slots) {
    if (Names(known.path, device, inode, path.name)) {
      Release(known);
      known = std::move(slot);
      return;
    }
  }
  slots.push_back(std::move(slot));
}

}  // namespace

void WithInterruptsHeldBack(const std::function<void()>& step) {
  HandlerHeldBack held;
  step();
}

namespace {

void Unregister(const HostName& path) {
  dev_t device = 0;
  ino_t inode = 0;
  if (!FolderIdentity(path.folder, device, inode)) {
    return;
  }
  HandlerHeldBack held;
  std::erase_if(slots, [&](Slot& slot) {
    if (!Names(slot.path, device, inode, path.name)) {
      return false;
    }
    Release(slot);
    return true;
  });
}

}  // namespace

InterruptCleanUp::InterruptCleanUp(InterruptCleanUp&& other) noexcept
    : path_(std::move(other.path_)), held_(std::exchange(other.held_, false)) {}

InterruptCleanUp& InterruptCleanUp::operator=(InterruptCleanUp&& other) noexcept {
  if (this != &other) {
    Release();
    path_ = std::move(other.path_);
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

InterruptCleanUp InterruptCleanUp::Removing(const HostName& path) {
  Register(path, nullptr);
  return InterruptCleanUp(path);
}

InterruptCleanUp InterruptCleanUp::PuttingBack(const HostName& aside, const HostName& original) {
  if (original.name.empty()) {
    return {};
  }
  Register(aside, &original);
  return InterruptCleanUp(aside);
}

void InterruptCleanUp::Release() {
  if (held_) {
    held_ = false;
    Unregister(path_);
  }
}

void SayWhenStopped(std::string_view line) {
  std::string text = line.empty() ? std::string() : std::string(line) + "\r\n";
  HandlerHeldBack held;
  stopped_line.swap(text);
}

void RemoveInterruptedFiles() {
  // What stands under an older file's name goes first, so that the older file can go back.
  for (const Slot& slot : slots) {
    if (!slot.put_back && StillThere(slot)) {
      unlinkat(slot.path.folder, slot.path.name.c_str(), 0);
    }
  }
  for (const Slot& slot : slots) {
    if (!slot.put_back || !StillThere(slot) ||
        renameat2(slot.path.folder, slot.path.name.c_str(), slot.put_back_to.folder,
                  slot.put_back_to.name.c_str(), RENAME_NOREPLACE) != 0) {
      continue;
    }
    // Back under its own name it is the user's file again, unmarked.
    const int back = openat(slot.put_back_to.folder, slot.put_back_to.name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (back >= 0) {
      fremovexattr(back, "user.quorvel");
      close(back);
    }
  }
  // Forgotten, not freed: the handler may not, and the run is ending.
  for (Slot& slot : slots) {
    slot.file_device = 0;
    slot.file_inode = 0;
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
void (*give_terminal_back)() = nullptr;

void LeaveFromSignal(int signal_number, siginfo_t* info, void*) {
  if (EndsTheRun(signal_number)) {
    // The command first: once it has ended, nothing writes a work file again.
    EndRunningChild();
    RemoveInterruptedFiles();
  }
  if (give_terminal_back != nullptr) {
    give_terminal_back();
  }
  if (EndsTheRun(signal_number) && !stopped_line.empty()) {
    // Composed ahead by the run; the terminal is its own again, so the line goes as it is.
    (void)WriteAll(STDOUT_FILENO, stopped_line);
  }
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

std::span<const int> LeavingSignals() {
  const SignalList& all = AllLeavingSignals();
  return {all.numbers.data(), all.count};
}

void InstallInterruptHandlers(void (*give_back)()) {
  if (handlers_installed) {
    return;
  }
  handlers_installed = true;
  give_terminal_back = give_back;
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
