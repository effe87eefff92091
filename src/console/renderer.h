#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The renderer: turns the console model's events into the bytes that make a terminal show the
// same cells. It remembers what the terminal is known to show, so that it sends only what
// changed, and sends at most once a frame. Positions are 1-based.

// Starts rendering for a screen of rows x columns. Without colour every cell goes out in the
// terminal's default colours, without blink; the layout stays.
void StartRenderer(int rows, int columns, bool colour);

// A cell now holds a byte (shown as its code page 437 glyph) in an attribute: bits 0-3 the
// foreground, 4-6 the background, 7 blink.
void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute);

// The output area (all rows but the last) moved up by one row, the new row blank in
// blank_attribute.
void TerminalScrollOutputArea(uint8_t blank_attribute);

// A console operation ended with the cursor shown at a cell.
void TerminalFinish(int row, int column);

// Sends what the renderer holds back.
void TerminalFlush();

// The terminal was someone else's meanwhile (a command, a stop): its cursor and colours are no
// longer known.
void TerminalForgetShown();

// Test seam: while alive, the renderer writes into a string instead of the terminal, for a
// screen of rows x columns; the string starts with the bytes that take a terminal over.
class ScopedTerminalCapture {
 public:
  ScopedTerminalCapture(int rows, int columns, bool colour = true);
  ~ScopedTerminalCapture();
  ScopedTerminalCapture(const ScopedTerminalCapture&) = delete;
  ScopedTerminalCapture& operator=(const ScopedTerminalCapture&) = delete;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace qv
