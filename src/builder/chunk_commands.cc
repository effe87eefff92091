#include "builder/chunk_commands.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "host/names.h"
#include "host/processes.h"
#include "host/work_files.h"
#include "shell/interpreter.h"

namespace qv {

InterpreterCommands::InterpreterCommands(const ArchiveSource& source) {
  if (ComspecIsSet()) {
    return;
  }
  // Without its own directory the interpreter takes programs from PATH alone, and none of them
  // is the project's archiver.
  Result<std::string> helpers = HelperDirectory();
  KnownArchive known;
  known.host_path = source.host_path;
  known.folder = source.folder;
  known.file = &source.file;
  known.identity = source.identity;
  known.directory = &source.directory;
  known.work_copy = kTempArchive;
  if (helpers) {
    known.archiver = JoinPath(*helpers, "pkzip");
  }
  // What a command would show goes on the screen as if it had written it there.
  // A program it runs is a command of the run, as RunCommand runs it.
  InterpreterHooks hooks{
      [](std::string_view text) { WriteReportText(text); },
      [](const std::string& path, const std::vector<std::string>& words, int in_fd, int out_fd) {
        return SpawnAndWait(path, words,
                            {.in_fd = in_fd, .out_fd = out_fd, .hand_over_terminal = true});
      }};
  inside_ = std::make_unique<Interpreter>(
      std::move(hooks), helpers ? std::optional<std::string>(*helpers) : std::nullopt,
      std::move(known));
}

InterpreterCommands::~InterpreterCommands() = default;

void InterpreterCommands::Run(std::string_view line, CallSite where) {
  if (!inside_) {
    RunCommand(line, where);
    return;
  }
  FlushConsole();  // what the run said so far comes before what the command does
  inside_->CarryOut(line);
}

void InterpreterCommands::PlanChunk(const std::vector<size_t>& entries) {
  if (inside_) {
    inside_->one_pass()->Plan(PlatformName(kListFile).HostPath(), entries);
  }
}

bool InterpreterCommands::CopyWaits() const { return inside_ && inside_->one_pass()->Waiting(); }

Result<std::optional<WrittenCopy>> InterpreterCommands::FinishCopy() {
  if (!inside_) {
    return std::optional<WrittenCopy>();
  }
  OnePassChunk& one_pass = *inside_->one_pass();
  std::optional<WrittenCopy> written = one_pass.TakeWritten();
  QV_TRY_DONE(one_pass.MakeWhole());
  return written;
}

}  // namespace qv
