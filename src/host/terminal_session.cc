#include "host/terminal_session.h"

#include <cstdlib>

#include "console/console.h"
#include "console/renderer.h"
#include "console/terminal.h"
#include "host/interrupt_cleanup.h"

namespace qv {

TerminalSession::TerminalSession() {
  // Before the console starts: a run must end through the handlers from the first moment,
  // with or without a terminal.
  InstallInterruptHandlers();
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
