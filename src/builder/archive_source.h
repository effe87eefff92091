#pragma once

#include <string>

#include "base/result.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"
#include "zipdir/archive_proof.h"

namespace qv {

// The archive being split, as the run found it before the first chunk.
struct ArchiveSource {
  std::string host_path;        // where the archive is on the host
  HostFile file;                // open for reading and locked for the run
  FileIdentity identity;        // as it was when the run opened it
  ArchiveDirectory directory;   // read forward, every local header checked
  std::string directory_bytes;  // the file from the directory's start to its end
  EntryIndex index;             // the entries by name
};

// Reads the archive's directory forward and checks that it can be split soundly: its records
// chain to the end record, every local header agrees with its central record, no two entries
// share a name, and every name travels as one line of the list file. Error says what stands in the
// way, naming the entry where there is one. Entries may be none; the caller says so.
Result<ArchiveSource> ReadArchiveSource(HostFile file, const std::string& host_path);

}  // namespace qv
