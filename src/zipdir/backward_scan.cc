#include "zipdir/backward_scan.h"

#include <algorithm>
#include <limits>

#include "host/files.h"
#include "zipdir/zip_format.h"

namespace qv {
namespace {

// Room for one more header's slot, never more than twice the slots found nor more than the
// count asks for: a count no headers back costs no memory, and a true count ends with no room
// to spare.
template <typename T>
void MakeRoom(std::vector<T>& list, int32_t EntryCount) {
  if (list.size() == list.capacity()) {
    list.reserve(
        std::min(static_cast<size_t>(EntryCount) + 1, std::max<size_t>(16, 2 * list.size())));
  }
}

// A field's offset within its record, as a distance between 1-based positions.
constexpr int64_t At(size_t offset) { return static_cast<int64_t>(offset); }

uint8_t ByteAt(int32_t channel, int64_t position, CallSite where) {
  return ReadByteAt(channel, position, where);
}

uint32_t Field(int32_t channel, int64_t position, int bytes, CallSite where) {
  uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) {
    value = value << 8 | ByteAt(channel, position + i, where);
  }
  return value;
}

}  // namespace

void FindEndRecord(int32_t channel, int64_t ArchiveSize, DirectoryScan& scan, int32_t& EntryCount,
                   std::vector<std::string>& EntryNames, std::vector<int64_t>& EntrySizes,
                   CallSite where) {
  scan.window.Clear();
  // The last byte of the file is never examined: the first read is at ArchiveSize - 1.
  int64_t ScanPos = ArchiveSize;
  do {
    --ScanPos;
    scan.window.Push(ReadByteAt(channel, ScanPos, where));
  } while (!scan.window.Is(5, 6));
  scan.EndRecordPos = ScanPos;
  EntryCount = static_cast<int32_t>(Field(channel, ScanPos + At(zip::end::kEntries), 2, where));
  if (EntryCount == static_cast<int32_t>(zip::kMarker16)) {
    // The marker says the count is in the ZIP64 end record: writers that always write ZIP64
    // records leave it even on small archives. A count of 65535 with no such record behind
    // it stays as it is.
    constexpr int64_t kRecordOffset = At(zip::zip64_locator::kRecordOffset);
    int64_t locator = ScanPos - zip::zip64_locator::kSize;
    if (locator >= 1 && Field(channel, locator, 4, where) == zip::kZip64LocatorSignature &&
        Field(channel, locator + kRecordOffset + 4, 4, where) < 0x80000000u) {
      // Past 4 GiB the record's offset takes its high half too.
      int64_t record = static_cast<int64_t>(
                           uint64_t{Field(channel, locator + kRecordOffset, 4, where)} |
                           uint64_t{Field(channel, locator + kRecordOffset + 4, 4, where)} << 32) +
                       1;
      const int64_t entries = record + At(zip::zip64_end::kEntries);
      if (record < locator && Field(channel, record, 4, where) == zip::kZip64EndSignature &&
          Field(channel, entries + 4, 4, where) == 0) {
        uint32_t count = Field(channel, entries, 4, where);
        if (count > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
          Fail("Subscript out of range", where);  // more than the lists can number
        }
        EntryCount = static_cast<int32_t>(count);
      }
    }
  }
  // Slot 0 alone: the scan adds one for each header it finds.
  EntryNames.assign(1, std::string());
  EntrySizes.assign(1, 0);
  EntryNames.shrink_to_fit();
  EntrySizes.shrink_to_fit();
}

void ReadCentralDirectory(int32_t channel, DirectoryScan& scan, int32_t EntryCount,
                          std::vector<std::string>& EntryNames, std::vector<int64_t>& EntrySizes,
                          const ScanProgress& progress, CallSite where) {
  int32_t FoundCount = 0;
  // With no entries there is nothing to look for: the scan stores nothing.
  for (int64_t ScanPos = scan.EndRecordPos; EntryCount > 0; --ScanPos) {
    scan.window.Push(ReadByteAt(channel, ScanPos, where));
    if (!scan.window.Is(1, 2)) {
      continue;
    }
    ++FoundCount;
    if (static_cast<size_t>(FoundCount) >= EntryNames.size()) {
      MakeRoom(EntryNames, EntryCount);
      MakeRoom(EntrySizes, EntryCount);
      EntryNames.resize(static_cast<size_t>(FoundCount) + 1);
      EntrySizes.resize(static_cast<size_t>(FoundCount) + 1);
    }
    progress(FoundCount);
    // All four bytes of the size: three would take an entry of 16 MiB or more for a small one.
    uint32_t size = Field(channel, ScanPos + At(zip::central::kCompressedSize), 4, where);
    int32_t NameLength =
        static_cast<int32_t>(Field(channel, ScanPos + At(zip::central::kNameLength), 2, where));
    std::string& name = EntryNames[static_cast<size_t>(FoundCount)];
    for (int32_t k = 1; k <= NameLength; ++k) {
      name.push_back(
          static_cast<char>(ByteAt(channel, ScanPos + zip::central::kSize - 1 + k, where)));
    }
    if (size == zip::kMarker32) {
      size = 0;  // the plan takes its sizes from the directory read forward
    }
    EntrySizes[static_cast<size_t>(FoundCount)] = size;
    if (FoundCount == EntryCount) {
      break;
    }
  }
}

}  // namespace qv
