#include "zipdir/archive_proof.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <set>
#include <string_view>

#include "zipdir/local_headers.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

// Bytes compared before the pages they took are let go of.
constexpr int64_t kDropAfter = int64_t{2} << 20;

// A chunk's central record is the archive's with only the local offset changed (and a ZIP64
// offset field added where the offset needs one): exactly what the chunk's writer makes of
// the archive's record for that offset.
bool SameRecord(const ArchiveDirectory& chunk, const ZipEntry& held,
                const ArchiveDirectory& archive, const ZipEntry& original) {
  Result<std::string> expected = CentralRecordAt(archive, original, held.local_offset);
  return expected && *expected == chunk.RecordOf(held);
}

}  // namespace

EntryIndex::EntryIndex(const ArchiveDirectory& directory)
    : slots_(std::bit_ceil(directory.entries.size() + (directory.entries.size() / 2) + 1), 0) {
  const size_t mask = slots_.size() - 1;
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    const std::string_view name = directory.NameOf(directory.entries[i]);
    size_t slot = std::hash<std::string_view>{}(name)&mask;
    for (; slots_[slot] != 0; slot = (slot + 1) & mask) {
      if (!first_repeated_ && directory.NameOf(directory.entries[slots_[slot] - 1]) == name) {
        first_repeated_ = i;
      }
    }
    // The run's lists number entries in 32 bits, so an index plus one fits.
    slots_[slot] = static_cast<uint32_t>(i + 1);
  }
}

std::optional<size_t> EntryIndex::Find(const ArchiveDirectory& directory,
                                       std::string_view name) const {
  if (slots_.empty()) {
    return std::nullopt;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>{}(name)&mask; slots_[slot] != 0;
       slot = (slot + 1) & mask) {
    const size_t index = slots_[slot] - 1;
    if (directory.NameOf(directory.entries[index]) == name) {
      return index;
    }
  }
  return std::nullopt;
}

std::optional<size_t> EntryIndex::FirstRepeated(const ArchiveDirectory& /*directory*/) const {
  return first_repeated_;
}

EntryIndex IndexEntries(const ArchiveDirectory& directory) { return EntryIndex(directory); }

Result<std::vector<size_t>> ProveChunk(const HostFile& archive, const ArchiveDirectory& directory,
                                       const EntryIndex& index, const HostFile& chunk,
                                       const ReadBackProof* read_back) {
  Result<CentralRecords> read = ReadArchiveDirectory(chunk);
  if (!read) {
    return Error{"it is not a ZIP archive that reads (" + read.error() + ")"};
  }
  QV_TRY(checked, CheckLocalHeaders(chunk, std::move(*read),
                                    read_back != nullptr ? &read_back->headers : nullptr));
  const ArchiveDirectory& held = *checked;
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
    const std::string_view name = held.NameOf(entry);
    auto who = [name] { return PrintableName(name); };
    const std::optional<size_t> at = index.Find(directory, name);
    if (!at) {
      return Error{"it holds " + who() + ", which is not in the archive"};
    }
    if (seen[*at]) {
      return Error{"it holds " + who() + " twice"};
    }
    seen[*at] = true;
    const ZipEntry& original = directory.entries[*at];
    if (!SameRecord(held, entry, directory, original)) {
      return Error{"the central record of " + who() + " is not the archive's"};
    }
    if (entry.end - entry.start != original.end - original.start) {
      return Error{"the stored bytes of " + who() +
                   " are not the archive's (their length differs)"};
    }
    bool same = true;
    auto written = read_back != nullptr ? read_back->compared.find(*at)
                                        : std::unordered_map<size_t, int64_t>::const_iterator{};
    if (read_back != nullptr && written != read_back->compared.end() &&
        written->second == entry.start) {
      same = !read_back->different.contains(*at);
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
    found.push_back(*at);
  }
  return found;
}

}  // namespace qv
