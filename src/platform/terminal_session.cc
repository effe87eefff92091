#include "platform/terminal_session.h"

#include <cstdlib>

#include "platform/console.h"
#include "platform/renderer.h"
#include "platform/terminal.h"

namespace qv {

TerminalSession::TerminalSession() {
  // Before the console starts: a run must end through the handlers from the first moment,
  // with or without a terminal.
  InstallTerminalHandlers();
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
