#include "console/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/write_all.h"
#include "console/key_decoder.h"
#include "host/interrupt_cleanup.h"

namespace qv {
namespace {

constexpr char kLeaveSequence[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?7h\x1b[0m";
// A terminal answers the cursor question within a few milliseconds; one that has not answered
// by then never will, and every start, the usage screen's too, would wait for it.
constexpr int kAnswerTimeoutMs = 50;
constexpr int kSequenceWaitMs = 50;
// State the signal handlers must reach; file-static on purpose.
int terminal_fd = -1;
bool have_saved = false;
struct termios saved_modes;
struct termios raw_modes;
bool screen_mode = false;  // the screen is a terminal, not only the keyboard
char enter_sequence[40];   // built once: the stop handler sends it too
size_t enter_length = 0;
volatile sig_atomic_t entered = 0;         // modes changed, not yet given back
volatile sig_atomic_t screen_entered = 0;  // scroll region and autowrap changed
volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;
bool handlers_installed = false;
bool resize_handled = false;
bool query_failed = false;
bool keyboard_gone = false;
std::string keys;  // bytes read from the keyboard, not yet decoded

// Keeps the signals that give the terminal back away while the terminal is half changed or
// a sequence is half written.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : LeavingSignals()) {
      sigaddset(&block, signal_number);
    }
    sigaddset(&block, SIGTSTP);
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

// Writes everything; gives up on an error (a terminal that hung up), as there is nowhere else
// to show anything. Safe in a signal handler.
void WriteFd(int fd, const char* data, size_t size) {
  (void)WriteAll(fd, std::string_view(data, size));
}

// True while fd is this program's controlling terminal with another process group in its
// foreground: changing its modes or reading from it would stop the program. Safe in a signal
// handler.
bool InBackgroundOf(int fd) {
  if (fd < 0) {
    return false;
  }
  pid_t foreground = tcgetpgrp(fd);
  return foreground >= 0 && foreground != getpgrp();
}

// Takes the terminal (again); only async-signal-safe calls, for the stop handler.
void ApplyEnter() {
  entered = 1;
  tcsetattr(terminal_fd, TCSANOW, &raw_modes);
  if (screen_mode) {
    WriteFd(terminal_fd, enter_sequence, enter_length);
    screen_entered = 1;
  }
}

void StopFromSignal(int);

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int blocked : LeavingSignals()) {
    sigaddset(&action.sa_mask, blocked);
  }
  action.sa_flags = SA_RESTART;
  action.sa_handler = handler;
  sigaction(signal_number, &action, nullptr);
}

void StopFromSignal(int) {
  int saved_errno = errno;
  bool was_entered = entered != 0;  // not while a command has the terminal
  LeaveTerminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  // Stopped until continued; then take the terminal again. The shell may have moved the
  // cursor meanwhile, so the next console operation asks for it.
  Handle(SIGTSTP, StopFromSignal);
  // Continued in the background, the terminal stays as the shell has it.
  if (was_entered && !InBackgroundOf(terminal_fd)) {
    ApplyEnter();
    continued = 1;
  }
  errno = saved_errno;
}

void NoteResize(int) { resized = 1; }

void InstallHandlers() {
  if (handlers_installed) {
    return;
  }
  handlers_installed = true;
  atexit(LeaveTerminal);
  struct sigaction stop;
  sigaction(SIGTSTP, nullptr, &stop);
  if (stop.sa_handler != SIG_IGN) {
    Handle(SIGTSTP, StopFromSignal);
  }
}

void OpenTerminalFd() {
  if (terminal_fd >= 0) {
    return;
  }
  // The terminal that shows standard output is the one to ask for its cursor.
  if (isatty(STDOUT_FILENO) == 1) {
    const char* name = ttyname(STDOUT_FILENO);
    if (name != nullptr) {
      terminal_fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (terminal_fd < 0) {
      terminal_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  if (terminal_fd < 0 && isatty(STDIN_FILENO) == 1) {
    terminal_fd = STDIN_FILENO;
  }
}

// Keeps the enter sequence where the stop handler can send it without allocating.
void KeepEnterSequence(int rows) {
  std::string enter = ScreenSetupSequence(rows);
  enter_length = enter.size() < sizeof enter_sequence ? enter.size() : sizeof enter_sequence;
  std::memcpy(enter_sequence, enter.data(), enter_length);
}

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

enum class Input { kRead, kNothing, kGone };

// Reads what is there from fd into keys, waiting up to timeout_ms (-1: for ever). A signal
// ends the wait early with kNothing.
Input ReadInput(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) {
    return Input::kNothing;
  }
  if ((p.revents & POLLNVAL) != 0) {
    return Input::kGone;
  }
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n > 0) {
    keys.append(buffer, static_cast<size_t>(n));
    return Input::kRead;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
    return Input::kNothing;
  }
  return Input::kGone;  // end of input, or the terminal hung up
}

// Finds a cursor report ESC [ r ; c R among the bytes read so far and takes it out; the
// bytes around it are typed keys and stay in order.
bool TakeCursorReport(int& row, int& column) {
  for (size_t start = keys.find('\x1b'); start != std::string::npos;
       start = keys.find('\x1b', start + 1)) {
    size_t i = start + 1;
    if (i >= keys.size() || keys[i] != '[') {
      continue;
    }
    ++i;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    for (; i < keys.size(); ++i) {
      char c = keys[i];
      if (c >= '0' && c <= '9') {
        numbers[which] = numbers[which] * 10 + (c - '0');
        digits = true;
        if (numbers[which] > 10000) {
          break;
        }
      } else if (c == ';' && which == 0 && digits) {
        which = 1;
        digits = false;
      } else {
        break;
      }
    }
    if (i < keys.size() && keys[i] == 'R' && which == 1 && digits) {
      row = numbers[0];
      column = numbers[1];
      keys.erase(start, i + 1 - start);
      return true;
    }
  }
  return false;
}

bool QueryCursor(int& row, int& column) {
  if (query_failed) {
    return false;
  }
  const char query[] = "\x1b[6n";
  WriteFd(terminal_fd, query, sizeof query - 1);
  int64_t deadline = NowMs() + kAnswerTimeoutMs;
  for (;;) {
    if (TakeCursorReport(row, column)) {
      return true;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0 || ReadInput(terminal_fd, static_cast<int>(left)) == Input::kGone) {
      query_failed = true;  // nothing answers (a pty with no emulator): never ask again
      return false;
    }
  }
}

}  // namespace

void InstallTerminalHandlers() { InstallHandlers(); }

void TerminalSize(int& rows, int& columns) {
  struct winsize size;
  std::memset(&size, 0, sizeof size);
  rows = 25;
  columns = 80;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    // The console keeps its size in 8 bits.
    rows = size.ws_row > 255 ? 255 : size.ws_row;
    columns = size.ws_col > 255 ? 255 : size.ws_col;
  }
  if (rows < 2) {
    rows = 2;  // an output area and the row below it
  }
}

bool TerminalMovesCursor() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

bool TerminalShowsColour() {
  const char* no_color = std::getenv("NO_COLOR");
  return no_color == nullptr || *no_color == '\0';
}

// One-row regions are refused by some terminals, so a two-row screen gets none and scrolls by
// erasing. Setting the region moves the cursor home, hence the save and restore around it.
std::string ScreenSetupSequence(int rows) {
  std::string setup = "\x1b[?7l";
  if (rows >= 3) {
    setup +=
        "\x1b"
        "7\x1b[1;" +
        std::to_string(rows - 1) +
        "r\x1b"
        "8";
  }
  return setup;
}

bool EnterTerminal(int screen_rows, int& row, int& column) {
  OpenTerminalFd();
  if (terminal_fd < 0 || !TerminalInForeground()) {
    return false;  // in the background: neither modes nor questions, or the program stops
  }
  if (!have_saved) {
    if (tcgetattr(terminal_fd, &saved_modes) != 0) {
      return false;
    }
    have_saved = true;
    // Enter gives 13 as on a PC; Ctrl-C and Ctrl-Z stay signals.
    raw_modes = saved_modes;
    raw_modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw_modes.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    raw_modes.c_cc[VMIN] = 1;
    raw_modes.c_cc[VTIME] = 0;
    screen_mode = screen_rows > 0;
    if (screen_mode) {
      KeepEnterSequence(screen_rows);
    }
  }
  InstallHandlers();
  if (screen_mode && !resize_handled) {
    resize_handled = true;
    Handle(SIGWINCH, NoteResize);
  }
  {
    // TCSANOW keeps keys typed ahead: the warning's key may come before its prompt.
    SignalBlock block;
    ApplyEnter();
  }
  return screen_mode && QueryCursor(row, column);
}

bool TerminalIsOpen() { return terminal_fd >= 0; }

void LeaveTerminal() {
  // Only what a signal handler may do: output held back above is not sent, and the terminal
  // has only ever been sent whole batches, each ending with its cursor placed.
  SignalBlock block;
  if (entered == 0) {
    return;
  }
  entered = 0;
  if (screen_entered != 0) {
    screen_entered = 0;
    WriteFd(terminal_fd, kLeaveSequence, sizeof kLeaveSequence - 1);
  }
  if (have_saved) {
    // Given back also from the background, where the change would otherwise stop the program.
    sigset_t no_stop;
    sigemptyset(&no_stop);
    sigaddset(&no_stop, SIGTTOU);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &no_stop, &old);
    tcsetattr(terminal_fd, TCSANOW, &saved_modes);
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
}

bool TerminalInForeground() {
  return !InBackgroundOf(STDIN_FILENO) && !InBackgroundOf(STDOUT_FILENO);
}

void WriteToTerminal(std::string_view bytes) {
  SignalBlock block;
  WriteFd(STDOUT_FILENO, bytes.data(), bytes.size());
}

bool TerminalWasContinued() {
  if (continued == 0) {
    return false;
  }
  continued = 0;
  return true;
}

bool TerminalWasResized() {
  if (resized == 0) {
    return false;
  }
  resized = 0;
  return true;
}

std::optional<std::string> TerminalPollKey() {
  if (InBackgroundOf(STDIN_FILENO)) {
    return std::nullopt;  // the keyboard is someone else's: as at the end of input
  }
  if (terminal_fd < 0) {
    return std::string();
  }
  Input got = Input::kRead;
  while (!keyboard_gone && (got = ReadInput(STDIN_FILENO, 0)) == Input::kRead) {
  }
  keyboard_gone = keyboard_gone || got == Input::kGone;
  std::string key = DecodeKey(keys, MoreKeys::kMayCome);
  if (key.empty() && !keys.empty()) {
    // The rest of a sequence may still be on its way.
    int64_t deadline = NowMs() + kSequenceWaitMs;
    while (key.empty() && !keyboard_gone) {
      int64_t left = deadline - NowMs();
      if (left <= 0) {
        break;
      }
      got = ReadInput(STDIN_FILENO, static_cast<int>(left));
      keyboard_gone = got == Input::kGone;
      if (got == Input::kRead) {
        key = DecodeKey(keys, MoreKeys::kMayCome);
      }
    }
    if (key.empty()) {
      key = DecodeKey(keys, MoreKeys::kNone);
    }
  }
  if (key.empty() && keyboard_gone) {
    return std::nullopt;
  }
  return key;
}

void TerminalWaitForInput() {
  if (!keys.empty() || keyboard_gone || terminal_fd < 0 || InBackgroundOf(STDIN_FILENO)) {
    return;
  }
  keyboard_gone = ReadInput(STDIN_FILENO, -1) == Input::kGone;
}

void TerminalDiscardKeys() {
  if (terminal_fd >= 0 && !InBackgroundOf(STDIN_FILENO)) {
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  keys.clear();
}

}  // namespace qv
