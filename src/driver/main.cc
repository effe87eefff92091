#include "base/failure.h"
#include "driver/run.h"
#include "host/arguments.h"
#include "host/failure_report.h"
#include "host/files.h"
#include "host/standard_streams.h"
#include "host/terminal_session.h"

int main(int argc, char** argv) {
  qv::EnsureStandardStreams();   // before anything opens a file
  qv::TerminalSession terminal;  // gives the terminal back on every way out
  try {
    qv::Run(qv::CommandTailFrom(argc, argv),
            qv::CommandTailFrom(argc, argv, qv::TailLetters::kAsTyped));
  } catch (const qv::RunFailure& failure) {
    qv::FailureReport(failure);
  }
  qv::CloseAllFiles();
  return 0;  // the run ends with status 0 in every case
}
