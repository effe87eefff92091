#include "base/failure.h"
#include "base/outcome.h"
#include "console/failure_report.h"
#include "console/terminal_session.h"
#include "driver/run.h"
#include "host/arguments.h"
#include "host/files.h"
#include "host/standard_streams.h"

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();   // before anything opens a file
  qv::TerminalSession terminal;  // gives the terminal back on every way out
  qv::Outcome outcome = qv::Outcome::kDone;
  try {
    outcome = qv::Run(qv::CommandTailFrom(argc, argv),
                      qv::CommandTailFrom(argc, argv, qv::TailLetters::kAsTyped));
  } catch (const qv::RunFailure& failure) {
    outcome = qv::FailureReport(failure);
  }
  qv::CloseAllFiles();
  return qv::ExitStatus(outcome);  // one status per outcome, as the manual's table gives them
}
