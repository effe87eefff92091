#include "zipdir/central_directory.h"

#include <algorithm>
#include <limits>

#include "platform/console.h"
#include "platform/files.h"

namespace qv {
namespace {

constexpr int32_t kMaxListEntries = 16384;  // 4-byte elements, 65536 bytes a list
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr int64_t kZip64LocatorSize = 20;
constexpr uint64_t kNoRecord = uint64_t{1} << 40;  // past any archive this program reads

// A byte at a position that may lie beyond what 32 bits address: that is past any archive.
uint8_t ByteAt(int32_t channel, int64_t position, CallSite where) {
  if (position > std::numeric_limits<int32_t>::max()) {
    return 0;
  }
  return ReadByteAt(channel, static_cast<int32_t>(position), where);
}

uint32_t Field(int32_t channel, int64_t position, int bytes, CallSite where) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | ByteAt(channel, position + i, where);
  }
  return value;
}

void DrawProgress(int16_t row, int32_t found) {
  MoveCursor(row, 1);
  WriteText("Processing internal files:");
  SetTextColor(14, 0);
  WriteNumber(found);
  SetTextColor(7, 0);
  WriteText("  ");
}

}  // namespace

void FindEndRecord(int32_t channel, int32_t ArchiveSize, DirectoryScan& scan, int32_t& EntryCount,
                   std::vector<std::string>& EntryNames, std::vector<int32_t>& EntrySizes,
                   CallSite where) {
  scan.window.Clear();
  // The last byte of the file is never examined: the first read is at ArchiveSize - 1.
  int32_t ScanPos = ArchiveSize;
  do {
    --ScanPos;
    scan.window.Push(ReadByteAt(channel, ScanPos, where));
  } while (!scan.window.Is(5, 6));
  scan.EndRecordPos = ScanPos;
  EntryCount = static_cast<int32_t>(Field(channel, int64_t{ScanPos} + 10, 2, where));
  if (EntryCount >= kMaxListEntries) {
    Fail("Subscript out of range", where);
  }
  EntryNames.assign(static_cast<size_t>(EntryCount) + 1, std::string());
  EntrySizes.assign(static_cast<size_t>(EntryCount) + 1, 0);
}

void ReadCentralDirectory(int32_t channel, DirectoryScan& scan, int32_t EntryCount,
                          std::vector<std::string>& EntryNames, std::vector<int32_t>& EntrySizes,
                          CallSite where) {
  int16_t ProgressRow = CursorRow();
  int32_t FoundCount = 0;
  scan.StopPos = 0;
  // With no entries there is nothing to look for: the scan stores nothing.
  for (int32_t ScanPos = scan.EndRecordPos; EntryCount > 0; --ScanPos) {
    scan.window.Push(ReadByteAt(channel, ScanPos, where));
    if (!scan.window.Is(1, 2)) {
      continue;
    }
    ++FoundCount;
    DrawProgress(ProgressRow, FoundCount);
    // All four bytes of the size: three would take an entry of 16 MiB or more for a small one.
    uint32_t size = Field(channel, int64_t{ScanPos} + 20, 4, where);
    int32_t NameLength = static_cast<int32_t>(Field(channel, int64_t{ScanPos} + 28, 2, where));
    std::string& name = EntryNames[static_cast<size_t>(FoundCount)];
    for (int32_t k = 1; k <= NameLength; ++k) {
      name.push_back(static_cast<char>(ByteAt(channel, int64_t{ScanPos} + 45 + k, where)));
    }
    if (size > kLargestEntrySize) {
      scan.unplannable.push_back({name, size});
      size = 0;
    }
    EntrySizes[static_cast<size_t>(FoundCount)] = static_cast<int32_t>(size);
    if (FoundCount == EntryCount) {
      scan.StopPos = ScanPos;
      break;
    }
  }
  WriteText("", true);
}

std::string CheckDirectoryCoverage(int32_t channel, const DirectoryScan& scan, int32_t EntryCount,
                                   CallSite where) {
  int64_t directory_end = scan.EndRecordPos;
  uint64_t size = Field(channel, int64_t{scan.EndRecordPos} + 12, 4, where);
  uint64_t offset = Field(channel, int64_t{scan.EndRecordPos} + 16, 4, where);
  // A ZIP64 end record sits between the directory and the end record, whose own fields may
  // then only say "see there". Found through its locator, it gives the directory's end, size
  // and offset; bytes in front that the locator was not adjusted for make it point elsewhere.
  int64_t locator = int64_t{scan.EndRecordPos} - kZip64LocatorSize;
  if (locator >= 1 && Field(channel, locator, 4, where) == kZip64LocatorSignature) {
    uint64_t record_offset = Field(channel, locator + 8, 4, where) |
                             uint64_t{Field(channel, locator + 12, 4, where)} << 32;
    int64_t record = static_cast<int64_t>(std::min<uint64_t>(record_offset, kNoRecord)) + 1;
    if (record >= locator || Field(channel, record, 4, where) != kZip64EndSignature) {
      return "the ZIP64 end record is not at byte " + std::to_string(record_offset + 1) +
             ", where its locator puts it";
    }
    directory_end = record;
    size = Field(channel, record + 40, 4, where) | uint64_t{Field(channel, record + 44, 4, where)}
                                                       << 32;
    offset = Field(channel, record + 48, 4, where) | uint64_t{Field(channel, record + 52, 4, where)}
                                                         << 32;
  }
  if (EntryCount == 0) {
    return size == 0 ? std::string()
                     : "the end record counts no entries but gives a central directory of " +
                           std::to_string(size) + " bytes";
  }
  // The directory's first byte by its size; 0 when the size leaves no room for it.
  int64_t start =
      size < static_cast<uint64_t>(directory_end) ? directory_end - static_cast<int64_t>(size) : 0;
  if (scan.StopPos != start) {
    return "the central directory was not read to its start (the scan stopped at byte " +
           std::to_string(scan.StopPos) + ", the end record puts the directory at byte " +
           std::to_string(start) + ")";
  }
  if (static_cast<uint64_t>(scan.StopPos - 1) != offset) {
    // Read to its start, but not where the entries' offsets count from: bytes in front of
    // the archive that its offsets were never adjusted for.
    return "the central directory starts at byte " + std::to_string(scan.StopPos) +
           ", not at byte " + std::to_string(offset + 1) + " where the end record's offset puts it";
  }
  return {};
}

}  // namespace qv
