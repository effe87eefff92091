#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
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

// What the run says of a file that stands at a work file's name and is not its own.
std::string NotOurs(std::string_view found);

// Whether a file at a work file's name, found there as found, is a work file a run that has
// ended left: then it is this run's to remove.
bool WorkFileLeftover(const HostName& path, std::string_view found);

// Whether another run holds the file locked: the archive it is splitting.
bool LockedByAnotherRun(const HostName& path);

}  // namespace qv
