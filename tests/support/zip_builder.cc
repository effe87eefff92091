/*
 * Lays out ZIP archives as byte strings from a list of entries whose data are stored, not
 * compressed. The chained setters only record settings; Bytes() turns them into local headers,
 * data, central directory and end records, and leaves the builder unchanged. Setters for one entry
 * act on the entry added last, so Add() or AddData() must come before them. DirectoryOffset()
 * repeats the size arithmetic of the local part of Bytes(), so a change to that layout has to be
 * made in both.
 */
#include "zip_builder.h"

#include <array>

namespace qv::test {

// Bits above the low 16 are dropped: 0x7075 is appended as 75 70, and 0x10001 as 01 00.
void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Put64(std::string& out, uint64_t value) {
  Put32(out, static_cast<uint32_t>(value & 0xFFFFFFFF));
  Put32(out, static_cast<uint32_t>(value >> 32));
}

namespace {}  // namespace

// Table-driven CRC-32 as ZIP uses it, with the reflected polynomial. The table is built on the
// first call and then shared. Empty data give 0, since the start value and the final inversion
// cancel out.
uint32_t Crc32(const std::string& data) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) {
        c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      }
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFFu;
  for (char ch : data) {
    crc = table[(crc ^ static_cast<uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string PatternData(const std::string& seed, uint32_t size) {
  // Setting the low bit keeps the state from being zero, which the shifts and XORs below would
  // never leave.
  uint32_t state = Crc32(seed) | 1;
  std::string data(size, '\0');
  // One xorshift step per byte, of which the low 8 bits are used. The same seed repeats the same
  // bytes, and a shorter size gives the beginning of a longer one.
  for (char& c : data) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xFF);
  }
  return data;
}

std::string UnicodePathExtra(const std::string& stored, const std::string& utf8) {
  // The field's data are a version byte, the CRC of the stored name and the UTF-8 name. A 6-byte
  // name makes 1 + 4 + 6 = 11 bytes, or 15 with the id and length in front.
  std::string data = std::string(1, '\1');
  Put32(data, Crc32(stored));
  data += utf8;
  std::string extra;
  Put16(extra, 0x7075);
  Put16(extra, static_cast<uint32_t>(data.size()));
  return extra + data;
}

ZipBuilder& ZipBuilder::Add(const std::string& name, uint32_t size) {
  return AddData(name, PatternData(name, size));
}

// Names are not checked for duplicates, so the same name added twice makes two entries.
ZipBuilder& ZipBuilder::AddData(const std::string& name, const std::string& data) {
  Entry entry;
  entry.name = name;
  entry.data = data;
  entries_.push_back(entry);
  return *this;
}

// Has no effect on an entry whose sizes Zip64Central() marks, because Bytes() then writes the
// marker instead.
ZipBuilder& ZipBuilder::ClaimSize(uint32_t size) {
  entries_.back().claimed_size = size;
  return *this;
}

ZipBuilder& ZipBuilder::Extra(const std::string& extra) {
  entries_.back().extra = extra;
  return *this;
}

ZipBuilder& ZipBuilder::Descriptor(bool with_signature, bool wide) {
  entries_.back().descriptor = with_signature ? 1 : 2;
  entries_.back().wide_descriptor = wide;
  return *this;
}

// Also replaces the zero that a descriptor would put in the local header; the descriptor itself
// still carries the true CRC.
ZipBuilder& ZipBuilder::LocalCrc(uint32_t crc) {
  entries_.back().local_crc = crc;
  return *this;
}

ZipBuilder& ZipBuilder::LocalExtra(const std::string& extra) {
  entries_.back().local_extra = extra;
  return *this;
}

ZipBuilder& ZipBuilder::EntryComment(const std::string& comment) {
  entries_.back().comment = comment;
  return *this;
}

ZipBuilder& ZipBuilder::Zip64Central(bool sizes, bool offset) {
  entries_.back().zip64_sizes = sizes;
  entries_.back().zip64_offset = offset;
  return *this;
}

ZipBuilder& ZipBuilder::Zip64Local() {
  entries_.back().zip64_local = true;
  return *this;
}

ZipBuilder& ZipBuilder::Zip64End() {
  zip64_end_ = true;
  return *this;
}

// The end record's comment length does not count these bytes, so its comment no longer reaches the
// end of the file.
ZipBuilder& ZipBuilder::Trailing(const std::string& bytes) {
  trailing_ = bytes;
  return *this;
}

// With Zip64End() the claim shows in the ZIP64 record, as the end record then holds 0xFFFF.
ZipBuilder& ZipBuilder::ClaimEntries(uint16_t count) {
  claimed_entries_ = count;
  return *this;
}

ZipBuilder& ZipBuilder::Comment(const std::string& comment) {
  comment_ = comment;
  return *this;
}

ZipBuilder& ZipBuilder::BeforeDirectory(const std::string& bytes) {
  before_directory_ = bytes;
  return *this;
}

ZipBuilder& ZipBuilder::Prefix(const std::string& bytes, bool adjusted) {
  prefix_ = bytes;
  prefix_adjusted_ = adjusted;
  return *this;
}

// A position in the finished string, so the prefix counts here whether or not the stored offsets
// were adjusted for it. One entry "A.TXT" of 1200 bytes gives 30 + 5 + 1200 = 1235; a signed
// descriptor with 4-byte sizes adds 16 and makes it 1251.
size_t ZipBuilder::DirectoryOffset() const {
  size_t offset = prefix_.size();
  for (const Entry& e : entries_) {
    size_t descriptor = 0;
    if (e.descriptor != 0) {
      descriptor = (e.descriptor == 1 ? 4u : 0u) + 4u + (e.wide_descriptor ? 16u : 8u);
    }
    // 30 is the fixed part of a local header; 20 is the ZIP64 field, a 4-byte head and two 8-byte
    // sizes.
    offset += 30 + e.name.size() + e.local_extra.size() + (e.zip64_local ? 20 : 0) + e.data.size() +
              descriptor;
  }
  return offset + before_directory_.size();
}

std::string ZipBuilder::Bytes() const {
  // Built without the prefix, which is put in front at the very end; until then, positions in out
  // need base added to become stored offsets.
  std::string out;
  std::vector<uint32_t> offsets;
  // Where the offsets count from: the file's first byte, or the archive's behind the prefix.
  const auto base = static_cast<uint32_t>(prefix_adjusted_ ? prefix_.size() : 0);
  for (const Entry& e : entries_) {
    offsets.push_back(base + static_cast<uint32_t>(out.size()));
    uint32_t crc = Crc32(e.data);
    auto size = static_cast<uint32_t>(e.data.size());
    bool described = e.descriptor != 0;
    std::string local_extra = e.local_extra;
    // Appended after the caller's extra bytes. Both sizes are equal because the data are stored.
    if (e.zip64_local) {
      Put16(local_extra, 1);
      Put16(local_extra, 16);
      Put64(local_extra, described ? 0 : size);
      Put64(local_extra, described ? 0 : size);
    }
    // The ZIP64 marker wins over the zero of a described entry, so with both settings the zeros
    // stand in the extra field.
    const uint32_t local_size = e.zip64_local ? 0xFFFFFFFFu : described ? 0 : size;
    Put32(out, 0x04034b50);
    Put16(out, 10);                 // version needed
    Put16(out, described ? 8 : 0);  // flags
    Put16(out, 0);                  // stored
    Put16(out, 0);                  // time
    Put16(out, 0x21);               // date: 1980-01-01
    Put32(out, e.local_crc.value_or(described ? 0 : crc));
    Put32(out, local_size);
    Put32(out, local_size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, static_cast<uint32_t>(local_extra.size()));
    out += e.name;
    out += local_extra;
    out += e.data;
    // The signature is optional in a descriptor; the CRC and sizes that follow are the true ones
    // in either form.
    if (e.descriptor == 1) {
      Put32(out, 0x08074b50);
    }
    if (described) {
      Put32(out, crc);
      if (e.wide_descriptor) {
        Put64(out, size);
        Put64(out, size);
      } else {
        Put32(out, size);
        Put32(out, size);
      }
    }
  }
  out += before_directory_;
  // Two views of the same place: directory_start is the offset written into the end records,
  // directory_at the index in out from which the directory's length is measured.
  const uint32_t directory_start = base + static_cast<uint32_t>(out.size());
  const auto directory_at = out.size();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    uint32_t size = static_cast<uint32_t>(e.data.size());
    std::string extra = e.extra;
    if (e.zip64_sizes || e.zip64_offset) {
      Put16(extra, 1);
      // The length covers just the values present: 16 for sizes, 8 for an offset, 24 for both. The
      // sizes come first, as readers tell the values apart by their order.
      Put16(extra, (e.zip64_sizes ? 16u : 0u) + (e.zip64_offset ? 8u : 0u));
      if (e.zip64_sizes) {
        Put64(extra, size);
        Put64(extra, size);
      }
      if (e.zip64_offset) {
        Put64(extra, offsets[i]);
      }
    }
    Put32(out, 0x02014b50);
    Put16(out, 20);  // made by
    Put16(out, 10);
    Put16(out, e.descriptor != 0 ? 8 : 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0x21);
    Put32(out, Crc32(e.data));
    Put32(out, e.zip64_sizes ? 0xFFFFFFFFu : e.claimed_size.value_or(size));
    Put32(out, e.zip64_sizes ? 0xFFFFFFFFu : size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, static_cast<uint32_t>(extra.size()));
    Put16(out, static_cast<uint32_t>(e.comment.size()));
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, 0);  // external attributes
    Put32(out, e.zip64_offset ? 0xFFFFFFFFu : offsets[i]);
    out += e.name;
    out += extra;
    out += e.comment;
  }
  // Taken before any end record is appended, so that it spans the central records alone.
  const auto directory_size = static_cast<uint32_t>(out.size() - directory_at);
  // The ZIP64 record holds the whole count; the end record's 16 bits only a claimed or small one.
  const uint64_t full_count = claimed_entries_ ? *claimed_entries_ : entries_.size();
  // Cut to 16 bits: 65537 entries without a claim would give 1 here.
  const auto count = static_cast<uint16_t>(full_count);
  if (zip64_end_) {
    // Noted before the record is written, because the locator behind it has to point at its first
    // byte.
    auto record_at = base + static_cast<uint64_t>(out.size());
    Put32(out, 0x06064b50);
    Put64(out, 44);  // the record's size after this field
    Put16(out, 45);
    Put16(out, 45);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, full_count);
    Put64(out, full_count);
    Put64(out, directory_size);
    Put64(out, directory_start);
    Put32(out, 0x07064b50);
    Put32(out, 0);
    Put64(out, record_at);
    Put32(out, 1);
  }
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, zip64_end_ ? 0xFFFF : count);
  Put16(out, zip64_end_ ? 0xFFFF : count);
  Put32(out, zip64_end_ ? 0xFFFFFFFFu : directory_size);
  Put32(out, zip64_end_ ? 0xFFFFFFFFu : directory_start);
  Put16(out, static_cast<uint32_t>(comment_.size()));
  out += comment_;
  out += trailing_;
  return prefix_ + out;
}

}  // namespace qv::test
