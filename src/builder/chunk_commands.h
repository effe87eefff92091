#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"
#include "builder/archive_source.h"
#include "shell/interpreter.h"

namespace qv {

// How a chunk's command lines are carried out, one chunk at a time: PlanChunk, then the lines,
// then FinishCopy. The builder checks what the lines leave on the disk; this only runs them.
class ChunkCommands {
 public:
  ChunkCommands() = default;
  virtual ~ChunkCommands() = default;
  ChunkCommands(const ChunkCommands&) = delete;
  ChunkCommands& operator=(const ChunkCommands&) = delete;

  // Carries out one line, of any length, and returns when it has ended; its status is never
  // read. An interpreter that cannot be started throws RunFailure ("Illegal function call").
  virtual void Run(std::string_view line, CallSite where) = 0;
  // The chunk's entries (archive directory indices), which the list file just written names.
  virtual void PlanChunk(const std::vector<size_t>& entries) = 0;
  // Whether the copy of the archive the last copy line asked for is still to be made: then it
  // cannot be looked at before the archiver's line.
  virtual bool CopyWaits() const = 0;
  // After the chunk's last line: makes a copy still waiting whole (Error says why it could not
  // be), and hands over the copy the archiver wrote from the plan and read back, if it did.
  virtual Result<std::optional<WrittenCopy>> FinishCopy() = 0;
};

// The commands as the run carries them out. With COMSPEC set, each line goes to that
// interpreter, a program of its own, as RunCommand runs it. Without it, the project's own
// interpreter runs the same commands inside this program: it knows the archive, so the copy of
// the archive waits for the archiver's run on it, which writes the chunk straight from the
// archive, and no line costs a process.
class InterpreterCommands final : public ChunkCommands {
 public:
  explicit InterpreterCommands(const ArchiveSource& source);
  ~InterpreterCommands() override;

  void Run(std::string_view line, CallSite where) override;
  void PlanChunk(const std::vector<size_t>& entries) override;
  bool CopyWaits() const override;
  Result<std::optional<WrittenCopy>> FinishCopy() override;

 private:
  std::unique_ptr<Interpreter> inside_;  // null: through COMSPEC
};

}  // namespace qv
