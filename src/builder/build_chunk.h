#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "builder/archive_source.h"
#include "builder/chunk_commands.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/work_files.h"

namespace qv {

// The helpers' messages go to the null file, which the command lines have always named in
// lower case; names compare without regard to case.
inline const std::string kToNullFile = " > " + LowerCase(kNullFile);
inline const std::string DeleteCommand =
    std::string("pkzip -d ") + kTempArchive + " *.* -x@" + kListFile + kToNullFile;

// The archive's channel and the list file's.
inline constexpr int32_t kArchiveChannel = 1;
inline constexpr int32_t kListChannel = 2;

// The name of chunk ChunkNumber: ZipFileName without ".ZIP", the letter of code 64 +
// ChunkNumber, ".ZIP". A directory in front stays in front.
std::string ChunkNameFor(std::string_view ZipFileName, int32_t ChunkNumber);

// A file name as a command line carries it: in double quotes when it holds a blank, so that
// the interpreter takes it as one word (the name rules keep quotes out of names).
std::string CommandWord(std::string_view name);

// Whether the run may touch the names it works with; Error says why not: the archive or one of
// its chunk_count chunks named like a work file in the current directory, or a work file or
// chunk name that is there as anything but an ordinary file with one name (a link, a directory,
// a pipe, a device), or a chunk name that leads to a file another run holds locked (the archive
// it is splitting). Names that break the name rules throw RunFailure ("Bad file name").
// The chunks are named after ChunkBase (ZipFileName, or its name in another folder), those
// in folder, the archive's, placed there.
Result<Done> CheckWorkFiles(std::string_view ZipFileName, std::string_view ChunkBase,
                            const HeldFolder& folder, int32_t chunk_count);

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

// Whether the work files' names are free before the first chunk: nothing there, in any case,
// but work files a run that has ended left, which then go. Any other file there is refused
// before anything is removed: Error names it and says what to do. With kLeave (a dry run) the
// leftovers stay too: only the refusal is said.
enum class Leftovers { kRemove, kLeave };
Result<Done> ClaimWorkFileNames(Leftovers what_to_do = Leftovers::kRemove);

// Before a run of ZipFileName starts: puts back under its name what a run that was stopped
// moved aside (the archive, an older file of a chunk's name) and removes its temporaries
// beside those names and the copy's, as their marks tell; says what went back, and where a
// file stays whose name another file has taken. No other file is touched.
// folder: the archive's, held; the chunks are named after ChunkBase.
void RecoverStoppedRun(std::string_view ZipFileName, std::string_view ChunkBase,
                       const HeldFolder& folder);

// One chunk to be made.
struct ChunkOrder {
  int32_t number = 0;
  std::string name;              // the chunk's file name
  std::vector<size_t> entries;   // indices into the archive's directory, largest entry first
  bool archive_goes = false;     // the archive is to be deleted once every chunk is made
  std::vector<OlderFile> older;  // the only files under its name that it may replace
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

// Proves that the file named chunk holds exactly the planned entries, byte for byte those of
// the archive, and has no more than requested_size bytes.
Result<Done> ProveChunkFile(const HostName& chunk, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size);

// The same proof of a chunk already open for reading. With read_back, from the writing of this
// very file, the entries that lie where they were read back and compared are not read again.
Result<Done> ProveOpenChunk(const HostFile& file, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size,
                            const ReadBackProof* read_back);

}  // namespace qv
