#include "base/failure.h"
#include "base/outcome.h"
#include "console/failure_report.h"
#include "console/terminal_session.h"
#include "driver/run.h"
#include "driver/usage.h"
#include "host/arguments.h"
#include "host/files.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();  // before anything opens a file
  const qv::RunArguments line = qv::ReadArguments(argc, argv);
  // A line for scripts, $(quorvel --version): the terminal is neither taken nor asked.
  if (line.options.version && line.options.not_understood.empty()) {
    return qv::ExitStatus(qv::ShowVersion() ? qv::Outcome::kDone : qv::Outcome::kStopped);
  }
  qv::TerminalSession terminal;  // gives the terminal back on every way out
  qv::Outcome outcome = qv::Outcome::kDone;
  try {
    outcome = qv::Run(line);
  } catch (const qv::RunFailure& failure) {
    outcome = qv::FailureReport(failure);
  }
  qv::CloseAllFiles();
  return qv::ExitStatus(outcome);  // one status per outcome, as the manual's table gives them
}
