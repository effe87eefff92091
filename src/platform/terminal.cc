#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/commands.h"
#include "platform/console.h"
#include "platform/interrupt_cleanup.h"
#include "platform/text.h"
#include "platform/write_all.h"

namespace qv {
namespace {

// Code page 437 as the screen shows it: the control bytes as the PC's graphic glyphs, so that
// no byte of an entry name ever reaches the terminal as a control character.
constexpr std::array<char16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char kLeaveSequence[] =
    "\x1b"
    "7\x1b[r\x1b"
    "8\x1b[?7h\x1b[0m";
constexpr int kAnswerTimeoutMs = 500;
constexpr int kSequenceWaitMs = 50;
// The screen is sent at most once a frame, or when this much is held back: a progress line
// redrawn for every entry would otherwise cost a write per operation.
constexpr int kFrameMs = 16;
constexpr size_t kSendAt = 4096;
constexpr int kLeavingSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
                                   SIGABRT, SIGSEGV, SIGBUS, SIGFPE,  SIGILL};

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

// The renderer: what the terminal is known to show (0 or -1: unknown) and bytes not yet sent.
int screen_rows = 25;
int screen_columns = 80;
int known_row = 0;
int known_column = 0;
int known_attribute = -1;
std::string out;
int64_t last_sent_ms = -kFrameMs;
std::string* capture = nullptr;
std::string keys;  // bytes read from the keyboard, not yet decoded

// Keeps the signals that give the terminal back away while the terminal is half changed or
// a sequence is half written.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : kLeavingSignals) {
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

// What each signal did before the program took it: the default action, or a handler of its
// own (a sanitizer's crash report, for one).
struct sigaction previous_actions[NSIG];

// The signals that end a run on request; any other leaving signal is a fault or a quit, where
// the files stay for a look.
bool EndsTheRun(int signal_number) {
  return signal_number == SIGINT || signal_number == SIGTERM || signal_number == SIGHUP ||
         signal_number == SIGPIPE;
}

void LeaveFromSignal(int signal_number, siginfo_t* info, void*) {
  if (EndsTheRun(signal_number)) {
    // The command first: once it has ended, nothing writes a work file again.
    EndRunningCommand();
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

void StopFromSignal(int);

void Handle(int signal_number, void (*handler)(int), void (*info_handler)(int, siginfo_t*, void*)) {
  struct sigaction action = {};
  sigemptyset(&action.sa_mask);
  for (int blocked : kLeavingSignals) {
    sigaddset(&action.sa_mask, blocked);
  }
  action.sa_flags = SA_RESTART;
  if (info_handler != nullptr) {
    action.sa_sigaction = info_handler;
    action.sa_flags |= SA_SIGINFO;
  } else {
    action.sa_handler = handler;
  }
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
  Handle(SIGTSTP, StopFromSignal, nullptr);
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
  atexit([] {
    TerminalFlush();
    LeaveTerminal();
  });
  for (int signal_number : kLeavingSignals) {
    sigaction(signal_number, nullptr, &previous_actions[signal_number]);
    struct sigaction& previous = previous_actions[signal_number];
    if (signal_number == SIGPIPE && previous.sa_handler == SIG_IGN) {
      // Ignored, a broken output pipe would let the run go on writing into nothing: it ends
      // the run as if by default.
      previous.sa_handler = SIG_DFL;
      previous.sa_flags &= ~SA_SIGINFO;
    }
    if (previous.sa_handler != SIG_IGN) {
      Handle(signal_number, nullptr, LeaveFromSignal);  // ignored at start: stays ignored
    }
  }
  struct sigaction stop;
  sigaction(SIGTSTP, nullptr, &stop);
  if (stop.sa_handler != SIG_IGN) {
    Handle(SIGTSTP, StopFromSignal, nullptr);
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

// The enter sequence: scroll region above the last row, autowrap off. Setting the region
// moves the cursor home, hence the save and restore around it. One-row regions are refused
// by some terminals, so a two-row screen gets none and scrolls by erasing.
void BuildEnterSequence() {
  std::string enter = "\x1b[?7l";
  if (screen_rows >= 3) {
    enter +=
        "\x1b"
        "7\x1b[1;" +
        std::to_string(screen_rows - 1) +
        "r\x1b"
        "8";
  }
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

// DOS colour numbers are in RGB bit order, ANSI's the other way round. Bright foregrounds
// use 90-97, as bold changes the font in many terminals; every SGR starts from 0, so nothing
// the shell left (underline, bold) survives.
std::string SgrFor(int attribute) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  return "\x1b[0;" + std::to_string((foreground < 8 ? 30 : 90) + kAnsi[foreground & 7]) + ";" +
         std::to_string(40 + kAnsi[background]) + ((attribute & 128) != 0 ? ";5m" : "m");
}

void Forget() {
  known_row = 0;
  known_column = 0;
  known_attribute = -1;
}

// A resized terminal may have dropped the scroll region and moved the cursor.
void TakeResize() {
  if (resized == 0) {
    return;
  }
  resized = 0;
  out.append(enter_sequence, enter_length);
  Forget();
}

void MoveTo(int row, int column) {
  if (known_row == row && known_column == column) {
    return;
  }
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  known_row = row;
  known_column = column;
}

void SetAttribute(int attribute) {
  if (known_attribute == attribute) {
    return;
  }
  out += SgrFor(attribute);
  known_attribute = attribute;
}

void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

TerminalSession::TerminalSession() {
  // Before the console starts: a run must end through the handlers from the first moment,
  // with or without a terminal.
  InstallHandlers();
  StartConsole();
}

TerminalSession::~TerminalSession() {
  FlushConsole();
  LeaveTerminal();
}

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
  screen_rows = rows;
  screen_columns = columns;
}

bool EnterTerminal(bool screen, bool keyboard, int& row, int& column) {
  (void)keyboard;  // the modes serve both; a keyboard alone gets no sequences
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
    screen_mode = screen;
    if (screen) {
      BuildEnterSequence();
    }
  }
  InstallHandlers();
  if (screen_mode && !resize_handled) {
    resize_handled = true;
    Handle(SIGWINCH, NoteResize, nullptr);
  }
  {
    // TCSANOW keeps keys typed ahead: the warning's key may come before its prompt.
    SignalBlock block;
    ApplyEnter();
  }
  Forget();
  if (!screen_mode || !QueryCursor(row, column)) {
    return false;
  }
  row = row < 1 ? 1 : (row > screen_rows ? screen_rows : row);
  column = column < 1 ? 1 : (column > screen_columns ? screen_columns : column);
  return true;
}

void LeaveTerminal() {
  // Bytes the renderer still holds are dropped: touching them is not safe in a signal handler,
  // and the terminal shows a whole batch, ending with its cursor placed.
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

void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute) {
  TakeResize();
  MoveTo(row, column);
  SetAttribute(attribute);
  AppendUtf8(out, kCodePage437[byte]);
  // Autowrap is off: after the last column the cursor stays there.
  known_column = column < screen_columns ? column + 1 : screen_columns;
}

void TerminalScrollOutputArea(uint8_t blank_attribute) {
  TakeResize();
  // Terminals fill the new row with the pen, blink included: the pen is the blank's first.
  SetAttribute(blank_attribute);
  if (screen_rows < 3) {
    MoveTo(1, 1);
    out += "\x1b[2K";
    return;
  }
  // A line feed on the bottom margin moves only the region; the last row stays.
  MoveTo(screen_rows - 1, 1);
  out += "\n";
}

void TerminalFinish(int row, int column) {
  TakeResize();
  MoveTo(row, column);
  if (capture != nullptr) {
    *capture += out;
    out.clear();
    return;
  }
  if (terminal_fd < 0) {
    out.clear();
    return;
  }
  if (out.size() >= kSendAt || NowMs() - last_sent_ms >= kFrameMs) {
    TerminalFlush();
  }
}

void TerminalFlush() {
  if (out.empty() || capture != nullptr) {
    return;
  }
  {
    // One write with the signals held back: a signal never lands in the middle of a sequence.
    SignalBlock block;
    WriteFd(STDOUT_FILENO, out.data(), out.size());
  }
  out.clear();
  last_sent_ms = NowMs();
  // The next batch places its cursor and colours itself, so that it stands on its own even
  // when the terminal was someone else's in between.
  Forget();
}

bool TerminalWasContinued() {
  if (continued == 0) {
    return false;
  }
  continued = 0;
  Forget();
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
  std::string key = DecodeKey(keys, false);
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
        key = DecodeKey(keys, false);
      }
    }
    if (key.empty()) {
      key = DecodeKey(keys, true);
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

std::string GlyphText(uint8_t byte) {
  std::string text;
  AppendUtf8(text, kCodePage437[byte]);
  return text;
}

int GlyphByte(char32_t code) {
  for (int byte = 1; byte < 256; ++byte) {
    if (kCodePage437[static_cast<size_t>(byte)] == code) {
      return byte;
    }
  }
  return -1;
}

ScopedTerminalCapture::ScopedTerminalCapture(int rows, int columns) {
  screen_rows = rows;
  screen_columns = columns;
  BuildEnterSequence();
  bytes_.append(enter_sequence, enter_length);
  capture = &bytes_;
  out.clear();
  Forget();
}

ScopedTerminalCapture::~ScopedTerminalCapture() {
  capture = nullptr;
  out.clear();
  Forget();
}

namespace {

// Scan codes of one key alone and with Shift, Ctrl or Alt.
struct KeyCodes {
  uint8_t plain, shift, ctrl, alt;
};

constexpr KeyCodes kFunctionKeys[12] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};
constexpr KeyCodes kUp = {72, 72, 141, 152};
constexpr KeyCodes kDown = {80, 80, 145, 160};
constexpr KeyCodes kRight = {77, 77, 116, 157};
constexpr KeyCodes kLeft = {75, 75, 115, 155};
constexpr KeyCodes kHome = {71, 71, 119, 151};
constexpr KeyCodes kEnd = {79, 79, 117, 159};
constexpr KeyCodes kPageUp = {73, 73, 132, 153};
constexpr KeyCodes kPageDown = {81, 81, 118, 161};
constexpr KeyCodes kInsert = {82, 82, 146, 162};
constexpr KeyCodes kDelete = {83, 83, 147, 163};
constexpr KeyCodes kNone = {0, 0, 0, 0};

// The letter keys by scan code from 16 on, for Alt with a letter.
constexpr std::string_view kLetterRows = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";

std::string Extended(uint8_t scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

// The key's code under the modifier parameter of a sequence (1 + Shift 1, Alt 2, Ctrl 4).
std::string WithModifier(const KeyCodes& key, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t code = key.plain;
  if ((bits & 10) != 0) {
    code = key.alt;
  } else if ((bits & 4) != 0) {
    code = key.ctrl;
  } else if ((bits & 1) != 0) {
    code = key.shift;
  }
  return code == 0 ? std::string() : Extended(code);
}

const KeyCodes& TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kFunctionKeys[number - 11];
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kFunctionKeys[number - 12];
    case 23:
    case 24:
      return kFunctionKeys[number - 13];
    default:
      return kNone;
  }
}

const KeyCodes& LetterKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kFunctionKeys[final_byte - 'P'];
    default:
      return kNone;
  }
}

enum class Decoded { kKey, kDropped, kIncomplete };

// One CSI or SS3 sequence at the front of queue (queue[1] is '[' or 'O').
Decoded DecodeSequence(std::string& queue, std::string& key) {
  const bool csi = queue[1] == '[';
  size_t i = 2;
  if (csi && i < queue.size() && queue[i] == '[') {  // the Linux console's F1-F5
    if (i + 1 >= queue.size()) {
      return Decoded::kIncomplete;
    }
    char letter = queue[i + 1];
    queue.erase(0, i + 2);
    if (letter < 'A' || letter > 'E') {
      return Decoded::kDropped;
    }
    key = Extended(kFunctionKeys[letter - 'A'].plain);
    return Decoded::kKey;
  }
  int numbers[2] = {0, 0};
  int count = 0;
  bool plain_parameters = true;  // digits and ';' only: no private marker
  for (; i < queue.size() && queue[i] >= 0x30 && queue[i] <= 0x3F; ++i) {
    char c = queue[i];
    if (c >= '0' && c <= '9') {
      if (count == 0) {
        count = 1;
      }
      if (count <= 2 && numbers[count - 1] < 1000) {
        numbers[count - 1] = numbers[count - 1] * 10 + (c - '0');
      }
    } else if (c == ';') {
      count = count == 0 ? 2 : count + 1;
    } else {
      plain_parameters = false;
    }
  }
  while (i < queue.size() && queue[i] >= 0x20 && queue[i] <= 0x2F) {
    ++i;
    plain_parameters = false;
  }
  if (i >= queue.size()) {
    return Decoded::kIncomplete;
  }
  char final_byte = queue[i];
  if (final_byte < 0x40 || final_byte > 0x7E) {
    queue.erase(0, i);  // broken off: what follows is a key of its own
    return Decoded::kDropped;
  }
  queue.erase(0, i + 1);
  if (!plain_parameters || count > 2) {
    return Decoded::kDropped;
  }
  if (csi && final_byte == 'R') {
    return Decoded::kDropped;  // a late cursor report
  }
  int modifier = count == 2 ? numbers[1] : 0;
  if (csi && final_byte == '~') {
    key = WithModifier(TildeKey(numbers[0]), modifier);
  } else if (csi && final_byte == 'Z') {
    key = Extended(15);  // Shift+Tab
  } else {
    key = WithModifier(LetterKey(final_byte), modifier);
  }
  return key.empty() ? Decoded::kDropped : Decoded::kKey;
}

// ESC and what follows it at the front of queue.
Decoded DecodeEscape(std::string& queue, bool complete, std::string& key) {
  if (queue.size() == 1) {
    if (!complete) {
      return Decoded::kIncomplete;
    }
    queue.clear();
    key = "\x1b";
    return Decoded::kKey;
  }
  char next = queue[1];
  if (next == '[' || next == 'O') {
    Decoded decoded = DecodeSequence(queue, key);
    if (decoded != Decoded::kIncomplete || !complete) {
      return decoded;
    }
    if (next == 'O' && queue.size() == 2) {
      queue.clear();
      key = Extended(24);  // nothing followed: Alt+O
      return Decoded::kKey;
    }
    queue.clear();
    return Decoded::kDropped;
  }
  char upper = UpperAscii(next);
  size_t letter = upper >= 'A' && upper <= 'Z' ? kLetterRows.find(upper) : std::string_view::npos;
  if (letter != std::string_view::npos) {
    queue.erase(0, 2);
    key = Extended(static_cast<uint8_t>(16 + letter));
    return Decoded::kKey;
  }
  if (next >= '0' && next <= '9') {
    queue.erase(0, 2);
    key = Extended(static_cast<uint8_t>(next == '0' ? 129 : 120 + (next - '1')));
    return Decoded::kKey;
  }
  queue.erase(0, 1);  // ESC itself; the byte after it is the next key
  key = "\x1b";
  return Decoded::kKey;
}

// A UTF-8 character at the front of queue, as the code page 437 byte of its glyph.
Decoded DecodeUtf8(std::string& queue, std::string& key) {
  auto lead = static_cast<uint8_t>(queue[0]);
  size_t length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
  if (lead < 0xC2 || lead > 0xF4) {
    queue.erase(0, 1);
    return Decoded::kDropped;
  }
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i >= queue.size()) {
      return Decoded::kIncomplete;
    }
    auto byte = static_cast<uint8_t>(queue[i]);
    if ((byte & 0xC0) != 0x80) {
      queue.erase(0, 1);
      return Decoded::kDropped;
    }
    code = code << 6 | (byte & 0x3F);
  }
  queue.erase(0, length);
  int byte = GlyphByte(code);
  if (byte < 0) {
    return Decoded::kDropped;
  }
  key = std::string(1, static_cast<char>(byte));
  return Decoded::kKey;
}

}  // namespace

std::string DecodeKey(std::string& queue, bool complete) {
  while (!queue.empty()) {
    auto byte = static_cast<uint8_t>(queue.front());
    std::string key;
    Decoded decoded = Decoded::kKey;
    if (byte == 0x1b) {
      decoded = DecodeEscape(queue, complete, key);
    } else if (byte >= 0x80) {
      decoded = DecodeUtf8(queue, key);
      if (decoded == Decoded::kIncomplete && complete) {
        queue.clear();
        decoded = Decoded::kDropped;
      }
    } else {
      queue.erase(0, 1);
      if (byte == 0x7f) {
        key = "\x08";  // terminals send DEL for Backspace
      } else if (byte == 0) {
        key = Extended(3);  // Ctrl+@
      } else {
        key = std::string(1, static_cast<char>(byte));
      }
    }
    if (decoded == Decoded::kKey) {
      return key;
    }
    if (decoded == Decoded::kIncomplete) {
      return {};
    }
  }
  return {};
}

}  // namespace qv
