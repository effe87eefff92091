#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/write_all.h"
#include "console/renderer.h"
#include "console/terminal.h"

namespace qv {
namespace {

constexpr int kRedirectedWidth = 80;
constexpr int kRedirectedRows = 25;
constexpr size_t kFlushAt = 8192;

constexpr uint8_t AttributeOf(TextColor color) {
  return static_cast<uint8_t>((color.background & 7) * 16 + (color.foreground & 15) +
                              ((color.foreground & 16) != 0 ? 128 : 0));
}
constexpr uint8_t kNormalAttribute = AttributeOf(kNormalColor);

struct Console {
  bool started = false;
  bool screen = false;    // output goes to the terminal's cells
  bool keyboard = false;  // input comes from the terminal's keys
  int width = kRedirectedWidth;
  int rows = kRedirectedRows;
  int row = 1;
  int column = 1;  // width + 1 is the pending wrap
  uint8_t attribute = kNormalAttribute;
  std::vector<ScreenCell> grid;  // rows x width, row by row; the single truth for the screen
  int out_column = 1;            // stands in for the cursor column when output is redirected
  std::string pending;           // redirected bytes not yet written
  std::string* capture = nullptr;
  std::string* capture_keys = nullptr;
};

Console console;

// Nowhere left to write to is no failure: the run goes on as DOS would.
void WriteAll(const std::string& bytes) { (void)qv::WriteAll(STDOUT_FILENO, bytes); }

void SendRedirected(char byte) {
  if (console.capture != nullptr) {
    console.capture->push_back(byte);
    return;
  }
  console.pending.push_back(byte);
  if (console.pending.size() >= kFlushAt) {
    WriteAll(console.pending);
    console.pending.clear();
  }
}

ScreenCell& CellAt(int row, int column) {
  return console.grid[static_cast<size_t>((row - 1) * console.width + column - 1)];
}

// Rows 1 to rows - 1 move up by one; the new row is blank in the current background.
void ScrollOutputArea() {
  auto blank = static_cast<uint8_t>((console.attribute & 0x70) | kNormalColor.foreground);
  auto width = static_cast<size_t>(console.width);
  auto last = static_cast<size_t>(console.rows - 1);
  std::copy(console.grid.begin() + static_cast<std::ptrdiff_t>(width),
            console.grid.begin() + static_cast<std::ptrdiff_t>(last * width), console.grid.begin());
  std::fill(console.grid.begin() + static_cast<std::ptrdiff_t>((last - 1) * width),
            console.grid.begin() + static_cast<std::ptrdiff_t>(last * width),
            ScreenCell{' ', blank});
  TerminalScrollOutputArea(blank);
}

// A line end on the screen: the output area moves up when the cursor is on its last row or
// on the label row below it; that row itself never scrolls.
void ScreenLineEnd() {
  if (console.row >= console.rows - 1) {
    ScrollOutputArea();
    console.row = console.rows - 1;
  } else {
    ++console.row;
  }
  console.column = 1;
}

void LineEnd() {
  if (console.screen) {
    ScreenLineEnd();
  } else {
    SendRedirected('\r');
    SendRedirected('\n');
    console.out_column = 1;
  }
}

void PutByte(uint8_t byte) {
  if (console.screen) {
    if (console.column > console.width) {
      ScreenLineEnd();
    }
    CellAt(console.row, console.column) = {byte, console.attribute};
    TerminalPutCell(console.row, console.column, byte, console.attribute);
    ++console.column;
    return;
  }
  SendRedirected(static_cast<char>(byte));
  if (byte == '\t') {
    console.out_column = ((console.out_column - 1) / 8 + 1) * 8 + 1;
  } else {
    ++console.out_column;
  }
}

// Takes the terminal over; true when it told where its cursor is, which then lies in the grid.
bool EnterAndAsk(int& row, int& column) {
  if (!EnterTerminal(console.screen ? console.rows : 0, row, column)) {
    return false;
  }
  row = std::clamp(row, 1, console.rows);
  column = std::clamp(column, 1, console.width);
  return true;
}

// Takes the cursor from the terminal after it was someone else's (a command, a stop): where
// it is now, with a line end first when it sits on the last row. Without an answer the
// model's cursor stands.
void TakeCursorBack() {
  int row = 0;
  int column = 0;
  bool answered = EnterAndAsk(row, column);
  if (console.screen) {
    TerminalForgetShown();
  }
  if (answered) {
    console.row = row;
    console.column = column;
  }
  if (console.screen && console.row >= console.rows) {
    ScreenLineEnd();
  }
}

// Every screen operation starts here: after a stop and continue the cursor may have moved.
void BeginOperation() {
  if (console.screen && console.capture_keys == nullptr && TerminalWasContinued()) {
    TakeCursorBack();
  }
}

void FinishOperation() {
  if (console.screen) {
    TerminalFinish(console.row, console.column > console.width ? console.width : console.column);
  }
}

// Before an item of `length` characters: when it does not fit in what is left of the row, it
// starts on the next one. At column 1 everything fits.
void LineFitRule(size_t length) {
  int column = console.screen ? console.column : console.out_column;
  if (column <= 1 || length == 0) {
    return;
  }
  int room = console.width + 1 - column;
  if (length >= 256 || static_cast<int>(length) > room) {
    LineEnd();
  }
}

// The screen at the start of the run: without an answer the cursor is taken to be at the
// start of the last row, the usual place after a command was typed; on the last row the
// output area first moves up, and the cursor with it.
void StartScreen(bool answered, int row, int column) {
  console.grid.assign(static_cast<size_t>(console.rows) * static_cast<size_t>(console.width),
                      ScreenCell{' ', kNormalAttribute});
  console.row = answered ? row : console.rows;
  console.column = answered ? column : 1;
  if (console.row >= console.rows) {
    ScrollOutputArea();
    console.row = console.rows - 1;
  }
  FinishOperation();
}

}  // namespace

void StartConsole() {
  if (console.started) {
    return;
  }
  console.started = true;
  if (console.capture != nullptr) {
    return;
  }
  // In the terminal's background the screen is not the program's to draw on, and a terminal
  // without cursor addressing cannot show one: output is plain text, as when redirected. The
  // keyboard works either way.
  console.screen = isatty(STDOUT_FILENO) == 1 && TerminalMovesCursor() && TerminalInForeground();
  console.keyboard = isatty(STDIN_FILENO) == 1;
  if (console.screen) {
    TerminalSize(console.rows, console.width);
    StartRenderer(console.rows, console.width, TerminalShowsColour());
  }
  int row = 0;
  int column = 0;
  bool answered = false;
  if (console.screen || console.keyboard) {
    answered = EnterAndAsk(row, column);
  }
  if (console.screen) {
    StartScreen(answered, row, column);
  }
}

void HideKeyLabels() {}

void WriteText(std::string_view text, bool line_end) {
  BeginOperation();
  LineFitRule(text.size());
  if (console.screen) {
    for (char c : text) {
      PutByte(static_cast<uint8_t>(c));
    }
  } else {
    // Redirected text goes out in one piece; only the column count looks at each byte.
    std::string& sink = console.capture != nullptr ? *console.capture : console.pending;
    sink.append(text);
    for (char c : text) {
      console.out_column =
          c == '\t' ? ((console.out_column - 1) / 8 + 1) * 8 + 1 : console.out_column + 1;
    }
    if (console.capture == nullptr && console.pending.size() >= kFlushAt) {
      WriteAll(console.pending);
      console.pending.clear();
    }
  }
  if (line_end) {
    LineEnd();
  }
  FinishOperation();
}

void WriteNumber(int64_t value, bool line_end) { WriteText(NumberText(value) + " ", line_end); }

std::string NumberText(int64_t value) {
  // The magnitude as unsigned, so the most negative value needs no special case.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char text[24];
  size_t at = sizeof text;
  do {
    text[--at] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  text[--at] = value < 0 ? '-' : ' ';
  return std::string(text + at, sizeof text - at);
}

void SetTextColor(int32_t foreground, int32_t background, CallSite where) {
  if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
    Fail("Illegal function call", where);
  }
  console.attribute = AttributeOf({foreground, background});
}

void WriteInColor(TextColor color, std::string_view text, bool line_end) {
  SetTextColor(color.foreground, color.background);
  WriteText(text, line_end);
  SetTextColor(kNormalColor.foreground, kNormalColor.background);
}

void WriteHighlighted(std::string_view text, bool line_end) {
  WriteInColor(kHighlightColor, text, line_end);
}

void WriteHighlightedNumber(int64_t value, bool line_end) {
  WriteInColor(kHighlightColor, NumberText(value) + " ", line_end);
}

int16_t CursorRow() {
  BeginOperation();
  if (console.screen && console.column > console.width) {
    ScreenLineEnd();
    FinishOperation();
  }
  return static_cast<int16_t>(console.row);
}

void MoveCursor(int32_t row, int32_t column, CallSite where) {
  // The label line is always off, so the last row is allowed too.
  if (row < 1 || row > console.rows || column < 1 || column > console.width) {
    Fail("Illegal function call", where);
  }
  BeginOperation();
  console.row = row;
  console.column = column;
  FinishOperation();
}

std::optional<std::string> PollKey() {
  if (console.capture_keys != nullptr) {
    if (console.capture_keys->empty()) {
      return std::nullopt;
    }
    std::string key(1, console.capture_keys->front());
    console.capture_keys->erase(0, 1);
    return key;
  }
  if (console.keyboard) {
    BeginOperation();
    FlushConsole();
    return TerminalPollKey();
  }
  FlushConsole();
  for (;;) {
    char byte = 0;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) {
      return std::string(1, byte);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return std::nullopt;  // end of the redirected input
  }
}

void WaitForKey() {
  FlushConsole();
  if (console.keyboard && console.capture_keys == nullptr) {
    TerminalWaitForInput();
  }
}

void DiscardKeys() {
  if (console.keyboard && console.capture_keys == nullptr) {
    TerminalDiscardKeys();
  }
}

void WriteReportText(std::string_view text) {
  BeginOperation();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      LineEnd();
      ++i;
    } else {
      PutByte(static_cast<uint8_t>(text[i]));
    }
  }
  FinishOperation();
  FlushConsole();
}

bool OutputIsScreen() { return console.screen; }
bool InputIsKeyboard() { return console.keyboard && console.capture_keys == nullptr; }

void FlushConsole() {
  if (console.screen) {
    TerminalFlush();
  }
  if (!console.pending.empty()) {
    WriteAll(console.pending);
    console.pending.clear();
  }
}

void RetakeScreen() {
  if (!console.screen && !console.keyboard) {
    return;
  }
  TakeCursorBack();
  FinishOperation();
}

ScopedConsoleCapture::ScopedConsoleCapture(std::string keys) : keys_(std::move(keys)) {
  console = Console{};
  console.started = true;
  console.capture = &text_;
  console.capture_keys = &keys_;
}

ScopedConsoleCapture::~ScopedConsoleCapture() { console = Console{}; }

ScopedScreenCapture::ScopedScreenCapture(int rows, int columns, int row, int column,
                                         std::string keys)
    : keys_(std::move(keys)), terminal_(std::make_unique<ScopedTerminalCapture>(rows, columns)) {
  console = Console{};
  console.started = true;
  console.screen = true;
  console.rows = rows;
  console.width = columns;
  console.capture_keys = &keys_;
  StartScreen(row != 0, row, column);
}

ScopedScreenCapture::~ScopedScreenCapture() { console = Console{}; }

const std::string& ScopedScreenCapture::bytes() const { return terminal_->bytes(); }
ScreenCell ScopedScreenCapture::Cell(int row, int column) const { return CellAt(row, column); }
int ScopedScreenCapture::Row() const { return console.row; }
int ScopedScreenCapture::Column() const { return console.column; }

}  // namespace qv
