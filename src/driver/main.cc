#include "driver/run.h"
#include "platform/command_tail.h"
#include "platform/failure.h"
#include "platform/failure_report.h"
#include "platform/files.h"
#include "platform/standard_streams.h"
#include "platform/terminal_session.h"

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();   // before anything opens a file
  qv::TerminalSession terminal;  // gives the terminal back on every way out
  try {
    qv::Run(qv::CommandTailFrom(argc, argv), qv::CommandTailFrom(argc, argv, true));
  } catch (const qv::RunFailure& failure) {
    qv::FailureReport(failure);
  }
  qv::CloseAllFiles();
  return 0;  // the run ends with status 0 in every case
}
