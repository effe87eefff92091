#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "host/host_file.h"

namespace qv {

// One central record as read: where its bytes lie in the directory's bytes, and the values it
// gives (ZIP64 values where the record holds markers). Fixed-size: the name and the rest of
// the record stay in the directory's bytes, held once.
struct CentralRecord {
  int64_t record_at = 0;         // offset of the record in ArchiveDirectory::bytes
  uint32_t record_size = 0;      // fixed part, name, extra field and comment
  uint32_t zip64_offset_at = 0;  // position in the record of the ZIP64 local offset; 0: none
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_offset = 0;
  uint32_t crc = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
};

// One entry whose local header has been checked against its central record, with the file
// positions of its local header, of its data and of the first byte after the data and its
// data descriptor.
struct ZipEntry : CentralRecord {
  int64_t start = 0;
  int64_t data_start = 0;
  int64_t end = 0;

  // Bytes the entry takes in an archive: local header, data, descriptor and central record.
  int64_t Cost() const { return end - start + int64_t{record_size}; }
};

// An archive's directory, read forward from the offsets its end record gives, every entry's
// local header checked.
struct ArchiveDirectory {
  std::vector<ZipEntry> entries;  // in directory order
  // The file's bytes from the directory's start to its end, as read: the central records
  // back to back, the end records, the comment and any bytes after it.
  std::string bytes;
  std::string comment;           // the archive comment
  std::string end_record;        // the 22 bytes of the end record as stored
  std::string zip64_end_record;  // the ZIP64 end record as stored; empty when there is none
  std::string zip64_locator;     // its locator as stored
  int64_t end_record_at = 0;     // file position of the end record
  int64_t directory_at = 0;      // file position of the first central record
  int64_t directory_end = 0;     // file position just after the last central record
  int64_t file_size = 0;

  // The central record of an entry (or of a record as read) as stored, and its name's bytes.
  std::string_view RecordOf(const CentralRecord& record) const;
  std::string_view NameOf(const CentralRecord& record) const;
  // Bytes after the end record and its comment.
  int64_t TrailingBytes() const;
  // Bytes an archive's end takes once: the end record with the comment, and the ZIP64 end
  // record and locator when the archive has them.
  int64_t EndCost() const;
};

// A directory as read, before any local header is checked: its records, in directory order,
// and every field of the directory but its entries. The records are held as the entries they
// become, their positions unset, so that the check fills them in where they lie rather than
// holding a second list beside them.
struct CentralRecords {
  ArchiveDirectory directory;
  std::vector<ZipEntry> records;
};

// Reads the directory as ZIP readers do: the end record nearest the file's end whose comment
// ends the file (else, for bytes appended after it, the nearest whose directory reads), the
// ZIP64 end record its locator points to (unless the end record holds every value and its
// own directory reads), and every central record forward from the directory's start, which
// must chain exactly to the end records. Refuses multi-disk archives and offsets that leave
// room for bytes in front of the archive. Error says what is wrong, naming the entry where
// there is one.
Result<CentralRecords> ReadArchiveDirectory(const HostFile& file);

// Local headers as they were read back from a file while it was written, by file offset.
using HeldHeaders = std::unordered_map<int64_t, std::string>;

// ReadArchiveDirectory, then CheckLocalHeaders (local_headers.h): the directory of an archive
// to take entries from. Error says what is wrong, as the one of the two that found it says it.
Result<ArchiveDirectory> ReadCheckedDirectory(const HostFile& file,
                                              const HeldHeaders* held = nullptr);

// Name bytes for a message: bytes below 0x20 and 0x7F as "\xNN", the others as they are.
std::string PrintableName(std::string_view name);

}  // namespace qv
