#include "zipdir/archive_directory.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zipdir/local_headers.h"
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
// A directory and the bytes after it up to this size are read once, into the buffer that holds
// them, reserved before their records are known to fill it: a size the file does not back then
// costs address space, not memory. A larger one is read again once they are.
constexpr uint64_t kMostReservedAhead = uint64_t{64} << 20;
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

// Parses the central record at the front of rest, numbered number in the directory; sets
// *size to its length.
Result<CentralRecord> ParseCentral(std::string_view rest, size_t number, size_t* size) {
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
  const std::string_view record = rest.substr(0, *size);
  const std::string_view name = record.substr(zip::central::kSize, name_length);
  std::string_view extra = record.substr(zip::central::kSize + name_length, extra_length);
  CentralRecord entry;
  entry.record_size = static_cast<uint32_t>(*size);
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
        zip::Zip64Values(extra, wanted, &first_at, &field_length);
    // A marked disk number is the 4 bytes after the 8-byte values; without them it stays
    // the marker, which no archive of one disk has.
    const size_t disk_at = static_cast<size_t>(wanted) * 8;
    if (values && big_disk && field_length >= disk_at + 4) {
      disk = Get32(extra, first_at + disk_at);
    }
    if (!values && wanted > 0) {
      return Error{"the central record of " + Quoted(name) +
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
      entry.zip64_offset_at = static_cast<uint32_t>(static_cast<size_t>(zip::central::kSize) +
                                                    name_length + first_at + next * 8);
      entry.local_offset = values->at(next);
    }
  }
  if (disk != 0) {
    return Error{"it is one segment of a multi-disk archive"};
  }
  return entry;
}

// Whether entries central records fill the directory_size bytes at directory_at exactly;
// Error names the first that does not read. The directory is read in blocks, each record
// parsed once its bytes are in and let go of then: a size or a count that the file does not
// back with records costs no more memory than a block and a record. With kept, the blocks are
// also added to it as they are read.
Result<Done> CheckRecordsFill(const HostFile& file, int64_t directory_at, uint64_t directory_size,
                              uint64_t entries, std::string* kept) {
  std::string held;   // bytes read and not yet let go of
  size_t parsed = 0;  // of held
  uint64_t read = 0;  // of the directory
  auto hold = [&](size_t wanted) -> Result<Done> {
    if (held.size() - parsed >= wanted || read == directory_size) {
      return Done{};
    }
    held.erase(0, parsed);
    parsed = 0;
    const auto more = static_cast<size_t>(
        std::min<uint64_t>(directory_size - read, std::max(wanted - held.size(), kDirectoryBlock)));
    std::string piece;
    QV_TRY_DONE(file.ReadAt(directory_at + static_cast<int64_t>(read), more, piece));
    held += piece;
    if (kept != nullptr) {
      *kept += piece;
    }
    read += more;
    return Done{};
  };
  for (uint64_t i = 0; i < entries; ++i) {
    QV_TRY_DONE(hold(static_cast<size_t>(zip::central::kSize)));
    if (held.size() - parsed >= static_cast<size_t>(zip::central::kSize)) {
      const std::string_view fixed = std::string_view(held).substr(parsed);
      QV_TRY_DONE(hold(
          static_cast<size_t>(zip::central::kSize) + Get16(fixed, zip::central::kNameLength) +
          Get16(fixed, zip::central::kExtraLength) + Get16(fixed, zip::central::kCommentLength)));
    }
    size_t size = 0;
    QV_TRY_DONE(
        ParseCentral(std::string_view(held).substr(parsed), static_cast<size_t>(i) + 1, &size));
    parsed += size;
  }
  const uint64_t left = directory_size - (read - (held.size() - parsed));
  if (left != 0) {
    return Error{"the central directory holds " + std::to_string(left) + " bytes more than its " +
                 std::to_string(entries) + " records"};
  }
  return Done{};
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

// The central records that fields give, ending at read.directory.directory_end; the
// directory's bytes take them as read, with room for the rest of the file after them.
Result<Done> ReadCentralRecords(const HostFile& file, const DirectoryFields& fields,
                                CentralRecords& read) {
  ArchiveDirectory& directory = read.directory;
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
  // The directory's bytes are held in a buffer with room for the rest of the file after them,
  // and parsed as held once its records are known to fill it.
  std::string& bytes = directory.bytes;
  const uint64_t whole =
      directory_size + static_cast<uint64_t>(directory.file_size - directory_end);
  const bool at_once = whole <= kMostReservedAhead;
  if (at_once) {
    bytes.reserve(static_cast<size_t>(whole));
  }
  QV_TRY_DONE(CheckRecordsFill(file, directory.directory_at, directory_size, entries,
                               at_once ? &bytes : nullptr));
  if (!at_once) {
    bytes.reserve(static_cast<size_t>(whole));
    QV_TRY_DONE(file.ReadAt(directory.directory_at, static_cast<size_t>(directory_size), bytes));
  }
  read.records.reserve(static_cast<size_t>(entries));
  size_t parsed = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    size_t size = 0;
    QV_TRY(record,
           ParseCentral(std::string_view(bytes).substr(parsed), static_cast<size_t>(i) + 1, &size));
    record->record_at = static_cast<int64_t>(parsed);
    read.records.push_back(ZipEntry{*record, 0, 0, 0});
    parsed += size;
  }
  if (parsed != directory_size) {
    return Error{"the central directory changed as it was read"};
  }
  return Done{};
}

// Whether the end record at position at describes a directory that reads; its records and
// the directory's fields as read, the bytes after the records not yet read.
Result<CentralRecords> TryEndRecord(const HostFile& file, int64_t file_size, int64_t at) {
  CentralRecords read;
  ArchiveDirectory& directory = read.directory;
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
    CentralRecords plain = read;
    if (ReadCentralRecords(file, fields, plain)) {
      return plain;
    }
  }
  if (located) {
    QV_TRY_DONE(ReadZip64End(file, locator_at, locator, fields, directory));
  }
  QV_TRY_DONE(ReadCentralRecords(file, fields, read));
  return read;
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

std::string_view ArchiveDirectory::RecordOf(const CentralRecord& record) const {
  return std::string_view(bytes).substr(static_cast<size_t>(record.record_at), record.record_size);
}

std::string_view ArchiveDirectory::NameOf(const CentralRecord& record) const {
  const std::string_view stored = RecordOf(record);
  return stored.substr(zip::central::kSize, Get16(stored, zip::central::kNameLength));
}

Result<CentralRecords> ReadArchiveDirectory(const HostFile& file) {
  QV_TRY(identity, file.Identity());
  const int64_t file_size = identity->size;
  // Candidates nearest the end first; one whose comment ends the file is the real end record
  // when its directory reads, else the nearest that reads (bytes were appended after it).
  std::optional<CentralRecords> appended;
  // The directory's bytes go on from the records as read to the file's end.
  auto found_at = [&](CentralRecords found) -> Result<CentralRecords> {
    ArchiveDirectory& directory = found.directory;
    std::string rest;
    QV_TRY_DONE(file.ReadAt(directory.directory_end,
                            static_cast<size_t>(file_size - directory.directory_end), rest));
    directory.bytes += rest;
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
      Result<CentralRecords> found = TryEndRecord(file, file_size, at);
      if (!found) {
        if (first_problem.empty()) {
          first_problem = found.error();
        }
        continue;
      }
      if (found->directory.TrailingBytes() == 0) {
        return found_at(std::move(*found));
      }
      if (!appended) {
        appended = std::move(*found);
      }
    }
    block_end = block_start;
  }
  if (appended) {
    return found_at(std::move(*appended));
  }
  return Error{first_problem.empty() ? "it has no end record" : first_problem};
}

Result<ArchiveDirectory> ReadCheckedDirectory(const HostFile& file, const HeldHeaders* held) {
  QV_TRY(read, ReadArchiveDirectory(file));
  return CheckLocalHeaders(file, std::move(*read), held);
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
