#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/failure.h"

namespace qv {

class ScopedTerminalCapture;

// A pair of colours: foreground 0-31 (16-31 blink), background 0-15.
struct TextColor {
  int32_t foreground;
  int32_t background;
};

// The pairs the program writes in.
inline constexpr TextColor kNormalColor = {7, 0};      // grey: all other text
inline constexpr TextColor kHighlightColor = {14, 0};  // yellow: names, figures, the title
inline constexpr TextColor kLargerColor = {29, 0};     // blinking light magenta: LARGER
inline constexpr TextColor kWarningColor = {31, 0};    // blinking bright white: WARNING

// Decides once whether output goes to the screen and input comes from the keyboard, and takes
// the screen's size and cursor. A terminal on standard output is the screen only while the
// program is in its foreground and TERM names a terminal that can move its cursor. Later calls
// do nothing. TerminalSession calls it.
void StartConsole();

// Switches off the function-key label line; it is already off, so nothing shows.
void HideKeyLabels();

// Writes text at the cursor in the current colours after LineFitRule, then a line end when
// line_end is set. On the screen, bytes below 32 and above 126 show as their code page 437
// glyphs; redirected output receives the bytes unchanged and CR LF for a line end.
void WriteText(std::string_view text, bool line_end = false);

// Writes the console number format of value with its trailing blank, as WriteText does.
void WriteNumber(int64_t value, bool line_end = false);

// The console number format without the trailing blank: a blank or "-", then the digits.
std::string NumberText(int64_t value);

// Colours for text written from now on: foreground 0-31 (16-31 blink), background 0-15.
// Out of range: "Illegal function call".
void SetTextColor(int32_t foreground, int32_t background, CallSite where = CallSite::Here());

// WriteText in color; then the colours are kNormalColor again.
void WriteInColor(TextColor color, std::string_view text, bool line_end = false);

// WriteText and WriteNumber in kHighlightColor; then the colours are kNormalColor again.
void WriteHighlighted(std::string_view text, bool line_end = false);
void WriteHighlightedNumber(int64_t value, bool line_end = false);

// The 1-based row of the next character; a pending wrap is carried out first.
int16_t CursorRow();

// Puts the cursor at a 1-based cell of the output area (or the last row, while the key labels
// are off). Out of range: "Illegal function call".
void MoveCursor(int32_t row, int32_t column, CallSite where = CallSite::Here());

// Returns at once: "" when no key waits, one character for an ordinary key, NUL and the scan
// code for an extended key. With redirected input, the next byte; nullopt at its end.
std::optional<std::string> PollKey();

// Blocks, without spinning, until PollKey has something to return.
void WaitForKey();

// Throws away keys typed ahead.
void DiscardKeys();

// Writes text as the failure report does: no LineFitRule; "\r\n" pairs are line ends.
void WriteReportText(std::string_view text);

// True when output goes to the screen; true when input comes from the keyboard.
bool OutputIsScreen();
bool InputIsKeyboard();

// Sends whatever the console holds back to standard output.
void FlushConsole();

// The screen was used by someone else (a command, a stop): forget what it is known to show
// and take the cursor from it again, with a line end first when it sits on the last row.
void RetakeScreen();

// Test seam: while alive, the console writes redirected output into a string, starting at
// column 1 in kNormalColor, and reads keys from the given text (its end ends the input).
class ScopedConsoleCapture {
 public:
  explicit ScopedConsoleCapture(std::string keys = {});
  ~ScopedConsoleCapture();
  ScopedConsoleCapture(const ScopedConsoleCapture&) = delete;
  ScopedConsoleCapture& operator=(const ScopedConsoleCapture&) = delete;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string keys_;
};

// One cell of the screen as the console holds it: a code page 437 byte and its attribute.
struct ScreenCell {
  uint8_t byte;
  uint8_t attribute;
};

// Test seam: while alive, the console is a blank screen of rows x columns whose cursor the
// terminal reported at (row, column), 1-based; row 0 stands for no answer. The renderer's
// bytes go into a string, and keys come from the given text as with ScopedConsoleCapture.
class ScopedScreenCapture {
 public:
  ScopedScreenCapture(int rows, int columns, int row, int column, std::string keys = {});
  ~ScopedScreenCapture();
  ScopedScreenCapture(const ScopedScreenCapture&) = delete;
  ScopedScreenCapture& operator=(const ScopedScreenCapture&) = delete;
  // What the renderer sent so far, starting with the bytes that take the terminal over.
  const std::string& bytes() const;
  // The model's cell at a 1-based position; never written cells are blanks in kNormalColor.
  ScreenCell Cell(int row, int column) const;
  // The model's cursor; column is width + 1 while a wrap is pending.
  int Row() const;
  int Column() const;

 private:
  std::string keys_;
  std::unique_ptr<ScopedTerminalCapture> terminal_;
};

}  // namespace qv
