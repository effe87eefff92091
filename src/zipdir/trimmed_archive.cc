#include "zipdir/trimmed_archive.h"

#include <algorithm>
#include <string>

#include "zipdir/zip_format.h"

namespace qv {
namespace {

constexpr int64_t kStopPiece = int64_t{16} << 20;
constexpr int64_t kMovePiece = int64_t{1} << 20;

bool Stopped(const volatile std::sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

// The end record with new values, except where it holds a marker for the ZIP64 record.
std::string EndRecord(const ArchiveDirectory& directory, uint64_t count, uint64_t size,
                      uint64_t offset) {
  std::string end = directory.end_record;
  const bool zip64 = !directory.zip64_end_record.empty();
  auto patch16 = [&end, zip64](size_t at, uint64_t value) {
    if (!zip64 || zip::Get16(end, at) != zip::kMarker16) {
      zip::Set16(end.data() + at, static_cast<uint32_t>(value));
    }
  };
  auto patch32 = [&end, zip64](size_t at, uint64_t value) {
    if (!zip64 || zip::Get32(end, at) != zip::kMarker32) {
      zip::Set32(end.data() + at, static_cast<uint32_t>(value));
    }
  };
  patch16(zip::end::kDiskEntries, count);
  patch16(zip::end::kEntries, count);
  patch32(zip::end::kDirectorySize, size);
  patch32(zip::end::kDirectoryOffset, offset);
  return end;
}

}  // namespace

int64_t TrimmedArchiveSize(const ArchiveDirectory& directory, std::span<const size_t> kept) {
  if (kept.empty()) {
    return zip::end::kSize + static_cast<int64_t>(directory.comment.size());
  }
  int64_t size = directory.EndCost();
  for (size_t index : kept) {
    size += directory.entries[index].Cost();
  }
  return size;
}

namespace {

// Everything after the kept entries' data when they lie back to back from offset 0: their
// central records with the new offsets, the end records and the comment.
std::string TrimmedDirectory(const ArchiveDirectory& directory, std::span<const size_t> kept) {
  std::string central;
  uint64_t written = 0;
  for (size_t index : kept) {
    const ZipEntry& entry = directory.entries[index];
    std::string record = entry.central;
    if (entry.zip64_offset_at != 0) {
      zip::Set64(record.data() + entry.zip64_offset_at, written);
    } else {
      zip::Set32(record.data() + zip::central::kLocalOffset, static_cast<uint32_t>(written));
    }
    central += record;
    written += static_cast<uint64_t>(entry.end - entry.start);
  }
  const auto count = static_cast<uint64_t>(kept.size());
  const auto size = static_cast<uint64_t>(central.size());
  const uint64_t offset = written;
  if (!directory.zip64_end_record.empty()) {
    std::string record = directory.zip64_end_record;
    zip::Set64(record.data() + zip::zip64_end::kDiskEntries, count);
    zip::Set64(record.data() + zip::zip64_end::kEntries, count);
    zip::Set64(record.data() + zip::zip64_end::kDirectorySize, size);
    zip::Set64(record.data() + zip::zip64_end::kDirectoryOffset, offset);
    std::string locator = directory.zip64_locator;
    zip::Set64(locator.data() + zip::zip64_locator::kRecordOffset, offset + size);
    central += record;
    central += locator;
  }
  central += EndRecord(directory, count, size, offset);
  central += directory.comment;
  return central;
}

// What an archive with every entry deleted is: an end record of nothing, the comment.
std::string EmptyArchive(const ArchiveDirectory& directory) {
  std::string end(static_cast<size_t>(zip::end::kSize), '\0');
  zip::Set32(end.data(), zip::kEndSignature);
  zip::Set16(end.data() + zip::end::kCommentLength,
             static_cast<uint32_t>(directory.comment.size()));
  return end + directory.comment;
}

}  // namespace

Result<Done> WriteTrimmedArchive(const HostFile& source, const ArchiveDirectory& directory,
                                 std::span<const size_t> kept, HostFile& out,
                                 const volatile std::sig_atomic_t* stop) {
  if (kept.empty()) {
    return out.Write(EmptyArchive(directory));
  }
  // Entries that lie back to back in the source go out in one copy.
  int64_t run_start = 0;
  int64_t run_end = 0;
  auto flush = [&]() -> Result<Done> {
    // In pieces, so that a stop is seen soon also in one long run.
    for (int64_t at = run_start; at < run_end; at += kStopPiece) {
      if (Stopped(stop)) {
        return Error{"Operation cancelled"};
      }
      if (Result<Done> copied = out.CopyFrom(source, at, std::min(kStopPiece, run_end - at));
          !copied) {
        return copied;
      }
    }
    run_start = run_end = 0;
    return Done{};
  };
  for (size_t index : kept) {
    const ZipEntry& entry = directory.entries[index];
    if (entry.start != run_end || run_end == run_start) {
      if (Result<Done> flushed = flush(); !flushed) {
        return flushed;
      }
      run_start = entry.start;
    }
    run_end = entry.end;
  }
  if (Result<Done> flushed = flush(); !flushed) {
    return flushed;
  }
  return out.Write(TrimmedDirectory(directory, kept));
}

Result<Done> TrimInPlace(HostFile& file, const ArchiveDirectory& directory,
                         std::span<const size_t> kept, const volatile std::sig_atomic_t* stop) {
  if (Stopped(stop)) {
    return Error{"Operation cancelled"};
  }
  for (size_t i = 1; i < kept.size(); ++i) {
    if (directory.entries[kept[i]].start < directory.entries[kept[i - 1]].start) {
      return Error{"the entries do not lie in directory order"};
    }
  }
  if (kept.empty()) {
    std::string empty = EmptyArchive(directory);
    Result<Done> written = file.WriteAt(0, empty);
    return written ? file.Truncate(static_cast<int64_t>(empty.size())) : written;
  }
  // Each entry moves down, never up, so a piece is read before anything is written over it.
  int64_t written = 0;
  std::string piece;
  for (size_t index : kept) {
    const ZipEntry& entry = directory.entries[index];
    const int64_t length = entry.end - entry.start;
    for (int64_t at = 0; entry.start != written && at < length; at += kMovePiece) {
      if (Stopped(stop)) {
        return Error{"Operation cancelled"};
      }
      auto size = static_cast<size_t>(std::min(kMovePiece, length - at));
      if (Result<Done> read = file.ReadAt(entry.start + at, size, piece); !read) {
        return read;
      }
      if (Result<Done> moved = file.WriteAt(written + at, piece); !moved) {
        return moved;
      }
    }
    written += length;
  }
  if (Stopped(stop)) {
    return Error{"Operation cancelled"};
  }
  std::string rest = TrimmedDirectory(directory, kept);
  if (Result<Done> put = file.WriteAt(written, rest); !put) {
    return put;
  }
  return file.Truncate(written + static_cast<int64_t>(rest.size()));
}

}  // namespace qv
