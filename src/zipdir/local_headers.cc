#include "zipdir/local_headers.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/file_view.h"
#include "zipdir/zip_format.h"

namespace qv {
namespace {

using zip::Get16;
using zip::Get32;
using zip::Get64;

// The local headers' bytes, read in ranges of the size the central records give them: a lone
// header costs a read of its own size, never of the data after it, and headers with little
// data between them come in one read, up to 64 KiB. Where the headers lie close together on
// the whole, they are copied out of a mapping of the file instead: a fault brings in the pages
// around it, where a read call for each header cost more than its check. The bytes are the
// file's either way.
class HeaderReader {
 public:
  HeaderReader(const HostFile& file, const CentralRecords& read, bool may_map)
      : file_(file), read_(read) {
    const auto count = static_cast<int64_t>(read.records.size());
    if (may_map && count >= kFewestMapped &&
        read.directory.directory_at / count < kMostMappedSpan) {
      Result<FileView> view = FileView::Of(file);
      if (view && view->size() > 0) {
        view_.emplace(std::move(*view));
        guard_.emplace();
      }
    }
  }

  // Where the header of the record at position i of the directory is not yet held, reads it
  // together with the headers of the records after it that lie close behind it.
  void ReadAhead(size_t i) {
    if (view_) {
      return;
    }
    const int64_t start = HeaderStart(i);
    int64_t end = start + HeaderGuess(i);
    if (start >= held_at_ && end <= held_at_ + static_cast<int64_t>(held_.size())) {
      return;
    }
    for (size_t next = i + 1; next < read_.records.size(); ++next) {
      const int64_t next_start = HeaderStart(next);
      const int64_t next_end = next_start + HeaderGuess(next);
      // Data between the headers comes along only while it is small, at most 512 bytes or the
      // header's own size: a read saved costs more than that many bytes read for nothing, and
      // an archive of larger entries is read no more than its headers.
      if (next_start < end || next_start - end > std::max(kSmallData, HeaderGuess(next)) ||
          next_end > read_.directory.directory_at || next_end - start > kMostAhead) {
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
  Result<Done> Read(int64_t offset, size_t size, std::string& out) {
    if (view_) {
      Result<Done> copied = CopyBytes(*view_, offset, size, out);
      Touched(offset, static_cast<int64_t>(size));
      return copied;
    }
    if (held_at_ >= 0 && offset >= held_at_ &&
        offset + static_cast<int64_t>(size) <= held_at_ + static_cast<int64_t>(held_.size())) {
      out.assign(held_, static_cast<size_t>(offset - held_at_), size);
      return Done{};
    }
    return file_.ReadExactlyAt(offset, size, out);
  }

 private:
  static constexpr int64_t kMostAhead = int64_t{64} << 10;
  static constexpr int64_t kSmallData = 512;
  // Mapped where there are this many headers or more, on average less than this apart: a
  // fault costs about what two or three read calls do.
  static constexpr int64_t kFewestMapped = 64;
  static constexpr int64_t kMostMappedSpan = int64_t{16} << 10;
  // The mapped pages read are let go each time the reads have covered this much, so that the
  // mapping adds little to the peak whatever the archive's size.
  static constexpr int64_t kMostMappedHeld = int64_t{2} << 20;

  void Touched(int64_t offset, int64_t size) {
    if (touched_from_ < 0) {
      touched_from_ = offset;
      touched_to_ = offset;
    }
    touched_from_ = std::min(touched_from_, offset);
    touched_to_ = std::max(touched_to_, offset + size);
    if (touched_to_ - touched_from_ > kMostMappedHeld) {
      view_->DropPages(touched_from_, touched_to_ - touched_from_);
      touched_from_ = -1;
    }
  }
  // Offsets past any file are held here, so that adding a header's size cannot wrap.
  static constexpr uint64_t kFarthest = uint64_t{1} << 62;

  int64_t HeaderStart(size_t i) const {
    return static_cast<int64_t>(std::min<uint64_t>(read_.records[i].local_offset, kFarthest));
  }
  // The header's size if its extra field is as long as the central record's.
  int64_t HeaderGuess(size_t i) const {
    const std::string_view record = read_.directory.RecordOf(read_.records[i]);
    return zip::local::kSize + Get16(record, zip::central::kNameLength) +
           Get16(record, zip::central::kExtraLength);
  }

  const HostFile& file_;
  const CentralRecords& read_;
  std::string held_;
  int64_t held_at_ = -1;
  std::optional<FileView> view_;
  std::optional<CutFileGuard> guard_;
  int64_t touched_from_ = -1;
  int64_t touched_to_ = -1;
};

// What a local header says of its entry, ZIP64 sizes resolved.
struct LocalHeader {
  uint32_t flags = 0;
  uint32_t method = 0;
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  size_t length = 0;   // fixed part, name and extra field
  bool zip64 = false;  // its sizes come from a ZIP64 extra field
};

Error Disagrees(const std::string& who, const std::string& what) {
  return Error{"the local header of " + who + " disagrees with its central record (" + what + ")"};
}

// Reads the local header at start and checks that it names the entry, with its method.
// read_header gives exactly the bytes asked for, or an error.
template <typename ReadHeader>
Result<LocalHeader> ReadLocalHeader(int64_t start, std::string_view name, uint32_t method,
                                    const std::string& who, const ReadHeader& read_header) {
  std::string fixed;
  if (!read_header(start, static_cast<size_t>(zip::local::kSize), fixed) ||
      Get32(fixed, 0) != zip::kLocalSignature) {
    return Error{"there is no local header for " + who + " at byte " + std::to_string(start + 1)};
  }
  LocalHeader header;
  const size_t name_length = Get16(fixed, zip::local::kNameLength);
  const size_t extra_length = Get16(fixed, zip::local::kExtraLength);
  header.length = static_cast<size_t>(zip::local::kSize) + name_length + extra_length;
  header.flags = Get16(fixed, zip::local::kFlags);
  header.method = Get16(fixed, zip::local::kMethod);
  header.crc = Get32(fixed, zip::local::kCrc);
  header.compressed_size = Get32(fixed, zip::local::kCompressedSize);
  header.uncompressed_size = Get32(fixed, zip::local::kUncompressedSize);
  std::string name_and_extra;
  if (!read_header(start + zip::local::kSize, name_length + extra_length, name_and_extra)) {
    return Error{"the local header of " + who + " is cut off"};
  }
  if (std::string_view(name_and_extra).substr(0, name_length) != name) {
    return Disagrees(who, "name");
  }
  if (header.method != method) {
    return Disagrees(who, "method");
  }
  const bool big_usize = header.uncompressed_size == zip::kMarker32;
  const bool big_csize = header.compressed_size == zip::kMarker32;
  if (!big_usize && !big_csize) {
    return header;
  }
  const std::string_view extra = std::string_view(name_and_extra).substr(name_length);
  const int wanted = int{big_usize} + int{big_csize};
  size_t field_length = 0;
  std::optional<std::vector<uint64_t>> values =
      zip::Zip64Values(extra, wanted, nullptr, &field_length);
  if (values && wanted == 1 && field_length >= 16) {
    // A local header's ZIP64 extra holds both sizes, whichever of them is marked.
    values = zip::Zip64Values(extra, 2, nullptr);
    values->erase(values->begin() + (big_usize ? 1 : 0));
  }
  if (!values) {
    return Disagrees(who, "its sizes are marked but it has no ZIP64 extra field");
  }
  size_t next = 0;
  if (big_usize) {
    header.uncompressed_size = (*values)[next++];
  }
  if (big_csize) {
    header.compressed_size = (*values)[next];
  }
  header.zip64 = true;
  return header;
}

// The length of the data descriptor in descriptor (the bytes after the entry's data): with or
// without its signature, with sizes of 4 or of 8 bytes (8 first after a ZIP64 local header),
// CRC and sizes those of the central record.
Result<int64_t> DescriptorLength(std::string_view descriptor, const CentralRecord& record,
                                 bool zip64, const std::string& who) {
  for (bool wide : {zip64, !zip64}) {
    for (bool signed_form : {true, false}) {
      const size_t at = signed_form ? 4 : 0;
      const size_t width = wide ? 8 : 4;
      if (descriptor.size() < at + 4 + 2 * width ||
          (signed_form && Get32(descriptor, 0) != zip::kDescriptorSignature)) {
        continue;
      }
      const uint64_t csize = wide ? Get64(descriptor, at + 4) : Get32(descriptor, at + 4);
      const uint64_t usize =
          wide ? Get64(descriptor, at + 4 + width) : Get32(descriptor, at + 4 + width);
      if (Get32(descriptor, at) == record.crc && csize == record.compressed_size &&
          usize == record.uncompressed_size) {
        return static_cast<int64_t>(at + 4 + 2 * width);
      }
    }
  }
  return Error{"the data descriptor of " + who + " disagrees with its central record"};
}

// The entry of a central record whose local header says the same, where its data and data
// descriptor lie before the directory at directory_at.
template <typename ReadHeader>
Result<ZipEntry> CheckedEntry(const CentralRecord& record, std::string_view name,
                              int64_t directory_at, HeaderReader& headers,
                              const ReadHeader& read_header) {
  const std::string who = PrintableName(name);
  if (record.local_offset > static_cast<uint64_t>(directory_at)) {
    return Error{"the local header of " + who + " lies beyond the central directory"};
  }
  const auto start = static_cast<int64_t>(record.local_offset);
  QV_TRY(header, ReadLocalHeader(start, name, record.method, who, read_header));
  const int64_t data_start = start + static_cast<int64_t>(header->length);
  // Compared before it is added: a ZIP64 size of 2^63 or more would wrap a file position.
  if (data_start > directory_at ||
      record.compressed_size > static_cast<uint64_t>(directory_at - data_start)) {
    return Error{"the data of " + who + " run into the central directory"};
  }
  const int64_t data_end = data_start + static_cast<int64_t>(record.compressed_size);
  if ((header->flags & zip::kFlagDescriptor) == 0) {
    if (header->crc != record.crc) {
      return Disagrees(who, "CRC");
    }
    if (header->compressed_size != record.compressed_size ||
        header->uncompressed_size != record.uncompressed_size) {
      return Disagrees(who, "sizes");
    }
    return ZipEntry{record, start, data_start, data_end};
  }
  // With a data descriptor the header may leave CRC and sizes zero.
  if ((header->crc != 0 && header->crc != record.crc) ||
      (header->compressed_size != 0 && header->compressed_size != record.compressed_size) ||
      (header->uncompressed_size != 0 && header->uncompressed_size != record.uncompressed_size)) {
    return Disagrees(who, "CRC or sizes");
  }
  std::string descriptor;
  const int64_t room = directory_at - data_end;
  if (!headers.Read(data_end, static_cast<size_t>(std::min<int64_t>(room, 24)), descriptor)) {
    return Error{"the data descriptor of " + who + " is cut off"};
  }
  QV_TRY(length, DescriptorLength(descriptor, record, header->zip64, who));
  return ZipEntry{record, start, data_start, data_end + *length};
}

// That no two entries share a byte: each ends before the next in the file begins.
Result<Done> CheckNoOverlap(const ArchiveDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&entries](size_t a, size_t b) { return entries[a].start < entries[b].start; });
  for (size_t i = 1; i < order.size(); ++i) {
    const ZipEntry& before = entries[order[i - 1]];
    const ZipEntry& after = entries[order[i]];
    if (before.end > after.start) {
      return Error{"the entries " + PrintableName(directory.NameOf(before)) + " and " +
                   PrintableName(directory.NameOf(after)) + " overlap"};
    }
  }
  return Done{};
}

}  // namespace

Result<ArchiveDirectory> CheckLocalHeaders(const HostFile& file, CentralRecords read,
                                           const HeldHeaders* held) {
  const int64_t directory_at = read.directory.directory_at;
  // A file whose headers were held as it was written has few left to read.
  HeaderReader headers(file, read, held == nullptr);
  for (size_t i = 0; i < read.records.size(); ++i) {
    const CentralRecord& record = read.records[i];
    // A header read back whole while the file was written serves both reads.
    const std::string* kept = nullptr;
    if (held != nullptr) {
      auto found = held->find(static_cast<int64_t>(record.local_offset));
      kept = found != held->end() ? &found->second : nullptr;
    }
    if (kept == nullptr && record.local_offset <= static_cast<uint64_t>(directory_at)) {
      headers.ReadAhead(i);
    }
    const auto start = static_cast<int64_t>(record.local_offset);
    auto read_header = [&headers, kept, start](int64_t at, size_t size,
                                               std::string& out) -> Result<Done> {
      const int64_t skip = at - start;
      if (kept != nullptr && skip >= 0 && static_cast<size_t>(skip) + size <= kept->size()) {
        out.assign(*kept, static_cast<size_t>(skip), size);
        return Done{};
      }
      return headers.Read(at, size, out);
    };
    QV_TRY(entry,
           CheckedEntry(record, read.directory.NameOf(record), directory_at, headers, read_header));
    read.records[i] = *entry;
  }
  ArchiveDirectory directory = std::move(read.directory);
  directory.entries = std::move(read.records);
  QV_TRY_DONE(CheckNoOverlap(directory));
  return directory;
}

}  // namespace qv
