#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"
#include "builder/archive_source.h"
#include "shell/interpreter.h"

namespace qv {

// How a chunk's command lines are carried out. With COMSPEC set, each goes to that interpreter,
// a program of its own, as RunCommand runs it. Without it, the project's own interpreter runs
// the same commands inside this program: it knows the archive, so the copy of the archive waits
// for the archiver's run on it, which writes the chunk straight from the archive, and no line
// costs a process.
class ChunkCommands {
 public:
  explicit ChunkCommands(const ArchiveSource& source);
  ~ChunkCommands();
  ChunkCommands(const ChunkCommands&) = delete;
  ChunkCommands& operator=(const ChunkCommands&) = delete;

  // Carries out one line, of any length, and returns when it has ended; its status is never
  // read. An interpreter that cannot be started: "Illegal function call".
  void Run(std::string_view line, CallSite where = CallSite::Here());
  // The chunk's entries (archive directory indices), which the list file just written names:
  // the archiver inside this program then takes them from here instead of reading it back.
  void PlanChunk(const std::vector<size_t>& entries);
  // The copy that the archiver inside this program wrote from the plan on the last line, read
  // back as it was written, if it did; once.
  std::optional<WrittenCopy> TakeWrittenCopy();
  // Whether a copy of the archive is still waiting to be made.
  bool HasPendingCopy() const;
  // Makes a waiting copy whole; Error says why it could not be.
  Result<Done> Settle();

 private:
  std::unique_ptr<Interpreter> inside_;  // null: through COMSPEC
};

}  // namespace qv
