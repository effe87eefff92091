#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "archiver/delete_entries.h"
#include "archiver/delete_request.h"
#include "base/result.h"
#include "host/host_file.h"
#include "host/names.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// A chunk the one-pass chunk wrote from the plan, reading it back as it went.
struct WrittenCopy {
  HostName host_path;       // where it was written
  HostFile file;            // still open on it, for reading
  ReadBackProof read_back;  // what reading it back showed
};

// One chunk written once, inside the main program, for the pair of lines every chunk runs:
// the copy of the archive to the work copy, and the archiver's run on that copy. The copy
// waits, empty. The archiver's run on it that keeps what the chunk's list file names (the
// plan's entries) writes those entries straight from the archive, reads each piece back from
// the copy and compares it with the archive's as it goes, and hands the copy over with what
// that showed, for the chunk's proof. The copy then holds the bytes that the copy and the
// archiver's run would have left, and the messages are the archiver's. Another run of the
// archiver on the waiting copy matches the names itself; anything else that needs the copy
// makes it whole first (MakeWhole).
class OnePassChunk {
 public:
  // archive: open for reading, of the size it had when directory was read (checked against
  // its local headers); both outlive this.
  OnePassChunk(const HostFile& archive, int64_t archive_size, const ArchiveDirectory& directory);
  ~OnePassChunk();
  OnePassChunk(const OnePassChunk&) = delete;
  OnePassChunk& operator=(const OnePassChunk&) = delete;

  // The chunk's entries (directory indices, any order), which the list file at list_path
  // names, as the main program wrote it from its plan.
  void Plan(HostName list_path, std::vector<size_t> kept);
  // The copy of the archive to dest: it waits, created empty with mode as a work file. Error
  // when it cannot be created.
  Result<Done> Wait(const HostName& dest, uint32_t mode);
  // Whether a copy waits, and where (only while one does).
  bool Waiting() const { return waiting_.has_value(); }
  const HostName& waiting_copy() const { return waiting_->dest; }
  // Whether the request is the archiver's run on the waiting copy.
  bool OnWaitingCopy(const DeleteRequest& request) const;
  // Whether the plan answers it as well: every name matched, and kept what the plan's own list
  // file names.
  bool PlanAnswers(const DeleteRequest& request) const;
  // Whether fd is open on the archive or on the waiting copy.
  bool Holds(int fd) const;
  // Carries out the request on the waiting copy (OnWaitingCopy): the archiver's messages to
  // out, one a line with CR LF, and its exit code. The copy is written (when the plan answered
  // the request, handed over by TakeWritten) or made whole, as the archiver would have left
  // it; it waits no more. The plan is used up.
  DeleteStatus Delete(const DeleteRequest& request, std::ostream& out);
  // Makes a waiting copy whole; Error says why it could not be, the part copy then gone.
  Result<Done> MakeWhole();
  // The copy the last run of the archiver wrote from the plan, if it did; once.
  std::optional<WrittenCopy> TakeWritten();
  void ForgetWritten() { written_.reset(); }

 private:
  struct WaitingCopy {
    HostName dest;  // the copy
    HostFile file;  // open on it, empty so far
  };
  struct Planned {
    HostName list_path;        // the list file
    std::vector<size_t> kept;  // ascending
  };
  // What a chunk written from the plan goes through on its way to the copy and back.
  static constexpr size_t kWriteBuffer = kReadBackBuffer;

  // The archive's entries by name, counted once for the run.
  const NameCounts& Names();

  const HostFile& archive_;
  int64_t archive_size_;
  const ArchiveDirectory& directory_;
  std::optional<WaitingCopy> waiting_;
  std::optional<Planned> planned_;
  std::optional<WrittenCopy> written_;
  std::unique_ptr<NameCounts> names_;
};

}  // namespace qv
