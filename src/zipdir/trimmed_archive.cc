#include "zipdir/trimmed_archive.h"

#include <algorithm>
#include <string>

#include "zipdir/zip_format.h"

namespace qv {
namespace {

constexpr int64_t kStopPiece = int64_t{16} << 20;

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

Result<Done> WriteTrimmedArchive(const HostFile& source, const ArchiveDirectory& directory,
                                 std::span<const size_t> kept, HostFile& out,
                                 const volatile std::sig_atomic_t* stop) {
  if (kept.empty()) {
    // What an archive with every entry deleted is: an end record of nothing, the comment.
    std::string end(static_cast<size_t>(zip::end::kSize), '\0');
    zip::Set32(end.data(), zip::kEndSignature);
    zip::Set16(end.data() + zip::end::kCommentLength,
               static_cast<uint32_t>(directory.comment.size()));
    return out.Write(end + directory.comment);
  }
  std::string central;
  int64_t written = 0;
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
    std::string record = entry.central;
    if (entry.zip64_offset_at != 0) {
      zip::Set64(record.data() + entry.zip64_offset_at, static_cast<uint64_t>(written));
    } else {
      zip::Set32(record.data() + zip::central::kLocalOffset, static_cast<uint32_t>(written));
    }
    central += record;
    written += entry.end - entry.start;
  }
  if (Result<Done> flushed = flush(); !flushed) {
    return flushed;
  }
  const auto count = static_cast<uint64_t>(kept.size());
  const auto size = static_cast<uint64_t>(central.size());
  const auto offset = static_cast<uint64_t>(written);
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
  return out.Write(central);
}

}  // namespace qv
