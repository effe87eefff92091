/*
 * Puts off copying an archive until the use of the copy is known. Wait only creates the empty
 * file; then either Delete fills it with the entries a request keeps, or MakeWhole fills it with
 * the full archive. Both end the wait, so a later chunk needs its own Wait, and its own Plan if it
 * is to skip name matching.
 */
#include "archiver/one_pass_chunk.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "host/names.h"

namespace qv {
namespace {

// Whether the descriptor is open on the file the HostFile is open on.
bool SameOpenFile(int fd, const HostFile& file) {
  struct stat st;
  Result<FileIdentity> other = file.Identity();
  // A failed fstat or Identity counts as a different file. Inode numbers are unique only within a
  // device, so both must match.
  return fstat(fd, &st) == 0 && other && st.st_dev == other->device && st.st_ino == other->inode;
}

}  // namespace

OnePassChunk::OnePassChunk(const HostFile& archive, int64_t archive_size,
                           const ArchiveDirectory& directory)
    : archive_(archive), archive_size_(archive_size), directory_(directory) {}

OnePassChunk::~OnePassChunk() = default;

void OnePassChunk::Plan(HostName list_path, std::vector<size_t> kept) {
  std::sort(kept.begin(), kept.end());
  planned_ = Planned{std::move(list_path), std::move(kept)};
}

Result<Done> OnePassChunk::Wait(const HostName& dest, uint32_t mode) {
  QV_TRY(file, HostFile::OpenWorkFile(dest, mode));
  waiting_ = WaitingCopy{dest, std::move(*file)};
  return Done{};
}

bool OnePassChunk::OnWaitingCopy(const DeleteRequest& request) const {
  return waiting_ && SameFile(ResolveGivenName(request.archive), waiting_->dest);
}

bool OnePassChunk::PlanAnswers(const DeleteRequest& request) const {
  // Patterns {"*.*", "*"} do not qualify, though each would alone: the size must be 1.
  return OnWaitingCopy(request) && planned_ && request.patterns.size() == 1 &&
         (request.patterns[0] == "*.*" || request.patterns[0] == "*") &&
         request.list_files.size() == 1 &&
         SameFile(ResolveGivenName(request.list_files[0]), planned_->list_path);
}

bool OnePassChunk::Holds(int fd) const {
  return SameOpenFile(fd, archive_) || (waiting_ && SameOpenFile(fd, waiting_->file));
}

const NameCounts& OnePassChunk::Names() {
  // Counted on first use, so a run the plan answers never pays for it.
  if (!names_) {
    names_ = std::make_unique<NameCounts>(CountNames(directory_));
  }
  return *names_;
}

DeleteStatus OnePassChunk::Delete(const DeleteRequest& request, std::ostream& out) {
  // Needs a waiting copy, since waiting_ is dereferenced unchecked below.
  const bool planned = PlanAnswers(request);
  ReadBackProof read_back;
  CopyDeletion deletion =
      planned
          ? RunPlannedDeleteOnCopy(request, planned_->kept, archive_, directory_, waiting_->file,
                                   nullptr, out, read_back, kWriteBuffer)
          : RunDeleteOnCopy(request, archive_, directory_, Names(), waiting_->file, nullptr, out);
  // Only now, as the run above reads planned_->kept.
  planned_.reset();
  DeleteStatus status = deletion.status;
  if (deletion.wrote) {
    // Held open past the close, which reports a late write error: the main program proves
    // the very file that was read back.
    Result<HostFile> held = planned ? waiting_->file.Duplicate() : Result<HostFile>(Error{});
    Result<Done> closed = waiting_->file.Close();
    // After a matched run held is an Error, so nothing is handed over.
    if (closed && held) {
      written_ = WrittenCopy{waiting_->dest, std::move(*held), std::move(read_back)};
    }
    waiting_.reset();
    if (!closed) {
      out << "error: " << PrintableName(request.archive) << " not updated: " << closed.error()
          << "\r\n";
      status = kDeleteNotUpdated;
    }
  } else if (Result<Done> made = MakeWhole(); !made) {
    out << "error: " << PrintableName(request.archive) << " not updated: " << made.error()
        << "\r\n";
    status = kDeleteNotUpdated;
  }
  return status;
}

Result<Done> OnePassChunk::MakeWhole() {
  if (!waiting_) {
    return Done{};
  }
  // Moved out before any writing, so no copy waits whether or not the steps below succeed.
  WaitingCopy copy = std::move(*waiting_);
  waiting_.reset();
  Result<Done> made = copy.file.Truncate(0);
  if (made) {
    made = copy.file.CopyFrom(archive_, 0, archive_size_);
  }
  if (made) {
    // Skipped after an earlier failure, so made keeps the first error.
    made = copy.file.Close();
  }
  if (!made) {
    // A part copy must not pass for the file, as with a copy made at once.
    RemoveName(copy.dest);
  }
  return made;
}

std::optional<WrittenCopy> OnePassChunk::TakeWritten() {
  std::optional<WrittenCopy> taken = std::move(written_);
  // A moved-from optional still has a value; without this a second call would return an emptied
  // copy.
  written_.reset();
  return taken;
}

}  // namespace qv
