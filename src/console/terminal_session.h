#pragma once

namespace qv {

// Owns the console and the terminal for the run: installs the handlers that give the terminal
// back, then starts the console, which takes the terminal over when output or input is one.
// On the way out it sends what the console holds and gives the terminal back as it was found;
// the handlers do the same on every other way out, signals included. Every signal that ends
// the run ends it from the first moment, as InstallInterruptHandlers says.
class TerminalSession {
 public:
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
};

}  // namespace qv
