#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// Owns the terminal for the run: starts the console, takes the terminal over when output or
// input is one, and gives it back as it was found on every way out (also from signals).
// SIGINT, SIGTERM, SIGHUP and SIGPIPE (even one ignored at start) end the run from the first
// moment: the running command is ended, the files registered with RemoveWhenInterrupted go,
// the terminal is given back, and the run ends as the signal asks.
class TerminalSession {
 public:
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
};

// The screen's size as the terminal on standard output reports it, clamped to 2-255 rows and
// 1-255 columns; 80 x 25 when it reports none.
void TerminalSize(int& rows, int& columns);

// Takes the terminal over: keys unbuffered and unechoed; with screen set also the scroll
// region above the last row and autowrap off, then asks for the cursor (1-based). False when
// there is no screen or no answer came in time; after one unanswered question it never asks
// again. In the terminal's background it does nothing and returns false. Installs the exit
// and signal handlers that give the terminal back.
bool EnterTerminal(bool screen, bool keyboard, int& row, int& column);

// False while this program runs in the background of the terminal on its standard input or
// output, another process group in the terminal's foreground: then it changes no modes, asks
// nothing and reads no keys, which would stop it. True without a terminal.
bool TerminalInForeground();

// Gives the terminal back as it was found: full-screen scroll region, autowrap on, colours
// reset, input modes as saved. The cursor and the text on the screen stay. A second call does
// nothing; safe in a signal handler.
void LeaveTerminal();

// Renderer events from the console model, positions 1-based: a cell now holds a byte in an
// attribute; the output area moved up by one row, the new row blank in blank_attribute; an
// operation ended with the cursor shown at a cell.
void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute);
void TerminalScrollOutputArea(uint8_t blank_attribute);
void TerminalFinish(int row, int column);

// Sends what the renderer holds back; operations are sent together at most once a frame.
void TerminalFlush();

// True once after the program was stopped and continued: the terminal is taken again, but
// its cursor may have moved meanwhile.
bool TerminalWasContinued();

// The next key without waiting: "" when none is there, else one character, or NUL and a
// scan code for a key that gives no character. nullopt once the keyboard has gone (hang-up),
// and while the program is in the terminal's background.
std::optional<std::string> TerminalPollKey();

// Blocks, without spinning, until the keyboard has input or has gone.
void TerminalWaitForInput();

// Throws away keys typed ahead.
void TerminalDiscardKeys();

// Test seam: while alive, the renderer writes into a string instead of the terminal, for a
// screen of rows x columns; the string starts with the bytes that take a terminal over.
class ScopedTerminalCapture {
 public:
  ScopedTerminalCapture(int rows, int columns);
  ~ScopedTerminalCapture();
  ScopedTerminalCapture(const ScopedTerminalCapture&) = delete;
  ScopedTerminalCapture& operator=(const ScopedTerminalCapture&) = delete;
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

}  // namespace qv
