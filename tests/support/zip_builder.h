#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::test {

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
  // The end record claims this many entries.
  ZipBuilder& ClaimEntries(uint16_t count);
  ZipBuilder& Comment(const std::string& comment);
  // Bytes in front of the archive; offsets are left as if they were not there.
  ZipBuilder& Prefix(const std::string& bytes);

  std::string Bytes() const;

  // Byte offset of the central directory in Bytes(), for cutting it.
  size_t DirectoryOffset() const;

 private:
  struct Entry {
    std::string name;
    std::string data;
    std::optional<uint32_t> claimed_size;
    std::string extra;
  };
  std::vector<Entry> entries_;
  std::optional<uint16_t> claimed_entries_;
  std::string comment_;
  std::string prefix_;
};

// A data pattern of `size` bytes that differs per seed, for entries that must not compress.
std::string PatternData(const std::string& seed, uint32_t size);

uint32_t Crc32(const std::string& data);

}  // namespace qv::test
