#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/archive_source.h"
#include "builder/chunk_commands.h"

namespace qv::test {

// Where the fake goes wrong, once, at the chunk it is told.
enum class FakeFault {
  kNone,
  kInterpreterMissing,  // the copy line cannot be started: RunFailure
  kCopyFails,           // no copy is made; "Access denied" goes to the null file
  kArchiverFails,       // the copy is left whole; "error: ..." goes to the null file
  kArchiverMissing,     // the copy is left whole; the interpreter finds no archiver to run
  kArchiverDropsEntry,  // the chunk lacks the last entry its list file names
  kArchiverKeepsExtra,  // the chunk holds an entry of another chunk too
  kArchiverLosesCopy,   // the archiver removes the copy instead of trimming it
  kChunkNameTaken,      // a file takes the chunk's name just before the rename
  kArchiveGrows,        // bytes are added to the archive while it is copied
  kWaitingCopyFails,    // with the copy waiting: it cannot be made whole
};

// How the fake carries out a run's lines.
struct FakeSetup {
  // The copy is made by the archiver's line, straight from the archive and read back as it is
  // written, as the interpreter inside the program does; else the copy line makes it whole,
  // and the archiver's line trims what the list file does not name.
  bool copy_waits = false;
  FakeFault fault = FakeFault::kNone;  // goes wrong once,
  int32_t chunk = 1;                   // at this chunk
};

// Carries out a chunk's lines in the current directory as the interpreter and the project's
// archiver would ("if exist", "copy", "pkzip -d" reading the list file), in milliseconds and
// without a process; a fault makes one step go wrong. Every line run is kept, in order.
class FakeChunkCommands final : public ChunkCommands {
 public:
  explicit FakeChunkCommands(const ArchiveSource& source, FakeSetup setup = {});

  void Run(std::string_view line, CallSite where) override;
  void PlanChunk(const std::vector<size_t>& entries) override;
  bool CopyWaits() const override { return waiting_; }
  Result<std::optional<WrittenCopy>> FinishCopy() override;

  const std::vector<std::string>& lines() const { return lines_; }
  // The list file each archiver's line read, whole.
  const std::vector<std::string>& lists() const { return lists_; }

 private:
  bool Faulty(FakeFault fault) const { return fault_ == fault && chunk_ == fault_chunk_; }
  void Copy();
  void Archiver();

  const ArchiveSource& source_;
  bool copy_waits_;
  FakeFault fault_;
  int32_t fault_chunk_;
  int32_t chunk_ = 0;       // counted by PlanChunk
  std::string chunk_name_;  // as the line that deletes it names it
  bool waiting_ = false;
  std::vector<size_t> planned_;
  std::optional<WrittenCopy> written_;  // the waiting copy, written from the plan
  std::string null_file_;
  std::vector<std::string> lines_;
  std::vector<std::string> lists_;
};

}  // namespace qv::test
