#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

// Owns the terminal for the run: starts the console, takes the terminal over when output or
// input is one, and gives it back as it was found on every way out (also from signals).
class TerminalSession {
 public:
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
};

// The screen's size as the terminal reports it; 80 x 25 when it reports none.
void TerminalSize(int& rows, int& columns);

// Takes the terminal over: with screen set, the scroll region above the last row and autowrap
// off, then asks for the cursor (false when no answer came in time); with keyboard set, keys
// unbuffered and unechoed.
bool EnterTerminal(bool screen, bool keyboard, int& row, int& column);

// Gives the terminal back as it was found. Safe to call twice and from a signal handler.
void LeaveTerminal();

// Renderer events from the console model: a cell now holds a byte in an attribute; the output
// area moved up by one row; an operation ended with the cursor at a cell (the bytes go out).
void TerminalPutCell(int row, int column, uint8_t byte, uint8_t attribute);
void TerminalScrollOutputArea();
void TerminalFinish(int row, int column);

// The next key from the keyboard without waiting: "" when none is there, else one character,
// or NUL and a scan code for a key that gives no character.
std::string TerminalPollKey();

// Blocks, without spinning, until the keyboard has input.
void TerminalWaitForInput();

// Throws away keys typed ahead.
void TerminalDiscardKeys();

}  // namespace qv
