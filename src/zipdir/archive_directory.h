#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "host/host_file.h"

namespace qv {

// One entry as the central directory stores it, with what its local header adds.
struct ZipEntry {
  std::string central;  // the central record as stored: fixed part, name, extra, comment
  std::string name;     // the name bytes as stored
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;  // ZIP64 values where the record holds markers
  uint64_t uncompressed_size = 0;
  uint64_t local_offset = 0;
  size_t zip64_offset_at = 0;  // position in central of the ZIP64 local offset; 0: none

  // Known once CheckLocalHeaders has passed: file positions of the local header, of the data
  // and of the first byte after the data and its data descriptor.
  int64_t start = 0;
  int64_t data_start = 0;
  int64_t end = 0;

  // Bytes the entry takes in an archive: local header, data, descriptor and central record.
  int64_t Cost() const { return end - start + static_cast<int64_t>(central.size()); }
};

// An archive's directory, read forward from the offsets its end record gives.
struct ArchiveDirectory {
  std::vector<ZipEntry> entries;  // in directory order
  std::string comment;            // the archive comment
  std::string end_record;         // the 22 bytes of the end record as stored
  std::string zip64_end_record;   // the ZIP64 end record as stored; empty when there is none
  std::string zip64_locator;      // its locator as stored
  int64_t end_record_at = 0;      // file position of the end record
  int64_t directory_at = 0;       // file position of the first central record
  int64_t directory_end = 0;      // file position just after the last central record
  int64_t file_size = 0;

  // Bytes after the end record and its comment.
  int64_t TrailingBytes() const;
  // Bytes an archive's end takes once: the end record with the comment, and the ZIP64 end
  // record and locator when the archive has them.
  int64_t EndCost() const;
};

// Reads the directory as ZIP readers do: the end record nearest the file's end whose comment
// ends the file (else, for bytes appended after it, the nearest whose directory reads), the
// ZIP64 end record its locator points to, and every central record forward from the
// directory's start, which must chain exactly to the end records. Refuses multi-disk
// archives and offsets that leave room for bytes in front of the archive. Error says what
// is wrong, naming the entry where there is one. With from_directory, also the file's bytes
// from the directory's start to its end, as they were read.
Result<ArchiveDirectory> ReadArchiveDirectory(const HostFile& file,
                                              std::string* from_directory = nullptr);

// Reads every entry's local header and checks it against the central record: name, method,
// CRC and sizes (zero where bit 3 announces a data descriptor, which must then agree; the
// ZIP64 extra where the header holds markers). Sets start, data_start and end, and checks
// that no two entries overlap and that none reaches into the directory.
// With read_back, the headers of file as they were read back from it while it was written
// (by file offset) are parsed from there instead of being read again.
Result<Done> CheckLocalHeaders(const HostFile& file, ArchiveDirectory& directory,
                               const std::unordered_map<int64_t, std::string>* read_back = nullptr);

// ReadArchiveDirectory, then CheckLocalHeaders: the directory of an archive to take entries
// from. Error says what is wrong, as the one of the two that found it says it.
Result<ArchiveDirectory> ReadCheckedDirectory(const HostFile& file,
                                              std::string* from_directory = nullptr);

// Name bytes for a message: bytes below 0x20 and 0x7F as "\xNN", the others as they are.
std::string PrintableName(std::string_view name);

}  // namespace qv
