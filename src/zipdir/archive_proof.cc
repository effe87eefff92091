#include "zipdir/archive_proof.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

// Bytes compared before the pages they took are let go of.
constexpr int64_t kDropAfter = int64_t{2} << 20;

// A chunk's central record is the archive's with only the local offset changed (and a ZIP64
// offset field added where the offset needs one): exactly what the chunk's writer makes of
// the archive's record for that offset.
bool SameRecord(const ZipEntry& held, const ZipEntry& original) {
  Result<std::string> expected = CentralRecordAt(original, held.local_offset);
  return expected && *expected == held.central;
}

}  // namespace

EntryIndex IndexEntries(const ArchiveDirectory& directory) {
  EntryIndex index;
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    index.emplace(directory.entries[i].name, i);
  }
  return index;
}

Result<std::vector<size_t>> ProveChunk(const HostFile& archive, const ArchiveDirectory& directory,
                                       const EntryIndex& index, const HostFile& chunk) {
  Result<ArchiveDirectory> read = ReadArchiveDirectory(chunk);
  if (!read) {
    return Error{"it is not a ZIP archive that reads (" + read.error() + ")"};
  }
  ArchiveDirectory& held = *read;
  if (Result<Done> checked = CheckLocalHeaders(chunk, held); !checked) {
    return Error{checked.error()};
  }
  Result<FileView> chunk_bytes = FileView::Of(chunk);
  Result<FileView> archive_bytes = FileView::Of(archive);
  if (!chunk_bytes || !archive_bytes) {
    return Error{chunk_bytes ? archive_bytes.error() : chunk_bytes.error()};
  }
  const FileView& chunk_view = *chunk_bytes;
  const FileView& archive_view = *archive_bytes;
  CutFileGuard guard;
  std::vector<size_t> found;
  std::vector<bool> seen(directory.entries.size(), false);
  int64_t compared = 0;
  for (const ZipEntry& entry : held.entries) {
    auto who = [&entry] { return PrintableName(entry.name); };
    auto at = index.find(entry.name);
    if (at == index.end()) {
      return Error{"it holds " + who() + ", which is not in the archive"};
    }
    if (seen[at->second]) {
      return Error{"it holds " + who() + " twice"};
    }
    seen[at->second] = true;
    const ZipEntry& original = directory.entries[at->second];
    if (!SameRecord(entry, original)) {
      return Error{"the central record of " + who() + " is not the archive's"};
    }
    if (entry.end - entry.start != original.end - original.start) {
      return Error{"the stored bytes of " + who() +
                   " are not the archive's (their length differs)"};
    }
    // In pieces, and the pages compared are let go of every few of them: an entry of
    // gigabytes would otherwise stay mapped whole until its last byte is compared.
    const int64_t length = entry.end - entry.start;
    for (int64_t done = 0; done < length;) {
      const int64_t piece = std::min(kDropAfter, length - done);
      Result<bool> same =
          SameBytes(chunk_view, entry.start + done, archive_view, original.start + done, piece);
      if (!same) {
        return Error{same.error()};
      }
      if ((compared += piece) >= kDropAfter) {
        chunk_view.DropPages(0, chunk_view.size());
        archive_view.DropPages(0, archive_view.size());
        compared = 0;
      }
      if (!*same) {
        return Error{"the stored bytes of " + who() + " are not the archive's"};
      }
      done += piece;
    }
    found.push_back(at->second);
  }
  return found;
}

}  // namespace qv
