#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"
#include "host/names.h"

namespace qv {

// Channels 1 to 255 reach open files. Every name goes through PlatformName first, so names
// compare without regard to case. Failures throw RunFailure with the failure report's message.

// Opens a file for single bytes at 1-based positions; creates it, empty, when it is missing.
// A read-only file opens for reading.
void OpenForBytes(std::string_view name, int32_t channel, CallSite where = CallSite::Here());
// The same, a name in held's folder placed there.
void OpenForBytes(std::string_view name, int32_t channel, const HeldFolder* held,
                  CallSite where = CallSite::Here());

// The byte at a 1-based position; past the end, 0 with PastEnd set. Position <= 0:
// "Bad record number". Reads are served from a cache of file blocks.
uint8_t ReadByteAt(int32_t channel, int64_t position, CallSite where = CallSite::Here());

// -1 while the last ReadByteAt on the channel reached past the end of the file, else 0.
int32_t PastEnd(int32_t channel, CallSite where = CallSite::Here());

// Creates a file, or opens an existing one so that after CloseFile it holds exactly the lines
// written since. A work file of the run: a link, or a second name of another file, is refused
// ("Path/File access error").
void OpenForOutput(std::string_view name, int32_t channel, CallSite where = CallSite::Here());

// Writes the text's bytes, then CR LF, through a 512-byte buffer.
void WriteLineTo(int32_t channel, std::string_view text, CallSite where = CallSite::Here());

// Writes out the buffer and closes the channel; a channel that is not open is passed over.
void CloseFile(int32_t channel, CallSite where = CallSite::Here());

// CloseFile for every open channel; write-out failures are dropped (the run is ending).
void CloseAllFiles();

// Deletes every ordinary file matching the name ("*" and "?" in the last element), in order,
// and stops at the first that fails. Nothing matched: "File not found"; a read-only file:
// "Path/File access error"; a name that is not a file name: the name rules' message.
Result<Done> DeleteMatchingFiles(std::string_view pattern);
// The same for a name placed already.
Result<Done> DeleteMatchingFiles(const PlatformPath& path);
// DeleteMatchingFiles, throwing RunFailure with its message.
void DeleteFiles(std::string_view pattern, CallSite where = CallSite::Here());

// Renames a file within the one drive, also into another directory. A new name that exists
// already: "File already exists". The drive spans every mounted file system: onto another one
// the file is copied beside the new name, renamed into place and only then removed; any
// failure keeps the old file and leaves no copy ("Disk full" when there is no room).
void RenameFile(std::string_view old_name, std::string_view new_name,
                CallSite where = CallSite::Here());
// The same for names placed already.
void RenameFile(const PlatformPath& from, const PlatformPath& to,
                CallSite where = CallSite::Here());

// What became of a leftover of a run that ended before it could clean up after itself.
struct Leftover {
  HostName found;            // where it was found
  bool moved_aside = false;  // a file moved aside, else a temporary or a work file, removed
  bool back = false;         // a file moved aside that went back under its name; else another
                             // file has that name, and it stays where it was found
};

// Finds, beside each of names (a plain name, any case), this program's leftovers of runs that
// have ended: a file named NAME, "." and more whose mark (LeftoverAt) says it stands for NAME.
// A temporary or a work file is removed; a file moved aside goes back under its name, never
// over another file. Nothing else is touched, whatever its name. Each folder is read once.
std::vector<Leftover> RecoverLeftovers(const std::vector<PlatformPath>& names);

// The size of an existing ordinary file. Error when there is none ("File not found") or the
// name is not a file name (the name rules' message). Never creates anything.
Result<int64_t> ExistingFileSize(std::string_view name, const HeldFolder* held = nullptr);

}  // namespace qv
