#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "builder/archive_source.h"
#include "builder/chunk_commands.h"
#include "builder/older_files.h"
#include "host/host_file.h"

namespace qv {

// One chunk to be made.
struct ChunkOrder {
  int32_t number = 0;
  std::string name;              // the chunk's file name
  std::vector<size_t> entries;   // indices into the archive's directory, largest entry first
  bool archive_goes = false;     // the archive is to be deleted once every chunk is made
  std::vector<OlderFile> older;  // the only files under its name that it may replace
  // Called as the proven chunk becomes the run's for good, in one step with that for a signal,
  // so that what a stop says from then on counts it made.
  std::function<void()> on_made;
};

// A chunk as its proof left it: still open on the file proven, and what that file was then.
struct ProvenChunk {
  HostFile file;
  FileIdentity identity;  // all zero when it could not be told
};

// Makes the chunk through the commands: checks the work files' names again, moves the older
// files of its name aside (only those of order.older, still as proven: any other file under
// its name is left as it is, and Error says so), runs the line that deletes one, says
// "Building Chunk:", lists the entries, copies the archive, lets the archiver delete every
// other entry, renames the copy (never over a file) and removes the work files; then proves
// the chunk, and only then removes the older files. The list file names the entries in the
// order given, as the archive's directory holds their names. Error says what failed, the
// run's own copy and the work files then gone and the older files back under their names.
// Unchecked failures of the platform operations throw RunFailure, with the same clean-up.
Result<ProvenChunk> BuildChunk(const ChunkOrder& order, std::string_view ZipFileName,
                               const ArchiveSource& source, int64_t requested_size,
                               ChunkCommands& commands);

}  // namespace qv
