#include "zipdir/archive_directory.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <optional>
#include <string_view>

#include "zipdir/zip_format.h"

namespace qv {
namespace {

using zip::Get16;
using zip::Get32;
using zip::Get64;

constexpr int64_t kSearchBlock = int64_t{1} << 16;
// The first block looked at: an end record without a long comment ends the file, so a chunk's
// or an archive's end is found without reading the 64 KiB before it.
constexpr int64_t kFirstSearchBlock = int64_t{1} << 10;
// The central directory is read in blocks of this size, or of one record where it is larger.
constexpr size_t kDirectoryBlock = size_t{64} << 10;
// Candidate end records looked at in full before giving up: a file of junk may hold many
// signatures.
constexpr int kMostCandidates = 64;

std::string Quoted(std::string_view name) { return PrintableName(name); }

// What the end record and the ZIP64 end record both give of the directory.
struct DirectoryFields {
  uint64_t this_disk = 0;
  uint64_t directory_disk = 0;
  uint64_t disk_entries = 0;
  uint64_t entries = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Where each field stands in the two records, and its width in bytes there; a field of the
// end record that is all ones is a marker that leaves its value to the ZIP64 end record.
struct FieldPlace {
  uint64_t DirectoryFields::*field;
  size_t end_at;
  int end_width;
  size_t zip64_at;
  int zip64_width;
};
constexpr FieldPlace kFieldPlaces[] = {
    {&DirectoryFields::this_disk, zip::end::kThisDisk, 2, zip::zip64_end::kThisDisk, 4},
    {&DirectoryFields::directory_disk, zip::end::kDirectoryDisk, 2, zip::zip64_end::kDirectoryDisk,
     4},
    {&DirectoryFields::disk_entries, zip::end::kDiskEntries, 2, zip::zip64_end::kDiskEntries, 8},
    {&DirectoryFields::entries, zip::end::kEntries, 2, zip::zip64_end::kEntries, 8},
    {&DirectoryFields::size, zip::end::kDirectorySize, 4, zip::zip64_end::kDirectorySize, 8},
    {&DirectoryFields::offset, zip::end::kDirectoryOffset, 4, zip::zip64_end::kDirectoryOffset, 8},
};

uint64_t GetField(std::string_view bytes, size_t at, int width) {
  return width == 2 ? Get16(bytes, at) : width == 4 ? Get32(bytes, at) : Get64(bytes, at);
}

enum class EndRecord { kPlain, kZip64 };

DirectoryFields FieldsOf(std::string_view record, EndRecord kind) {
  DirectoryFields fields;
  for (const FieldPlace& place : kFieldPlaces) {
    fields.*place.field = kind == EndRecord::kZip64
                              ? GetField(record, place.zip64_at, place.zip64_width)
                              : GetField(record, place.end_at, place.end_width);
  }
  return fields;
}

// Where the end record holds a real value rather than a marker, both records must agree, the
// disk fields too.
bool Agree(const DirectoryFields& end, const DirectoryFields& zip64) {
  return std::all_of(std::begin(kFieldPlaces), std::end(kFieldPlaces), [&](const FieldPlace& p) {
    const uint64_t marker = p.end_width == 2 ? zip::kMarker16 : zip::kMarker32;
    return end.*p.field == marker || end.*p.field == zip64.*p.field;
  });
}

// The values of an extra field block's ZIP64 field, in the order the marked fields ask
// for them; nullopt when the field is missing or too short.
std::optional<std::vector<uint64_t>> Zip64Values(std::string_view extra, int wanted,
                                                 size_t* first_at, size_t* field_length = nullptr) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint32_t id = Get16(extra, at);
    size_t length = Get16(extra, at + 2);
    if (at + 4 + length > extra.size()) {
      return std::nullopt;
    }
    if (id == zip::kZip64Extra) {
      if (length < static_cast<size_t>(wanted) * 8) {
        return std::nullopt;
      }
      std::vector<uint64_t> values;
      values.reserve(static_cast<size_t>(wanted));
      for (int i = 0; i < wanted; ++i) {
        values.push_back(Get64(extra, at + 4 + static_cast<size_t>(i) * 8));
      }
      if (first_at != nullptr) {
        *first_at = at + 4;
      }
      if (field_length != nullptr) {
        *field_length = length;
      }
      return values;
    }
    at += 4 + length;
  }
  return std::nullopt;
}

// Parses one central record at the front of rest; sets *size to its length.
Result<ZipEntry> ParseCentral(std::string_view rest, size_t number, size_t* size) {
  auto damaged = [number] {
    return Error{"central directory record " + std::to_string(number) + " is damaged"};
  };
  if (rest.size() < static_cast<size_t>(zip::central::kSize) ||
      Get32(rest, 0) != zip::kCentralSignature) {
    return damaged();
  }
  size_t name_length = Get16(rest, zip::central::kNameLength);
  size_t extra_length = Get16(rest, zip::central::kExtraLength);
  size_t comment_length = Get16(rest, zip::central::kCommentLength);
  *size = static_cast<size_t>(zip::central::kSize) + name_length + extra_length + comment_length;
  if (rest.size() < *size) {
    return damaged();
  }
  ZipEntry entry;
  entry.central = std::string(rest.substr(0, *size));
  std::string_view record = entry.central;
  entry.name = std::string(record.substr(zip::central::kSize, name_length));
  std::string_view extra = record.substr(zip::central::kSize + name_length, extra_length);
  entry.flags = static_cast<uint16_t>(Get16(record, zip::central::kFlags));
  entry.method = static_cast<uint16_t>(Get16(record, zip::central::kMethod));
  entry.crc = Get32(record, zip::central::kCrc);
  entry.compressed_size = Get32(record, zip::central::kCompressedSize);
  entry.uncompressed_size = Get32(record, zip::central::kUncompressedSize);
  entry.local_offset = Get32(record, zip::central::kLocalOffset);
  uint32_t disk = Get16(record, zip::central::kDiskStart);

  // The ZIP64 extra holds, in this order, each value whose field is marked.
  bool big_usize = entry.uncompressed_size == zip::kMarker32;
  bool big_csize = entry.compressed_size == zip::kMarker32;
  bool big_offset = entry.local_offset == zip::kMarker32;
  bool big_disk = disk == zip::kMarker16;
  int wanted = int{big_usize} + int{big_csize} + int{big_offset};
  if (wanted > 0 || big_disk) {
    size_t first_at = 0;
    size_t field_length = 0;
    std::optional<std::vector<uint64_t>> values =
        Zip64Values(extra, wanted, &first_at, &field_length);
    // A marked disk number is the 4 bytes after the 8-byte values; without them it stays
    // the marker, which no archive of one disk has.
    const size_t disk_at = static_cast<size_t>(wanted) * 8;
    if (values && big_disk && field_length >= disk_at + 4) {
      disk = Get32(extra, first_at + disk_at);
    }
    if (!values && wanted > 0) {
      return Error{"the central record of " + Quoted(entry.name) +
                   " gives no ZIP64 value for its marked fields"};
    }
    size_t next = 0;
    if (big_usize) {
      entry.uncompressed_size = values->at(next++);
    }
    if (big_csize) {
      entry.compressed_size = values->at(next++);
    }
    if (big_offset) {
      entry.zip64_offset_at =
          static_cast<size_t>(zip::central::kSize) + name_length + first_at + next * 8;
      entry.local_offset = values->at(next);
    }
  }
  if (disk != 0) {
    return Error{"it is one segment of a multi-disk archive"};
  }
  return entry;
}

bool AnyMarker(const DirectoryFields& end) {
  return std::any_of(std::begin(kFieldPlaces), std::end(kFieldPlaces), [&](const FieldPlace& p) {
    return end.*p.field == (p.end_width == 2 ? zip::kMarker16 : zip::kMarker32);
  });
}

// The ZIP64 end record that the locator at locator_at points to: checked against the end
// record's fields, whose values it then gives; directory takes both records as stored.
Result<Done> ReadZip64End(const HostFile& file, int64_t locator_at, const std::string& locator,
                          DirectoryFields& fields, ArchiveDirectory& directory) {
  if (Get32(locator, zip::zip64_locator::kRecordDisk) != 0 ||
      Get32(locator, zip::zip64_locator::kDisks) > 1) {
    return Error{"it is one segment of a multi-disk archive"};
  }
  uint64_t record_offset = Get64(locator, zip::zip64_locator::kRecordOffset);
  std::string record;
  if (record_offset > static_cast<uint64_t>(locator_at) ||
      static_cast<uint64_t>(locator_at) - record_offset <
          static_cast<uint64_t>(zip::zip64_end::kSize) ||
      !file.ReadAt(static_cast<int64_t>(record_offset), static_cast<size_t>(zip::zip64_end::kSize),
                   record) ||
      Get32(record, 0) != zip::kZip64EndSignature) {
    return Error{"the ZIP64 end record is not at byte " + std::to_string(record_offset + 1) +
                 ", where its locator puts it"};
  }
  // The record and any data of its own fill the space up to the locator.
  uint64_t record_size = Get64(record, zip::zip64_end::kRecordSize) + 12;
  if (record_size != static_cast<uint64_t>(locator_at) - record_offset ||
      !file.ReadAt(static_cast<int64_t>(record_offset), static_cast<size_t>(record_size), record)) {
    return Error{"the ZIP64 end record does not reach its locator"};
  }
  const DirectoryFields big = FieldsOf(record, EndRecord::kZip64);
  if (!Agree(fields, big)) {
    return Error{"the end record and the ZIP64 end record disagree"};
  }
  fields = big;
  directory.directory_end = static_cast<int64_t>(record_offset);
  directory.zip64_end_record = record;
  directory.zip64_locator = locator;
  return Done{};
}

// The central records that fields give, ending at directory.directory_end; central takes
// their bytes as read.
Result<Done> ReadCentralRecords(const HostFile& file, const DirectoryFields& fields,
                                ArchiveDirectory& directory, std::string& central) {
  const uint64_t entries = fields.entries;
  const uint64_t directory_size = fields.size;
  const uint64_t directory_offset = fields.offset;
  const int64_t directory_end = directory.directory_end;
  if (fields.this_disk != 0 || fields.directory_disk != 0 || fields.disk_entries != entries) {
    return Error{"it is one segment of a multi-disk archive"};
  }
  if (directory_size > static_cast<uint64_t>(directory_end)) {
    return Error{"the end record gives a central directory larger than the file before it"};
  }
  directory.directory_at = directory_end - static_cast<int64_t>(directory_size);
  if (static_cast<uint64_t>(directory.directory_at) != directory_offset) {
    // Read by its size the directory starts elsewhere than its offset says: bytes in front of
    // the archive that the offsets were never adjusted for, or a damaged record.
    return Error{"the central directory starts at byte " +
                 std::to_string(directory.directory_at + 1) + ", not at byte " +
                 std::to_string(directory_offset + 1) + " where the end record's offset puts it"};
  }
  if (entries > directory_size / static_cast<uint64_t>(zip::central::kSize)) {
    return Error{"the central directory is too short for its " + std::to_string(entries) +
                 " entries"};
  }
  // Read in blocks, each record parsed once its bytes are in, so that a size or a count the
  // file does not back with records costs no memory: the bytes held grow with the records.
  std::string& bytes = central;
  bytes.clear();
  size_t parsed = 0;
  auto hold = [&](size_t wanted) -> Result<Done> {
    const size_t held = bytes.size() - parsed;
    const auto left = static_cast<size_t>(directory_size - bytes.size());
    if (held >= wanted || left == 0) {
      return Done{};
    }
    const size_t more = std::min(left, std::max(wanted - held, kDirectoryBlock));
    // Grown to twice its size at most, and never past the size claimed: a true claim ends
    // with no room to spare.
    if (bytes.size() + more > bytes.capacity()) {
      bytes.reserve(std::min(static_cast<size_t>(directory_size),
                             std::max(bytes.size() + more, 2 * bytes.size())));
    }
    std::string piece;
    QV_TRY_DONE(
        file.ReadAt(directory.directory_at + static_cast<int64_t>(bytes.size()), more, piece));
    bytes += piece;
    return Done{};
  };
  for (uint64_t i = 0; i < entries; ++i) {
    QV_TRY_DONE(hold(static_cast<size_t>(zip::central::kSize)));
    std::string_view rest = std::string_view(bytes).substr(parsed);
    if (rest.size() >= static_cast<size_t>(zip::central::kSize)) {
      QV_TRY_DONE(hold(
          static_cast<size_t>(zip::central::kSize) + Get16(rest, zip::central::kNameLength) +
          Get16(rest, zip::central::kExtraLength) + Get16(rest, zip::central::kCommentLength)));
      rest = std::string_view(bytes).substr(parsed);
    }
    size_t size = 0;
    QV_TRY(entry, ParseCentral(rest, static_cast<size_t>(i) + 1, &size));
    if (directory.entries.size() == directory.entries.capacity()) {
      directory.entries.reserve(static_cast<size_t>(
          std::min<uint64_t>(entries, std::max<size_t>(16, 2 * directory.entries.size()))));
    }
    directory.entries.push_back(std::move(*entry));
    parsed += size;
  }
  if (parsed != directory_size) {
    return Error{"the central directory holds " + std::to_string(directory_size - parsed) +
                 " bytes more than its " + std::to_string(entries) + " records"};
  }
  return Done{};
}

// Whether the end record at position at describes a directory that reads; fills directory,
// and central with the central records' bytes as read.
Result<ArchiveDirectory> TryEndRecord(const HostFile& file, int64_t file_size, int64_t at,
                                      std::string& central) {
  ArchiveDirectory directory;
  directory.file_size = file_size;
  directory.end_record_at = at;
  std::string end;
  QV_TRY_DONE(file.ReadAt(at, static_cast<size_t>(zip::end::kSize), end));
  directory.end_record = end;
  int64_t comment_length = Get16(end, zip::end::kCommentLength);
  if (at + zip::end::kSize + comment_length > file_size) {
    return Error{"the end record's comment runs past the end of the file"};
  }
  QV_TRY_DONE(
      file.ReadAt(at + zip::end::kSize, static_cast<size_t>(comment_length), directory.comment));
  DirectoryFields fields = FieldsOf(end, EndRecord::kPlain);
  directory.directory_end = at;

  std::string locator;
  const int64_t locator_at = at - zip::zip64_locator::kSize;
  const bool located =
      locator_at >= 0 &&
      file.ReadAt(locator_at, static_cast<size_t>(zip::zip64_locator::kSize), locator) &&
      Get32(locator, 0) == zip::kZip64LocatorSignature;
  if (located && !AnyMarker(fields)) {
    // An end record that holds every value needs no ZIP64 record: what looks like a locator
    // may be the end of a name or a comment, and readers take the plain record where its
    // directory reads.
    ArchiveDirectory plain = directory;
    std::string plain_central;
    if (ReadCentralRecords(file, fields, plain, plain_central)) {
      central = std::move(plain_central);
      return plain;
    }
  }
  if (located) {
    QV_TRY_DONE(ReadZip64End(file, locator_at, locator, fields, directory));
  }
  QV_TRY_DONE(ReadCentralRecords(file, fields, directory, central));
  return directory;
}

}  // namespace

int64_t ArchiveDirectory::TrailingBytes() const {
  return file_size - end_record_at - zip::end::kSize - static_cast<int64_t>(comment.size());
}

int64_t ArchiveDirectory::EndCost() const {
  int64_t cost = zip::end::kSize + static_cast<int64_t>(comment.size());
  if (!zip64_end_record.empty()) {
    cost += static_cast<int64_t>(zip64_end_record.size()) + zip::zip64_locator::kSize;
  }
  return cost;
}

Result<ArchiveDirectory> ReadArchiveDirectory(const HostFile& file, std::string* from_directory) {
  QV_TRY(identity, file.Identity());
  const int64_t file_size = identity->size;
  // Candidates nearest the end first; one whose comment ends the file is the real end record
  // when its directory reads, else the nearest that reads (bytes were appended after it).
  std::optional<ArchiveDirectory> appended;
  std::string appended_central;
  std::string central;
  // The bytes from the directory's start to the file's end: the central records as read, and
  // what follows them.
  auto found_at = [&](ArchiveDirectory found, std::string& records) -> Result<ArchiveDirectory> {
    if (from_directory != nullptr) {
      std::string rest;
      QV_TRY_DONE(file.ReadAt(found.directory_end,
                              static_cast<size_t>(file_size - found.directory_end), rest));
      *from_directory = std::move(records);
      *from_directory += rest;
    }
    return found;
  };
  std::string first_problem;
  int looked_at = 0;
  std::string block;
  for (int64_t block_end = file_size; block_end > 0 && looked_at < kMostCandidates;) {
    const int64_t block_size = block_end == file_size ? kFirstSearchBlock : kSearchBlock;
    int64_t block_start = std::max<int64_t>(0, block_end - block_size);
    // Three bytes of overlap so a signature across two blocks is seen.
    int64_t read_end = std::min(file_size, block_end + 3);
    QV_TRY_DONE(file.ReadAt(block_start, static_cast<size_t>(read_end - block_start), block));
    for (int64_t i = static_cast<int64_t>(block.size()) - 4; i >= 0 && looked_at < kMostCandidates;
         --i) {
      int64_t at = block_start + i;
      if (at + zip::end::kSize > file_size || at >= block_end ||
          Get32(block, static_cast<size_t>(i)) != zip::kEndSignature) {
        continue;
      }
      ++looked_at;
      Result<ArchiveDirectory> found = TryEndRecord(file, file_size, at, central);
      if (!found) {
        if (first_problem.empty()) {
          first_problem = found.error();
        }
        continue;
      }
      if (found->TrailingBytes() == 0) {
        return found_at(std::move(*found), central);
      }
      if (!appended) {
        appended = std::move(*found);
        appended_central = std::move(central);
      }
    }
    block_end = block_start;
  }
  if (appended) {
    return found_at(std::move(*appended), appended_central);
  }
  return Error{first_problem.empty() ? "it has no end record" : first_problem};
}

namespace {

// The local headers' bytes, read in ranges of the size the central records give them: a lone
// header costs a read of its own size, never of the data after it, and headers with little
// data between them come in one read. The bytes are the file's either way.
class HeaderReader {
 public:
  HeaderReader(const HostFile& file, const ArchiveDirectory& directory)
      : file_(file), directory_(directory) {}

  // Where the header of the entry at position i of the directory is not yet held, reads it
  // together with the headers of the entries after it that lie close behind it.
  void ReadAhead(size_t i) {
    const int64_t start = HeaderStart(i);
    int64_t end = start + HeaderGuess(i);
    if (start >= held_at_ && end <= held_at_ + static_cast<int64_t>(held_.size())) {
      return;
    }
    for (size_t next = i + 1; next < directory_.entries.size(); ++next) {
      const int64_t next_start = HeaderStart(next);
      const int64_t next_end = next_start + HeaderGuess(next);
      // Data between the headers comes along only while it is no larger than the header
      // itself: then no more than twice the headers' bytes are read.
      if (next_start < end || next_start - end > HeaderGuess(next) ||
          next_end > directory_.directory_at || next_end - start > kMostAhead) {
        break;
      }
      end = next_end;
    }
    held_at_ = -1;
    if (file_.ReadExactlyAt(start, static_cast<size_t>(end - start), held_)) {
      held_at_ = start;
    }
  }

  // Exactly size bytes from offset, from what is held where it holds them.
  Result<Done> Read(int64_t offset, size_t size, std::string& out) const {
    if (held_at_ >= 0 && offset >= held_at_ &&
        offset + static_cast<int64_t>(size) <= held_at_ + static_cast<int64_t>(held_.size())) {
      out.assign(held_, static_cast<size_t>(offset - held_at_), size);
      return Done{};
    }
    return file_.ReadExactlyAt(offset, size, out);
  }

 private:
  static constexpr int64_t kMostAhead = int64_t{64} << 10;
  // Offsets past any file are held here, so that adding a header's size cannot wrap.
  static constexpr uint64_t kFarthest = uint64_t{1} << 62;

  int64_t HeaderStart(size_t i) const {
    return static_cast<int64_t>(std::min<uint64_t>(directory_.entries[i].local_offset, kFarthest));
  }
  // The header's size if its extra field is as long as the central record's.
  int64_t HeaderGuess(size_t i) const {
    const ZipEntry& entry = directory_.entries[i];
    return zip::local::kSize + static_cast<int64_t>(entry.name.size()) +
           Get16(entry.central, zip::central::kExtraLength);
  }

  const HostFile& file_;
  const ArchiveDirectory& directory_;
  std::string held_;
  int64_t held_at_ = -1;
};

}  // namespace

Result<Done> CheckLocalHeaders(const HostFile& file, ArchiveDirectory& directory,
                               const std::unordered_map<int64_t, std::string>* read_back) {
  std::string header;
  std::string descriptor;
  HeaderReader headers(file, directory);
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    ZipEntry& entry = directory.entries[i];
    // A header read back whole while the file was written serves both reads.
    const std::string* kept = nullptr;
    if (read_back != nullptr) {
      auto found = read_back->find(static_cast<int64_t>(entry.local_offset));
      kept = found != read_back->end() ? &found->second : nullptr;
    }
    if (kept == nullptr && entry.local_offset <= static_cast<uint64_t>(directory.directory_at)) {
      headers.ReadAhead(i);
    }
    auto read_header = [&headers, kept, &entry](int64_t at, size_t size,
                                                std::string& out) -> Result<Done> {
      const int64_t skip = at - entry.start;
      if (kept != nullptr && skip >= 0 && static_cast<size_t>(skip) + size <= kept->size()) {
        out.assign(*kept, static_cast<size_t>(skip), size);
        return Done{};
      }
      return headers.Read(at, size, out);
    };
    const std::string who = Quoted(entry.name);
    auto disagree = [&who](const std::string& what) {
      std::string message = "the local header of " + who + " disagrees with its central record (";
      message += what;
      message += ")";
      return Error{message};
    };
    if (entry.local_offset > static_cast<uint64_t>(directory.directory_at)) {
      return Error{"the local header of " + who + " lies beyond the central directory"};
    }
    entry.start = static_cast<int64_t>(entry.local_offset);
    if (!read_header(entry.start, static_cast<size_t>(zip::local::kSize), header) ||
        Get32(header, 0) != zip::kLocalSignature) {
      return Error{"there is no local header for " + who + " at byte " +
                   std::to_string(entry.start + 1)};
    }
    size_t name_length = Get16(header, zip::local::kNameLength);
    size_t extra_length = Get16(header, zip::local::kExtraLength);
    uint32_t flags = Get16(header, zip::local::kFlags);
    uint32_t method = Get16(header, zip::local::kMethod);
    uint32_t crc = Get32(header, zip::local::kCrc);
    uint64_t csize = Get32(header, zip::local::kCompressedSize);
    uint64_t usize = Get32(header, zip::local::kUncompressedSize);
    std::string name_and_extra;
    if (!read_header(entry.start + zip::local::kSize, name_length + extra_length, name_and_extra)) {
      return Error{"the local header of " + who + " is cut off"};
    }
    if (std::string_view(name_and_extra).substr(0, name_length) != entry.name) {
      return disagree("name");
    }
    if (method != entry.method) {
      return disagree("method");
    }
    std::string_view extra = std::string_view(name_and_extra).substr(name_length);
    bool local_zip64 = false;
    if (csize == zip::kMarker32 || usize == zip::kMarker32) {
      int wanted = int{usize == zip::kMarker32} + int{csize == zip::kMarker32};
      size_t field_length = 0;
      std::optional<std::vector<uint64_t>> values =
          Zip64Values(extra, wanted, nullptr, &field_length);
      if (values && wanted == 1 && field_length >= 16) {
        // A local header's ZIP64 extra holds both sizes, whichever of them is marked.
        values = Zip64Values(extra, 2, nullptr);
        values->erase(values->begin() + (usize == zip::kMarker32 ? 1 : 0));
      }
      if (!values) {
        return disagree("its sizes are marked but it has no ZIP64 extra field");
      }
      size_t next = 0;
      if (usize == zip::kMarker32) {
        usize = (*values)[next++];
      }
      if (csize == zip::kMarker32) {
        csize = (*values)[next];
      }
      local_zip64 = true;
    }
    entry.data_start =
        entry.start + zip::local::kSize + static_cast<int64_t>(name_length + extra_length);
    // Compared before it is added: a ZIP64 size of 2^63 or more would wrap a file position.
    if (entry.data_start > directory.directory_at ||
        entry.compressed_size > static_cast<uint64_t>(directory.directory_at - entry.data_start)) {
      return Error{"the data of " + who + " run into the central directory"};
    }
    int64_t data_end = entry.data_start + static_cast<int64_t>(entry.compressed_size);
    entry.end = data_end;
    bool described = (flags & zip::kFlagDescriptor) != 0;
    if (!described) {
      if (crc != entry.crc) {
        return disagree("CRC");
      }
      if (csize != entry.compressed_size || usize != entry.uncompressed_size) {
        return disagree("sizes");
      }
      continue;
    }
    // With a data descriptor the header may leave CRC and sizes zero.
    if ((crc != 0 && crc != entry.crc) || (csize != 0 && csize != entry.compressed_size) ||
        (usize != 0 && usize != entry.uncompressed_size)) {
      return disagree("CRC or sizes");
    }
    // The descriptor comes with or without its signature, with sizes of 4 or of 8 bytes.
    int64_t room = directory.directory_at - data_end;
    if (!headers.Read(data_end, static_cast<size_t>(std::min<int64_t>(room, 24)), descriptor)) {
      return Error{"the data descriptor of " + who + " is cut off"};
    }
    std::string_view d = descriptor;
    int64_t length = 0;
    for (bool wide : {local_zip64, !local_zip64}) {
      for (bool signed_form : {true, false}) {
        size_t at = signed_form ? 4 : 0;
        size_t width = wide ? 8 : 4;
        if (length != 0 || d.size() < at + 4 + 2 * width ||
            (signed_form && Get32(d, 0) != zip::kDescriptorSignature)) {
          continue;
        }
        uint64_t d_csize = wide ? Get64(d, at + 4) : Get32(d, at + 4);
        uint64_t d_usize = wide ? Get64(d, at + 4 + width) : Get32(d, at + 4 + width);
        if (Get32(d, at) == entry.crc && d_csize == entry.compressed_size &&
            d_usize == entry.uncompressed_size) {
          length = static_cast<int64_t>(at + 4 + 2 * width);
        }
      }
    }
    if (length == 0) {
      return Error{"the data descriptor of " + who + " disagrees with its central record"};
    }
    entry.end = data_end + length;
  }

  std::vector<size_t> order(directory.entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&directory](size_t a, size_t b) {
    return directory.entries[a].start < directory.entries[b].start;
  });
  for (size_t i = 1; i < order.size(); ++i) {
    const ZipEntry& before = directory.entries[order[i - 1]];
    const ZipEntry& after = directory.entries[order[i]];
    if (before.end > after.start) {
      return Error{"the entries " + Quoted(before.name) + " and " + Quoted(after.name) +
                   " overlap"};
    }
  }
  return Done{};
}

Result<ArchiveDirectory> ReadCheckedDirectory(const HostFile& file, std::string* from_directory) {
  Result<ArchiveDirectory> directory = ReadArchiveDirectory(file, from_directory);
  if (!directory) {
    return directory;
  }
  QV_TRY_DONE(CheckLocalHeaders(file, *directory));
  return directory;
}

std::string PrintableName(std::string_view name) {
  auto plain = [](char c) {
    auto byte = static_cast<uint8_t>(c);
    return byte >= 0x20 && byte != 0x7F;
  };
  if (std::all_of(name.begin(), name.end(), plain)) {
    return std::string(name);
  }
  std::string text;
  for (char c : name) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

}  // namespace qv
