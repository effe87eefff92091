#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// Little-endian fields, appended to out, for records laid out by hand.
void Put16(std::string& out, uint32_t value);
void Put32(std::string& out, uint32_t value);
void Put64(std::string& out, uint64_t value);

// Writes small stored ZIP archives byte by byte, with knobs that break them on purpose.
//   ZipBuilder{}.Add("A.TXT", 1200).Add("B.TXT", 90).Bytes()
class ZipBuilder {
 public:
  // An entry of `size` bytes of a pattern that depends on the name.
  ZipBuilder& Add(const std::string& name, uint32_t size);
  // An entry with the given data.
  ZipBuilder& AddData(const std::string& name, const std::string& data);
  // The central directory of the last entry claims this compressed size (for example the
  // ZIP64 marker 0xFFFFFFFF); the data stay as they are.
  ZipBuilder& ClaimSize(uint32_t size);
  // Extra field bytes in the last entry's central header.
  ZipBuilder& Extra(const std::string& extra);
  // Flag bit 3 for the last entry: zero CRC and sizes in its local header, a data descriptor
  // (with or without its signature, with sizes of 4 or of 8 bytes) after its data.
  ZipBuilder& Descriptor(bool with_signature = true, bool wide = false);
  // The last entry's local header gives this CRC, disagreeing with its central record.
  ZipBuilder& LocalCrc(uint32_t crc);
  // Extra field bytes in the last entry's local header.
  ZipBuilder& LocalExtra(const std::string& extra);
  // A comment for the last entry in its central record.
  ZipBuilder& EntryComment(const std::string& comment);
  // The last entry's central record marks its sizes, its offset or both FFFFFFFF and gives the
  // true values in a ZIP64 extra field after any Extra().
  ZipBuilder& Zip64Central(bool sizes = true, bool offset = true);
  // The last entry's local header marks its sizes FFFFFFFF and gives them (zero with a data
  // descriptor) in a ZIP64 extra field after any LocalExtra().
  ZipBuilder& Zip64Local();
  // A ZIP64 end record and locator before the end record, whose count, size and offset then
  // hold the markers.
  ZipBuilder& Zip64End();
  // Bytes between the last entry's data and the central directory, which the end record's
  // offset steps over (as a signing block lies there).
  ZipBuilder& BeforeDirectory(const std::string& bytes);
  // Bytes after the end record and its comment.
  ZipBuilder& Trailing(const std::string& bytes);
  // The end record claims this many entries.
  ZipBuilder& ClaimEntries(uint16_t count);
  ZipBuilder& Comment(const std::string& comment);
  // Bytes in front of the archive; offsets are left as if they were not there unless
  // adjusted, when they count from the file's first byte.
  ZipBuilder& Prefix(const std::string& bytes, bool adjusted = false);

  std::string Bytes() const;

  // Byte offset of the central directory in Bytes(), for cutting it.
  size_t DirectoryOffset() const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    std::optional<uint32_t> claimed_size;
    std::string extra;
    std::string local_extra;
    std::string comment;
    int descriptor = 0;  // 0 none, 1 with its signature, 2 without
    bool wide_descriptor = false;
    std::optional<uint32_t> local_crc;
    bool zip64_sizes = false;
    bool zip64_offset = false;
    bool zip64_local = false;
  };
  std::vector<Entry> entries_;
  std::optional<uint16_t> claimed_entries_;
  std::string comment_;
  std::string prefix_;
  bool prefix_adjusted_ = false;
  std::string trailing_;
  std::string before_directory_;
  bool zip64_end_ = false;
};

// A data pattern of `size` bytes that differs per seed, for entries that must not compress.
std::string PatternData(const std::string& seed, uint32_t size);

uint32_t Crc32(const std::string& data);

// A Unicode Path extra field (0x7075) giving the UTF-8 name of a name stored in another
// encoding, as one archiver writes it into the local header and the central record alike.
std::string UnicodePathExtra(const std::string& stored, const std::string& utf8);

}  // namespace qv::test
