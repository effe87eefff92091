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

ChunkCommands::ChunkCommands(const ArchiveSource& source) {
  if (ComspecIsSet()) {
    return;
  }
  // Without its own directory the interpreter takes programs from PATH alone, and none of them
  // is the project's archiver.
  Result<std::string> helpers = HelperDirectory();
  KnownArchive known;
  known.host_path = source.host_path;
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

ChunkCommands::~ChunkCommands() = default;

void ChunkCommands::Run(std::string_view line, CallSite where) {
  if (!inside_) {
    RunCommand(line, where);
    return;
  }
  FlushConsole();  // what the run said so far comes before what the command does
  inside_->CarryOut(line);
}

void ChunkCommands::PlanChunk(const std::vector<size_t>& entries) {
  if (inside_) {
    inside_->PlanChunk(PlatformName(kListFile).HostPath(), entries);
  }
}

std::optional<WrittenCopy> ChunkCommands::TakeWrittenCopy() {
  return inside_ ? inside_->TakeWrittenCopy() : std::nullopt;
}

bool ChunkCommands::HasPendingCopy() const { return inside_ && inside_->HasPendingCopy(); }

Result<Done> ChunkCommands::Settle() { return inside_ ? inside_->Settle() : Result<Done>(Done{}); }

}  // namespace qv
