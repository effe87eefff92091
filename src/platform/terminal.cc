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

#include "platform/console.h"

namespace qv {
namespace {

// Code page 437 as the screen shows it: the control bytes as the PC's graphic glyphs, so that
// no byte of an entry name ever reaches the terminal as a control character.
constexpr std::array<char16_t, 256> kCodePage437 = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr const char kLeaveSequence[] = "\x1b" "7\x1b[r\x1b" "8\x1b[?7h\x1b[0m";
constexpr int kAnswerTimeoutMs = 500;
constexpr int kSequenceWaitMs = 50;
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                   SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// State a signal handler must reach; file-static on purpose.
int terminal_fd = -1;
bool have_saved = false;
struct termios saved_modes;
volatile sig_atomic_t entered = 0;
volatile sig_atomic_t screen_entered = 0;
bool handlers_installed = false;
bool query_failed = false;

int screen_rows = 25;
int screen_columns = 80;
int known_row = 0;  // what the terminal is known to show; 0 or -1: unknown
int known_column = 0;
int known_attribute = -1;
std::string out;
std::string keys;  // bytes read from the keyboard, not yet decoded

void WriteFd(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void LeaveFromSignal(int signal_number) {
  LeaveTerminal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void StopFromSignal(int) {
  int saved_errno = errno;
  LeaveTerminal();
  signal(SIGTSTP, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
  // Continued: the next console operation takes the terminal again.
  signal(SIGTSTP, StopFromSignal);
  errno = saved_errno;
}

void InstallHandlers() {
  if (handlers_installed) {
    return;
  }
  handlers_installed = true;
  atexit(LeaveTerminal);
  for (int signal_number : kHandledSignals) {
    struct sigaction old_action;
    sigaction(signal_number, nullptr, &old_action);
    if (old_action.sa_handler == SIG_IGN) {
      continue;  // ignored at start (nohup, background): stays ignored
    }
    signal(signal_number, LeaveFromSignal);
  }
  struct sigaction old_stop;
  sigaction(SIGTSTP, nullptr, &old_stop);
  if (old_stop.sa_handler != SIG_IGN) {
    signal(SIGTSTP, StopFromSignal);
  }
}

void OpenTerminalFd() {
  if (terminal_fd >= 0) {
    return;
  }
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

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Reads what is there from fd into keys, waiting up to timeout_ms (-1: for ever).
bool ReadInput(int fd, int timeout_ms) {
  struct pollfd p = {fd, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) {
    return false;
  }
  char buffer[256];
  ssize_t n = read(fd, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  keys.append(buffer, static_cast<size_t>(n));
  return true;
}

// Finds a cursor report ESC [ r ; c R in the keys read so far and takes it out.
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
    if (left <= 0 || !ReadInput(terminal_fd, static_cast<int>(left))) {
      if (NowMs() >= deadline) {
        query_failed = true;  // no emulator answers: never ask again
        return false;
      }
    }
  }
}

void AppendUtf8(std::string& text, char16_t code) {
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

// DOS colour numbers are in RGB bit order, ANSI's the other way round.
std::string SgrFor(int attribute) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int foreground = attribute & 15;
  int background = (attribute >> 4) & 7;
  return "\x1b[0;" + std::to_string((foreground < 8 ? 30 : 90) + kAnsi[foreground & 7]) + ";" +
         std::to_string(40 + kAnsi[background]) + ((attribute & 128) != 0 ? ";5m" : "m");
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

// One key from the front of keys; "" when there is none or it is still incomplete.
std::string DecodeKey();

}  // namespace

TerminalSession::TerminalSession() { StartConsole(); }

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
    rows = size.ws_row > 255 ? 255 : size.ws_row;
    columns = size.ws_col > 255 ? 255 : size.ws_col;
  }
  if (rows < 2) {
    rows = 2;
  }
  screen_rows = rows;
  screen_columns = columns;
}

bool EnterTerminal(bool screen, bool keyboard, int& row, int& column) {
  OpenTerminalFd();
  if (terminal_fd < 0) {
    return false;
  }
  if (!have_saved) {
    if (tcgetattr(terminal_fd, &saved_modes) != 0) {
      return false;
    }
    have_saved = true;
  }
  InstallHandlers();
  struct termios raw = saved_modes;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW keeps keys typed ahead: the warning's key may come before its prompt.
  tcsetattr(terminal_fd, TCSANOW, &raw);
  entered = 1;
  (void)keyboard;
  known_row = 0;
  known_column = 0;
  known_attribute = -1;
  if (!screen) {
    return false;
  }
  std::string enter = "\x1b" "7\x1b[?7l\x1b[1;" + std::to_string(screen_rows - 1) + "r\x1b" "8";
  WriteFd(terminal_fd, enter.data(), enter.size());
  screen_entered = 1;
  if (!QueryCursor(row, column)) {
    return false;
  }
  if (row < 1) {
    row = 1;
  }
  if (row > screen_rows) {
    row = screen_rows;
  }
  if (column < 1) {
    column = 1;
  }
  if (column > screen_columns) {
    column = screen_columns;
  }
  return true;
}

void LeaveTerminal() {
  if (entered == 0) {
    return;
  }
  entered = 0;
  if (screen_entered != 0) {
    screen_entered = 0;
    WriteFd(terminal_fd, kLeaveSequence, sizeof kLeaveSequence - 1);
  }
  if (have_saved) {
    tcsetattr(terminal_fd, TCSANOW, &saved_modes);
  }
}

void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute) {
  MoveTo(row, column);
  SetAttribute(attribute);
  AppendUtf8(out, kCodePage437[byte]);
  // Autowrap is off: after the last column the cursor stays there.
  known_column = column < screen_columns ? column + 1 : screen_columns;
}

void TerminalScrollOutputArea() {
  // The new row takes the current background without blink: terminals fill it with the pen.
  SetAttribute(known_attribute < 0 ? 7 : (known_attribute & 0x70) | 7);
  MoveTo(screen_rows - 1, 1);
  out += "\n";
  known_row = screen_rows - 1;
  known_column = 1;
}

void TerminalFinish(int row, int column) {
  MoveTo(row, column);
  if (out.empty() || terminal_fd < 0) {
    out.clear();
    return;
  }
  // A signal must never land in the middle of a sequence.
  sigset_t block;
  sigset_t old;
  sigemptyset(&block);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    sigaddset(&block, signal_number);
  }
  sigprocmask(SIG_BLOCK, &block, &old);
  WriteFd(STDOUT_FILENO, out.data(), out.size());
  sigprocmask(SIG_SETMASK, &old, nullptr);
  out.clear();
}

std::string TerminalPollKey() {
  if (terminal_fd < 0) {
    return {};
  }
  while (ReadInput(STDIN_FILENO, 0)) {
  }
  std::string key = DecodeKey();
  if (key.empty() && !keys.empty() && keys.front() == '\x1b') {
    // The rest of a sequence may still be on its way.
    int64_t deadline = NowMs() + kSequenceWaitMs;
    while (key.empty() && !keys.empty()) {
      int64_t left = deadline - NowMs();
      if (left <= 0 || !ReadInput(STDIN_FILENO, static_cast<int>(left))) {
        break;
      }
      key = DecodeKey();
    }
    if (key.empty() && !keys.empty()) {
      if (keys.size() == 1) {
        keys.clear();
        return std::string(1, '\x1b');
      }
      keys.clear();  // an incomplete sequence is dropped
    }
  }
  return key;
}

void TerminalWaitForInput() {
  if (!keys.empty()) {
    return;
  }
  ReadInput(STDIN_FILENO, -1);
}

void TerminalDiscardKeys() {
  if (terminal_fd >= 0) {
    tcflush(STDIN_FILENO, TCIFLUSH);
  }
  keys.clear();
}

namespace {

struct SequenceKey {
  const char* sequence;  // after ESC
  uint8_t scan_code;
};

constexpr SequenceKey kSequenceKeys[] = {
    {"OP", 59},   {"OQ", 60},   {"OR", 61},   {"OS", 62},   {"[11~", 59}, {"[12~", 60},
    {"[13~", 61}, {"[14~", 62}, {"[[A", 59},  {"[[B", 60},  {"[[C", 61},  {"[[D", 62},
    {"[[E", 63},  {"[15~", 63}, {"[17~", 64}, {"[18~", 65}, {"[19~", 66}, {"[20~", 67},
    {"[21~", 68}, {"[23~", 133}, {"[24~", 134}, {"[A", 72},  {"[B", 80},   {"[C", 77},
    {"[D", 75},   {"OA", 72},   {"OB", 80},   {"OC", 77},   {"OD", 75},   {"[H", 71},
    {"OH", 71},   {"[1~", 71},  {"[7~", 71},  {"[F", 79},   {"OF", 79},   {"[4~", 79},
    {"[8~", 79},  {"[5~", 73},  {"[6~", 81},  {"[2~", 82},  {"[3~", 83},
};

std::string DecodeKey() {
  while (!keys.empty()) {
    auto byte = static_cast<uint8_t>(keys.front());
    if (byte != 0x1b) {
      keys.erase(0, 1);
      if (byte == 0x7f) {
        return std::string(1, '\x08');  // terminals send DEL for Backspace
      }
      if (byte < 0x80) {
        return std::string(1, static_cast<char>(byte));
      }
      continue;  // UTF-8 input is left to later
    }
    if (keys.size() == 1) {
      return {};
    }
    for (const SequenceKey& entry : kSequenceKeys) {
      size_t length = std::strlen(entry.sequence);
      if (keys.compare(1, length, entry.sequence) == 0) {
        keys.erase(0, 1 + length);
        return std::string{'\0', static_cast<char>(entry.scan_code)};
      }
    }
    // Unknown or still incomplete: a CSI or SS3 sequence runs to its final byte.
    if (keys[1] == '[' || keys[1] == 'O') {
      size_t end = 2;
      while (end < keys.size() && (keys[end] < 0x40 || keys[end] > 0x7e)) {
        ++end;
      }
      if (end >= keys.size()) {
        return {};
      }
      keys.erase(0, end + 1);
      continue;
    }
    keys.erase(0, 1);
    return std::string(1, '\x1b');
  }
  return {};
}

}  // namespace

}  // namespace qv
