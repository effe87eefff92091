/*
 * Checks a finished chunk against its plan: size first, then contents through ProveChunk, then the
 * set of entries in both directions. The proof by name only opens the file and passes it on, so
 * both ways in apply the same rules. The first failure ends it, with an Error whose "it" is the
 * chunk the caller names.
 */
#include "builder/chunk_proof.h"

#include <algorithm>
#include <string>
#include <vector>

#include "zipdir/archive_directory.h"
#include "zipdir/archive_proof.h"

namespace qv {

Result<Done> ProveChunkFile(const HostName& chunk, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size) {
  Result<HostFile> file = HostFile::OpenForReading(chunk, LinkRule::kNoFollow);
  if (!file) {
    return Error{"it cannot be read back (" + file.error() + ")"};
  }
  // Nothing ties a file opened by name to a write just done, so no read-back proof is passed.
  return ProveOpenChunk(*file, planned, source, requested_size, nullptr);
}

Result<Done> ProveOpenChunk(const HostFile& file, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size,
                            const ReadBackProof* read_back) {
  QV_TRY(identity, file.Identity());
  // A chunk of exactly requested_size passes.
  if (identity->size > requested_size) {
    return Error{"it has " + std::to_string(identity->size) + " bytes, more than the " +
                 std::to_string(requested_size) + " asked for"};
  }
  QV_TRY(held, ProveChunk(source.file, source.directory, source.index, file, read_back));
  std::vector<size_t> got = *held;
  std::vector<size_t> want = planned;
  // binary_search needs both lists in order; sorting copies leaves the caller's plan as it was.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (size_t index : want) {
    if (!std::binary_search(got.begin(), got.end(), index)) {
      return Error{"it lacks " +
                   PrintableName(source.directory.NameOf(source.directory.entries[index])) +
                   ", which was planned for it"};
    }
  }
  // With 0 and 1 planned and 0, 1, 2 held, the loop above passes and 2 fails here.
  for (size_t index : got) {
    if (!std::binary_search(want.begin(), want.end(), index)) {
      return Error{"it holds " +
                   PrintableName(source.directory.NameOf(source.directory.entries[index])) +
                   ", which was planned for another chunk"};
    }
  }
  return Done{};
}

}  // namespace qv
