#include "zipdir/archive_proof.h"

#include <algorithm>
#include <optional>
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
  index.reserve(directory.entries.size());
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    index.emplace(directory.entries[i].name, i);
  }
  return index;
}

Result<std::vector<size_t>> ProveChunk(const HostFile& archive, const ArchiveDirectory& directory,
                                       const EntryIndex& index, const HostFile& chunk,
                                       const ReadBackProof* read_back) {
  Result<ArchiveDirectory> read = ReadArchiveDirectory(chunk);
  if (!read) {
    return Error{"it is not a ZIP archive that reads (" + read.error() + ")"};
  }
  ArchiveDirectory& held = *read;
  QV_TRY_DONE(CheckLocalHeaders(chunk, held, read_back != nullptr ? &read_back->headers : nullptr));
  // Both files are mapped only for bytes the writing did not read back.
  std::optional<FileView> chunk_view;
  std::optional<FileView> archive_view;
  std::optional<CutFileGuard> guard;
  auto map = [&]() -> Result<Done> {
    if (chunk_view) {
      return Done{};
    }
    Result<FileView> chunk_bytes = FileView::Of(chunk);
    Result<FileView> archive_bytes = FileView::Of(archive);
    if (!chunk_bytes || !archive_bytes) {
      return chunk_bytes ? archive_bytes.why() : chunk_bytes.why();
    }
    chunk_view = std::move(*chunk_bytes);
    archive_view = std::move(*archive_bytes);
    guard.emplace();
    return Done{};
  };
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
    bool same = true;
    auto written = read_back != nullptr ? read_back->compared.find(at->second)
                                        : std::unordered_map<size_t, int64_t>::const_iterator{};
    if (read_back != nullptr && written != read_back->compared.end() &&
        written->second == entry.start) {
      same = !read_back->different.contains(at->second);
    } else {
      QV_TRY_DONE(map());
      // In pieces, and the pages compared are let go of every few of them: an entry of
      // gigabytes would otherwise stay mapped whole until its last byte is compared.
      const int64_t length = entry.end - entry.start;
      for (int64_t done = 0; same && done < length;) {
        const int64_t piece = std::min(kDropAfter, length - done);
        QV_TRY(equal, SameBytes(*chunk_view, entry.start + done, *archive_view,
                                original.start + done, piece));
        same = *equal;
        if ((compared += piece) >= kDropAfter) {
          chunk_view->DropPages(0, chunk_view->size());
          archive_view->DropPages(0, archive_view->size());
          compared = 0;
        }
        done += piece;
      }
    }
    if (!same) {
      return Error{"the stored bytes of " + who() + " are not the archive's"};
    }
    found.push_back(at->second);
  }
  return found;
}

}  // namespace qv
