#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/failure.h"

namespace qv {

// The four bytes most recently read, in file order: a byte read goes in front. Held as the
// little-endian value of those bytes, so a signature is one comparison.
struct SignatureWindow {
  uint32_t bytes = 0;
  int32_t length = 0;

  void Clear() {
    bytes = 0;
    length = 0;
  }
  void Push(uint8_t byte) {
    bytes = bytes << 8 | byte;
    length = length < 4 ? length + 1 : 4;
  }
  // Whether the window holds four bytes that read "P" "K" b2 b3 in file order.
  bool Is(uint8_t b2, uint8_t b3) const {
    return length == 4 &&
           bytes == (uint32_t{'P'} | uint32_t{'K'} << 8 | uint32_t{b2} << 16 | uint32_t{b3} << 24);
  }
};

// What the scan of the archive learnt beyond the entry lists.
struct DirectoryScan {
  SignatureWindow window;    // carried from FindEndRecord into ReadCentralDirectory
  int64_t EndRecordPos = 0;  // 1-based position of the end record's "P"
};

// Searches backwards from ArchiveSize - 1 for the end record (the one nearest the end wins),
// sets EndRecordPos and EntryCount, and makes EntryNames and EntrySizes with slot 0 alone
// (unused, empty and 0): the scan adds a slot for each header it finds, so a count the file
// does not back costs nothing. No record down to position 1: "Bad record number"; a ZIP64
// count of more than 2^31 - 1: "Subscript out of range".
void FindEndRecord(int32_t channel, int64_t ArchiveSize, DirectoryScan& scan, int32_t& EntryCount,
                   std::vector<std::string>& EntryNames, std::vector<int64_t>& EntrySizes,
                   CallSite where = CallSite::Here());

// Told each header's count (1, 2, ...) as the scan finds it, before it is read.
using ScanProgress = std::function<void(int32_t FoundCount)>;

// Scans backwards byte by byte from EndRecordPos, taking every "PK" 1 2 as a header, until
// EntryCount headers are found, growing the lists by a slot for each header found (to
// EntryCount + 1 slots at most); entry 1 is the last header. Reports every header found to
// progress. Passing position 1: "Bad record number". A size the record leaves to its ZIP64
// extra is stored as 0.
void ReadCentralDirectory(int32_t channel, DirectoryScan& scan, int32_t EntryCount,
                          std::vector<std::string>& EntryNames, std::vector<int64_t>& EntrySizes,
                          const ScanProgress& progress, CallSite where = CallSite::Here());

}  // namespace qv
