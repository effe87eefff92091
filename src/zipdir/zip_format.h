#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::zip {

// The records of the ZIP format this program reads and writes: signatures, fixed sizes and
// the offsets of the fields used, counted from a record's first byte. Multi-byte values are
// little-endian.

inline constexpr uint32_t kLocalSignature = 0x04034b50;         // "PK" 3 4
inline constexpr uint32_t kCentralSignature = 0x02014b50;       // "PK" 1 2
inline constexpr uint32_t kEndSignature = 0x06054b50;           // "PK" 5 6
inline constexpr uint32_t kZip64EndSignature = 0x06064b50;      // "PK" 6 6
inline constexpr uint32_t kZip64LocatorSignature = 0x07064b50;  // "PK" 6 7
inline constexpr uint32_t kDescriptorSignature = 0x08074b50;    // "PK" 7 8

// Values that say "the real one is in the ZIP64 records".
inline constexpr uint32_t kMarker32 = 0xFFFFFFFF;
inline constexpr uint32_t kMarker16 = 0xFFFF;

// General purpose flag bit 3: CRC and sizes follow the data in a data descriptor.
inline constexpr uint16_t kFlagDescriptor = 0x0008;

// Extra field ids.
inline constexpr uint16_t kZip64Extra = 0x0001;

// The version ZIP64 records need to be read: 4.5.
inline constexpr uint16_t kZip64Version = 45;

namespace local {  // local file header
inline constexpr int64_t kSize = 30;
inline constexpr size_t kFlags = 6;
inline constexpr size_t kMethod = 8;
inline constexpr size_t kCrc = 14;
inline constexpr size_t kCompressedSize = 18;
inline constexpr size_t kUncompressedSize = 22;
inline constexpr size_t kNameLength = 26;
inline constexpr size_t kExtraLength = 28;
}  // namespace local

namespace central {  // central directory file header
inline constexpr int64_t kSize = 46;
inline constexpr size_t kFlags = 8;
inline constexpr size_t kMethod = 10;
inline constexpr size_t kCrc = 16;
inline constexpr size_t kCompressedSize = 20;
inline constexpr size_t kUncompressedSize = 24;
inline constexpr size_t kNameLength = 28;
inline constexpr size_t kExtraLength = 30;
inline constexpr size_t kCommentLength = 32;
inline constexpr size_t kDiskStart = 34;
inline constexpr size_t kLocalOffset = 42;
}  // namespace central

namespace end {  // end of central directory record
inline constexpr int64_t kSize = 22;
inline constexpr size_t kThisDisk = 4;
inline constexpr size_t kDirectoryDisk = 6;
inline constexpr size_t kDiskEntries = 8;
inline constexpr size_t kEntries = 10;
inline constexpr size_t kDirectorySize = 12;
inline constexpr size_t kDirectoryOffset = 16;
inline constexpr size_t kCommentLength = 20;
inline constexpr int64_t kLongestComment = 0xFFFF;
}  // namespace end

namespace zip64_end {  // ZIP64 end of central directory record
inline constexpr int64_t kSize = 56;
inline constexpr size_t kRecordSize = 4;  // the size of what follows this field
inline constexpr size_t kMadeBy = 12;
inline constexpr size_t kNeeded = 14;
inline constexpr size_t kThisDisk = 16;
inline constexpr size_t kDirectoryDisk = 20;
inline constexpr size_t kDiskEntries = 24;
inline constexpr size_t kEntries = 32;
inline constexpr size_t kDirectorySize = 40;
inline constexpr size_t kDirectoryOffset = 48;
}  // namespace zip64_end

namespace zip64_locator {  // ZIP64 end of central directory locator
inline constexpr int64_t kSize = 20;
inline constexpr size_t kRecordDisk = 4;
inline constexpr size_t kRecordOffset = 8;
inline constexpr size_t kDisks = 16;
}  // namespace zip64_locator

// Little-endian fields of stored bytes; the caller keeps at + width within bytes.
inline uint32_t Get16(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}
inline uint32_t Get32(std::string_view bytes, size_t at) {
  return Get16(bytes, at) | Get16(bytes, at + 2) << 16;
}
inline uint64_t Get64(std::string_view bytes, size_t at) {
  return uint64_t{Get32(bytes, at)} | uint64_t{Get32(bytes, at + 4)} << 32;
}
inline void Set16(char* at, uint32_t value) {
  at[0] = static_cast<char>(value & 0xFF);
  at[1] = static_cast<char>((value >> 8) & 0xFF);
}
inline void Set32(char* at, uint32_t value) {
  Set16(at, value & 0xFFFF);
  Set16(at + 2, value >> 16);
}
inline void Set64(char* at, uint64_t value) {
  Set32(at, static_cast<uint32_t>(value & 0xFFFFFFFF));
  Set32(at + 4, static_cast<uint32_t>(value >> 32));
}

// The values of an extra field block's ZIP64 field, in the order the marked fields ask
// for them; nullopt when the field is missing or too short.
inline std::optional<std::vector<uint64_t>> Zip64Values(std::string_view extra, int wanted,
                                                        size_t* first_at,
                                                        size_t* field_length = nullptr) {
  size_t at = 0;
  while (at + 4 <= extra.size()) {
    uint32_t id = Get16(extra, at);
    size_t length = Get16(extra, at + 2);
    if (at + 4 + length > extra.size()) {
      return std::nullopt;
    }
    if (id == kZip64Extra) {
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

}  // namespace qv::zip
