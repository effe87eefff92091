#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "builder/archive_source.h"
#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/names.h"

namespace qv {

// A file under a chunk's name (in any case) as the run began, proven to hold only entries the
// split holds byte for byte: an older chunk of the archive, which the chunk may replace.
struct OlderFile {
  std::string leaf;       // its name in the chunk's folder, as spelled there
  FileIdentity identity;  // as its proof found it
};

// The older files under the names of chunks 1 to chunk_count, chunk n's in slot n - 1, when
// the run may replace every one of them; left_out: the archive's directory indices the split
// leaves out. Error is the line that refuses the first that it may not replace (one that is
// not a ZIP archive, or holds an entry the split does not hold byte for byte, or is read-only),
// naming it and what to do, "Aborting." not included. Reads and writes nothing else. The
// chunks are named after ChunkBase.
Result<std::vector<std::vector<OlderFile>>> ProveOlderFiles(std::string_view ZipFileName,
                                                            std::string_view ChunkBase,
                                                            int32_t chunk_count,
                                                            const ArchiveSource& source,
                                                            const std::vector<size_t>& left_out);

// What a file that took a chunk's name during the run is told apart by: found is its spelling,
// chunk_leaf the chunk's own.
std::string TakenDuringTheRun(const std::string& found, std::string_view chunk_leaf);

// The older files of a chunk's name (in any case), moved aside before the chunk's commands, so
// that the line that deletes them finds none: they go only once the chunk stands in their place,
// proven, and come back under their names on every other way out, a signal's too. Only the
// files proven as the run began are moved, and only while they are as they were then.
class OlderFiles {
 public:
  OlderFiles() = default;
  ~OlderFiles();
  OlderFiles(const OlderFiles&) = delete;
  OlderFiles& operator=(const OlderFiles&) = delete;

  // Error says which file is not one to move, or could not be moved aside, and why.
  Result<Done> MoveAside(const PlatformPath& chunk, const std::vector<OlderFile>& proven);
  // The chunk stands in their place, proven: they go, each while it is the file moved aside.
  void Replaced();

 private:
  struct Moved {
    HostName aside;              // the private name
    HostName path;               // its own name
    FileIdentity identity;       // as it was once moved
    InterruptCleanUp on_signal;  // puts it back should a signal end the run
  };
  static void SayKeptAside(const Moved& file, const std::string& why);

  std::vector<Moved> moved_;
};

}  // namespace qv
