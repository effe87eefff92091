#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "host/host_file.h"
#include "zipdir/backward_scan.h"

namespace qv {

// The values one run keeps from start to end. Entry lists are 1-based: slot 0 is unused.
struct RunState {
  std::string DriveLetter = " ";
  int64_t FreeSpace = -1;  // true free bytes: 64 bits, so today's disks compare right
  std::string CommandTail;
  std::string ZipFileName;
  std::string ChunkBase;  // the name the chunks are named after: ZipFileName, or -o's folder's
  int64_t WorkingMax = 0;
  std::string KeepWord;
  FoundFileRecord Record;
  int16_t LookupResult = 0;
  int64_t ArchiveSize = 0;
  DirectoryScan Scan;
  int32_t EntryCount = 0;
  std::vector<std::string> EntryNames;
  std::vector<int64_t> EntrySizes;
  std::vector<size_t> EntryIndices;  // each entry's index in the archive's directory
  HostFile DirectoryLock;            // the current directory, locked for the run
};

}  // namespace qv
