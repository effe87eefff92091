#include "console/terminal_session.h"

#include <cstdlib>

#include "console/console.h"
#include "console/renderer.h"
#include "console/terminal.h"
#include "host/interrupt_cleanup.h"
#include "host/processes.h"

namespace qv {
namespace {

// A program run for the run gets the terminal as it was found, the screen's text sent first.
void GiveTerminal() {
  FlushConsole();
  LeaveTerminal();
}

}  // namespace

TerminalSession::TerminalSession() {
  // Before the console starts: a run must end through the handlers from the first moment,
  // with or without a terminal.
  InstallTerminalHandlers();
  InstallInterruptHandlers(LeaveTerminal);
  SetTerminalHandOver({.give = GiveTerminal, .take_back = RetakeScreen});
  // Registered after the handlers' own: at exit the last batch goes out before the terminal
  // is given back.
  std::atexit(TerminalFlush);
  StartConsole();
}

TerminalSession::~TerminalSession() {
  FlushConsole();
  LeaveTerminal();
}

}  // namespace qv
