#include "zipdir/trimmed_archive.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "zipdir/zip_format.h"

namespace qv {
namespace {

constexpr int64_t kStopPiece = int64_t{16} << 20;
constexpr int64_t kMovePiece = int64_t{1} << 20;

bool Stopped(const volatile std::sig_atomic_t* stop) { return stop != nullptr && *stop != 0; }

// The end record with new values. Beside a ZIP64 end record a value the field cannot hold
// gets the marker, and a field that holds a marker in the archive's end record keeps it;
// without one every field holds its value.
std::string EndRecord(const ArchiveDirectory& directory, bool zip64, uint64_t count, uint64_t size,
                      uint64_t offset) {
  std::string end = directory.end_record;
  const bool had_zip64 = !directory.zip64_end_record.empty();
  auto patch16 = [&](size_t at, uint64_t value) {
    const bool marker =
        value >= zip::kMarker16 || (had_zip64 && zip::Get16(end, at) == zip::kMarker16);
    zip::Set16(end.data() + at, zip64 && marker ? zip::kMarker16 : static_cast<uint32_t>(value));
  };
  auto patch32 = [&](size_t at, uint64_t value) {
    const bool marker =
        value >= zip::kMarker32 || (had_zip64 && zip::Get32(end, at) == zip::kMarker32);
    zip::Set32(end.data() + at, zip64 && marker ? zip::kMarker32 : static_cast<uint32_t>(value));
  };
  patch16(zip::end::kDiskEntries, count);
  patch16(zip::end::kEntries, count);
  patch32(zip::end::kDirectorySize, size);
  patch32(zip::end::kDirectoryOffset, offset);
  if (!zip64) {
    // Disk markers left without the ZIP64 record behind them would read as disk 65535; the
    // archive is of one disk, or it would have been refused.
    zip::Set16(end.data() + zip::end::kThisDisk, 0);
    zip::Set16(end.data() + zip::end::kDirectoryDisk, 0);
  }
  return end;
}

// A ZIP64 end record and its locator for an archive that had none: one disk, no data of
// its own.
std::pair<std::string, std::string> NewZip64End() {
  std::string record(static_cast<size_t>(zip::zip64_end::kSize), '\0');
  zip::Set32(record.data(), zip::kZip64EndSignature);
  zip::Set64(record.data() + zip::zip64_end::kRecordSize,
             static_cast<uint64_t>(zip::zip64_end::kSize) - 12);
  zip::Set16(record.data() + zip::zip64_end::kMadeBy, zip::kZip64Version);
  zip::Set16(record.data() + zip::zip64_end::kNeeded, zip::kZip64Version);
  std::string locator(static_cast<size_t>(zip::zip64_locator::kSize), '\0');
  zip::Set32(locator.data(), zip::kZip64LocatorSignature);
  zip::Set32(locator.data() + zip::zip64_locator::kDisks, 1);
  return {record, locator};
}

// Everything after the kept entries' data when they lie back to back from offset 0: their
// central records with the new offsets, the end records and the comment.
Result<std::string> TrimmedDirectory(const ArchiveDirectory& directory,
                                     std::span<const size_t> kept) {
  std::string central;
  uint64_t written = 0;
  for (size_t index : kept) {
    const ZipEntry& entry = directory.entries[index];
    Result<std::string> record = CentralRecordAt(directory, entry, written);
    if (!record) {
      return record;
    }
    central += *record;
    written += static_cast<uint64_t>(entry.end - entry.start);
  }
  const auto count = static_cast<uint64_t>(kept.size());
  const auto size = static_cast<uint64_t>(central.size());
  const uint64_t offset = written;
  // The archive's own ZIP64 end record goes with the chunk only when the chunk needs one.
  const bool zip64 = NeedsZip64End(count, size, offset);
  std::string record = directory.zip64_end_record;
  std::string locator = directory.zip64_locator;
  if (zip64 && record.empty()) {
    std::tie(record, locator) = NewZip64End();
  }
  if (zip64) {
    zip::Set64(record.data() + zip::zip64_end::kDiskEntries, count);
    zip::Set64(record.data() + zip::zip64_end::kEntries, count);
    zip::Set64(record.data() + zip::zip64_end::kDirectorySize, size);
    zip::Set64(record.data() + zip::zip64_end::kDirectoryOffset, offset);
    zip::Set64(locator.data() + zip::zip64_locator::kRecordOffset, offset + size);
    central += record;
    central += locator;
  }
  central += EndRecord(directory, zip64, count, size, offset);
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

bool NeedsZip64End(uint64_t count, uint64_t directory_size, uint64_t directory_offset) {
  return count >= zip::kMarker16 || directory_size >= zip::kMarker32 ||
         directory_offset >= zip::kMarker32;
}

Result<std::string> CentralRecordAt(const ArchiveDirectory& directory, const ZipEntry& entry,
                                    uint64_t offset) {
  const std::string_view stored = directory.RecordOf(entry);
  std::string record(stored);
  if (entry.zip64_offset_at != 0) {
    zip::Set64(record.data() + entry.zip64_offset_at, offset);
    return record;
  }
  if (offset < zip::kMarker32) {
    zip::Set32(record.data() + zip::central::kLocalOffset, static_cast<uint32_t>(offset));
    return record;
  }
  // The offset needs a ZIP64 field: in the record's ZIP64 extra after the sizes it marks
  // (before a disk number), as readers look for it, or in a ZIP64 extra of its own.
  const size_t extra_at =
      static_cast<size_t>(zip::central::kSize) + zip::Get16(stored, zip::central::kNameLength);
  const size_t extra_length = zip::Get16(stored, zip::central::kExtraLength);
  std::string field(8, '\0');
  zip::Set64(field.data(), offset);
  size_t insert_at = extra_at + extra_length;
  size_t zip64_at = 0;
  for (size_t at = 0; at + 4 <= extra_length;) {
    const size_t length = zip::Get16(stored, extra_at + at + 2);
    if (zip::Get16(stored, extra_at + at) == zip::kZip64Extra) {
      zip64_at = extra_at + at;
      break;
    }
    at += 4 + length;
  }
  if (zip64_at != 0) {
    const size_t marked =
        size_t{zip::Get32(stored, zip::central::kUncompressedSize) == zip::kMarker32} +
        size_t{zip::Get32(stored, zip::central::kCompressedSize) == zip::kMarker32};
    insert_at = zip64_at + 4 + marked * 8;
    if (zip::Get16(stored, zip64_at + 2) + field.size() > zip::kMarker16) {
      return Error{"the central record of " + PrintableName(directory.NameOf(entry)) +
                   " has no room for the ZIP64 offset it needs"};
    }
    zip::Set16(record.data() + zip64_at + 2,
               static_cast<uint32_t>(zip::Get16(stored, zip64_at + 2) + field.size()));
  } else {
    std::string header(4, '\0');
    zip::Set16(header.data(), zip::kZip64Extra);
    zip::Set16(header.data() + 2, static_cast<uint32_t>(field.size()));
    field = header + field;
  }
  if (extra_length + field.size() > zip::kMarker16) {
    return Error{"the central record of " + PrintableName(directory.NameOf(entry)) +
                 " has no room for the ZIP64 offset it needs"};
  }
  record.insert(insert_at, field);
  zip::Set16(record.data() + zip::central::kExtraLength,
             static_cast<uint32_t>(extra_length + field.size()));
  zip::Set32(record.data() + zip::central::kLocalOffset, zip::kMarker32);
  return record;
}

int64_t TrimmedArchiveSize(const ArchiveDirectory& directory, std::span<const size_t> kept) {
  if (kept.empty()) {
    return zip::end::kSize + static_cast<int64_t>(directory.comment.size());
  }
  int64_t size = 0;
  for (size_t index : kept) {
    size += directory.entries[index].end - directory.entries[index].start;
  }
  Result<std::string> rest = TrimmedDirectory(directory, kept);
  return rest ? size + static_cast<int64_t>(rest->size()) : -1;
}

namespace {

// The kept entries written one after another through a buffer that is filled whole before it
// is written, read back from out at once and compared with what was read from the source: the
// writes and the reads back grow with the chunk's bytes, not with its entries. Entries that
// lie back to back in the source come in one read.
class ReadBackCopy {
 public:
  ReadBackCopy(const HostFile& source, const ArchiveDirectory& directory,
               std::span<const size_t> kept, HostFile& out, ReadBackProof& proof,
               size_t buffer_size)
      : source_(source),
        directory_(directory),
        kept_(kept),
        out_(out),
        proof_(proof),
        buffer_size_(buffer_size) {}

  // Every kept entry, in order, from offset 0 of out.
  Result<Done> CopyAll(const volatile std::sig_atomic_t* stop) {
    size_t first = 0;
    for (size_t i = 1; i <= kept_.size(); ++i) {
      if (i < kept_.size() && Entry(i).start == Entry(i - 1).end) {
        continue;
      }
      QV_TRY_DONE(CopyRun(Entry(first).start, Entry(i - 1).end, stop));
      first = i;
    }
    QV_TRY_DONE(Flush());
    int64_t at = 0;
    for (size_t index : kept_) {
      proof_.compared.emplace(index, at);
      at += directory_.entries[index].end - directory_.entries[index].start;
    }
    return Done{};
  }

  // False when out could not be read back; the proof then holds nothing.
  bool readable() const { return readable_; }

 private:
  const ZipEntry& Entry(size_t i) const { return directory_.entries[kept_[i]]; }
  int64_t Length(size_t i) const { return Entry(i).end - Entry(i).start; }

  // Source bytes [from, to) into the buffer, written out each time it is full.
  Result<Done> CopyRun(int64_t from, int64_t to, const volatile std::sig_atomic_t* stop) {
    for (int64_t at = from; at < to;) {
      if (Stopped(stop)) {
        return Error{"Operation cancelled"};
      }
      const auto size = static_cast<size_t>(
          std::min<int64_t>(to - at, static_cast<int64_t>(buffer_size_ - buffer_.size())));
      const size_t held = buffer_.size();
      buffer_.resize(held + size);
      QV_TRY_DONE(source_.ReadExactlyInto(at, std::span<char>(buffer_).subspan(held)));
      at += static_cast<int64_t>(size);
      if (buffer_.size() == buffer_size_) {
        QV_TRY_DONE(Flush());
      }
    }
    return Done{};
  }

  // Writes the buffer, reads it back and compares the two for every entry it holds a part of.
  Result<Done> Flush() {
    if (buffer_.empty()) {
      return Done{};
    }
    QV_TRY_DONE(out_.Write(buffer_));
    const int64_t from = written_;
    const int64_t to = from + static_cast<int64_t>(buffer_.size());
    written_ = to;
    if (readable_ && !out_.ReadAt(from, buffer_.size(), back_)) {
      readable_ = false;  // written, but not for reading: the proof reads it all later
    }
    if (readable_) {
      const bool same = back_ == buffer_;
      int64_t start = next_start_;
      for (size_t i = next_; i < kept_.size() && start < to; start += Length(i), ++i) {
        if (!same) {
          MarkDifferent(i, start, start + Length(i), from, to);
        }
        // A local header that lies whole in the buffer, as read back, for the proof to parse.
        const int64_t header_end = start + Entry(i).data_start - Entry(i).start;
        if (start >= from && header_end <= to) {
          proof_.headers.emplace(start, back_.substr(static_cast<size_t>(start - from),
                                                     static_cast<size_t>(header_end - start)));
        }
      }
    }
    // The entries that end in this buffer are done with.
    while (next_ < kept_.size() && next_start_ + Length(next_) <= to) {
      next_start_ += Length(next_);
      ++next_;
    }
    buffer_.clear();
    return Done{};
  }

  // Marks entry i different where its bytes at out offsets [start, end) in the buffer at
  // [from, to) did not read back as written.
  void MarkDifferent(size_t i, int64_t start, int64_t end, int64_t from, int64_t to) {
    const int64_t lo = std::max(start, from);
    const int64_t hi = std::min(end, to);
    if (lo < hi) {
      const auto skip = static_cast<size_t>(lo - from);
      const auto length = static_cast<size_t>(hi - lo);
      if (std::string_view(buffer_).substr(skip, length) !=
          std::string_view(back_).substr(skip, length)) {
        proof_.different.insert(kept_[i]);
      }
    }
  }

  const HostFile& source_;
  const ArchiveDirectory& directory_;
  std::span<const size_t> kept_;
  HostFile& out_;
  ReadBackProof& proof_;
  size_t buffer_size_;
  std::string buffer_;      // source bytes not yet written
  std::string back_;        // the buffer as read back
  int64_t written_ = 0;     // bytes written to out
  size_t next_ = 0;         // the first entry (position in kept) not yet wholly written
  int64_t next_start_ = 0;  // its offset in out
  bool readable_ = true;
};

// WriteTrimmedArchive with every entry read back as it is written.
Result<Done> WriteReadingBack(const HostFile& source, const ArchiveDirectory& directory,
                              std::span<const size_t> kept, HostFile& out,
                              const volatile std::sig_atomic_t* stop, ReadBackProof& proof,
                              size_t buffer_size) {
  proof = ReadBackProof{};
  proof.compared.reserve(kept.size());
  ReadBackCopy copy(source, directory, kept, out, proof, std::max<size_t>(buffer_size, 1));
  QV_TRY_DONE(copy.CopyAll(stop));
  if (!copy.readable()) {
    proof = ReadBackProof{};
  }
  QV_TRY(rest, TrimmedDirectory(directory, kept));
  return out.Write(*rest);
}

}  // namespace

Result<Done> WriteTrimmedArchive(const HostFile& source, const ArchiveDirectory& directory,
                                 std::span<const size_t> kept, HostFile& out,
                                 const volatile std::sig_atomic_t* stop, ReadBackProof* read_back,
                                 size_t buffer_size) {
  if (kept.empty()) {
    return out.Write(EmptyArchive(directory));
  }
  if (read_back != nullptr) {
    return WriteReadingBack(source, directory, kept, out, stop, *read_back, buffer_size);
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
  QV_TRY(rest, TrimmedDirectory(directory, kept));
  return out.Write(*rest);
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
  QV_TRY(rest, TrimmedDirectory(directory, kept));
  if (Result<Done> put = file.WriteAt(written, *rest); !put) {
    return put;
  }
  return file.Truncate(written + static_cast<int64_t>(rest->size()));
}

}  // namespace qv
