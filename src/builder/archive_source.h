#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "host/host_file.h"
#include "host/names.h"
#include "zipdir/archive_directory.h"
#include "zipdir/archive_proof.h"

namespace qv {

// The archive being split, as the run found it before the first chunk.
struct ArchiveSource {
  HostName host_path;          // where the archive is on the host
  HeldFolder folder;           // its folder, held for the run: its chunks are made there
  HostFile file;               // open for reading and locked for the run
  FileIdentity identity;       // as it was when the run opened it
  ArchiveDirectory directory;  // read forward, every local header checked
  EntryIndex index;            // the entries by name
};

// Reads the archive's directory forward and checks that it can be split soundly: its records
// chain to the end record, every local header agrees with its central record, no two entries
// share a name, and every name travels as one line of the list file. Error says what stands in the
// way, naming the entry where there is one. Entries may be none; the caller says so.
Result<ArchiveSource> ReadArchiveSource(HostFile file, const HostName& host_path);

// The run's entry lists, 1-based (slot 0 unused), from the directory as read forward: entry 1
// the last record, as the backward scan finds them unless signature bytes inside a name or a
// comment fooled it. EntryIndices holds each entry's index in directory.entries.
struct EntryLists {
  int32_t EntryCount = 0;
  std::vector<std::string> EntryNames{""};
  std::vector<int64_t> EntrySizes{0};
  std::vector<size_t> EntryIndices{0};
};
EntryLists EntryListsOf(const ArchiveDirectory& directory);

}  // namespace qv
