#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qv::test {

// One entry of an archive as the independent readers see it.
struct ReadEntry {
  std::string name;  // the name's bytes as stored in the central record
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;
  uint16_t method = 0;
  std::string raw;  // the data as stored (compressed when the entry is)
  // A digest of everything stored for the entry but its offset (the central record's fields,
  // its extra field with a ZIP64 offset zeroed, its comment; the local header, the data and
  // any data descriptor): two entries with the same digest were copied byte for byte.
  std::string digest;
  bool operator==(const ReadEntry& other) const = default;
  bool operator<(const ReadEntry& other) const {
    return std::tie(name, digest, crc, compressed_size, size, method, raw) <
           std::tie(other.name, other.digest, other.crc, other.compressed_size, other.size,
                    other.method, other.raw);
  }
};

struct ReadArchive {
  std::string comment;             // the archive's comment, raw
  std::vector<ReadEntry> entries;  // in directory order
};

// The readers ReadBack asks. libzip takes any locator signature 20 bytes before the end
// record for a ZIP64 locator, where the other readers fall back on a sound plain end record:
// such an archive is read by zipfile alone (no crc, sizes, method or raw data then; the
// digest covers them).
enum class Readers { kLibzipAndZipfile, kZipfileOnly };

// Reads an archive back with libzip (every entry's data read to its end, so its CRC is
// checked, and its stored data as they are) and with Python's zipfile (the digests, after it
// read and checked every entry too). nullopt with the reason in why when either cannot read
// it, or when they disagree on its comment or its number of entries.
std::optional<ReadArchive> ReadBack(const std::string& path, std::string& why,
                                    Readers readers = Readers::kLibzipAndZipfile);

// What the independent archive testers that are installed say against the archive: unzip -t
// and Python's testzip() always, 7-Zip and bsdtar when installed. Empty when every one of
// them tests it clean.
std::string ReadersComplaints(const std::string& path);

// The entries sorted, for comparing what several chunks hold with what an archive holds.
std::vector<ReadEntry> Sorted(std::vector<ReadEntry> entries);

// The names in the order the entries hold them, any not among them last: a chunk keeps its
// archive's order, and an archiver's order may follow the directory it read.
std::vector<std::string> InArchiveOrder(std::vector<std::string> names,
                                        const std::vector<ReadEntry>& entries);

// The entries' names, in their order.
std::vector<std::string> NamesOf(const std::vector<ReadEntry>& entries);

}  // namespace qv::test
