#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The terminal itself: taking it over and giving it back as it was found, its modes, the
// question for the cursor, the handlers that give it back at exit and on a stop, the
// foreground check and the keys. It knows nothing of the console above it.

// Installs the handlers that give the terminal back at exit and on a stop (SIGTSTP), and take
// it again on the continue; later calls do nothing. The signals that end the program have the
// interrupt clean-up's handler (InstallInterruptHandlers), which gives the terminal back too;
// they are held off while a sequence is half written (LeavingSignals).
void InstallTerminalHandlers();

// The screen's size as the terminal on standard output reports it, clamped to 2-255 rows and
// 1-255 columns; 80 x 25 when it reports none.
void TerminalSize(int& rows, int& columns);

// The bytes that set a screen of rows up for the console: autowrap off and, from 3 rows on,
// the scroll region above the last row; the cursor stays where it was.
std::string ScreenSetupSequence(int rows);

// False when TERM is unset, empty or "dumb": such a terminal has no cursor addressing, so it
// gets plain text, as redirected output does.
bool TerminalMovesCursor();

// False when NO_COLOR is set to anything but "": the screen then keeps the terminal's own
// colours.
bool TerminalShowsColour();

// Takes the terminal over: keys unbuffered and unechoed; for a screen of screen_rows rows (0:
// none, only the keyboard) also ScreenSetupSequence, then asks for the cursor (1-based, as the
// terminal answers). False when there is no screen or no answer came in time; after one
// unanswered question it never asks again. In the terminal's background it does nothing and
// returns false. Installs the terminal's own handlers (InstallTerminalHandlers).
bool EnterTerminal(int screen_rows, int& row, int& column);

// False while this program runs in the background of the terminal on its standard input or
// output, another process group in the terminal's foreground: then it changes no modes, asks
// nothing and reads no keys, which would stop it. True without a terminal.
bool TerminalInForeground();

// Whether EnterTerminal found a terminal to take over.
bool TerminalIsOpen();

// Gives the terminal back as it was found: full-screen scroll region, autowrap on, colours
// reset, input modes as saved. The cursor and the text on the screen stay. A second call does
// nothing; safe in a signal handler.
void LeaveTerminal();

// Writes bytes to standard output in one piece, with the signals that give the terminal back
// held off, so that none lands in the middle of a sequence. Write errors are dropped: a
// terminal that hung up has nowhere else to show anything.
void WriteToTerminal(std::string_view bytes);

// True once after the program was stopped and continued: the terminal is taken again, but
// its cursor may have moved meanwhile.
bool TerminalWasContinued();

// True once after the terminal changed its size: it may have dropped the scroll region and
// moved the cursor.
bool TerminalWasResized();

// The next key without waiting: "" when none is there, else one character, or NUL and a
// scan code for a key that gives no character. nullopt once the keyboard has gone (hang-up),
// and while the program is in the terminal's background.
std::optional<std::string> TerminalPollKey();

// Blocks, without spinning, until the keyboard has input or has gone.
void TerminalWaitForInput();

// Throws away keys typed ahead.
void TerminalDiscardKeys();

}  // namespace qv
