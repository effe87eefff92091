#include "console/renderer.h"

#include <chrono>
#include <cstddef>
#include <string>

#include "console/code_page_437.h"
#include "console/terminal.h"

namespace qv {
namespace {

// The screen is sent at most once a frame, or when this much is held back: a progress line
// redrawn for every entry would otherwise cost a write per operation.
constexpr int64_t kFrameMs = 16;
constexpr size_t kSendAt = 4096;
// Stands for the terminal's own colours, which no attribute names.
constexpr int kDefaultColours = 256;

// What the terminal is known to show (0 or -1: unknown) and bytes not yet sent.
int screen_rows = 25;
int screen_columns = 80;
bool coloured = true;
int known_row = 0;
int known_column = 0;
int known_attribute = -1;
std::string out;
int64_t last_sent_ms = -kFrameMs;
std::string* capture = nullptr;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// DOS colour numbers are in RGB bit order, ANSI's the other way round. Bright foregrounds
// use 90-97, as bold changes the font in many terminals; every SGR starts from 0, so nothing
// the shell left (underline, bold) survives.
std::string SgrFor(int attribute) {
  if (attribute == kDefaultColours) {
    return "\x1b[0m";
  }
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
  if (!TerminalWasResized()) {
    return;
  }
  out += ScreenSetupSequence(screen_rows);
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
  int shown = coloured ? attribute : kDefaultColours;
  if (known_attribute == shown) {
    return;
  }
  out += SgrFor(shown);
  known_attribute = shown;
}

}  // namespace

void StartRenderer(int rows, int columns, bool colour) {
  screen_rows = rows;
  screen_columns = columns;
  coloured = colour;
  out.clear();
  Forget();
}

void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute) {
  TakeResize();
  MoveTo(row, column);
  SetAttribute(attribute);
  AppendGlyph(out, byte);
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
  if (!TerminalIsOpen()) {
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
  WriteToTerminal(out);
  out.clear();
  last_sent_ms = NowMs();
  // The next batch places its cursor and colours itself, so that it stands on its own even
  // when the terminal was someone else's in between.
  Forget();
}

void TerminalForgetShown() { Forget(); }

ScopedTerminalCapture::ScopedTerminalCapture(int rows, int columns, bool colour) {
  StartRenderer(rows, columns, colour);
  bytes_ = ScreenSetupSequence(rows);
  capture = &bytes_;
}

ScopedTerminalCapture::~ScopedTerminalCapture() {
  capture = nullptr;
  out.clear();
  Forget();
}

}  // namespace qv
