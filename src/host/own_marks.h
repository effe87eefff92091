#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/folder.h"

namespace qv {

class HostFile;
class UniqueFd;

// A file the run makes under a name of its own, or moves aside to a private name, carries a
// mark that says so: an extended attribute naming this program, the process that set it, what
// the file is and the name it stands for. A user's file never carries one by chance, so a later
// run knows its own leftovers by the mark, never by a name pattern. The mark comes off again
// when the file becomes the user's (a chunk) or goes back under its own name.

// What a marked file is.
enum class OwnKind {
  kWorkFile,    // a work file of the run, under its own name
  kTemporary,   // written under a private name, to take the name it stands for once whole
  kMovedAside,  // a file moved to a private name beside its own, to go back or to be removed
};

// What a mark says.
struct OwnMark {
  OwnKind kind = OwnKind::kWorkFile;
  std::string run;   // the process that set it: the boot, its id and its start time
  std::string name;  // the leaf name it stands for: its own, the one it takes, the one it had

  // Set by this very process.
  bool ThisRun() const;
  // The process that set it has ended for sure: another boot, or no such process any more.
  // False when that cannot be told (no /proc).
  bool RunEnded() const;
};

// Marks an open file as this process's. Error (the system's words) when the file system keeps
// no such attributes or the file may not be changed.
Result<Done> SetOwnMark(const HostFile& file, OwnKind kind, std::string_view name);
Result<Done> SetOwnMark(const UniqueFd& file, OwnKind kind, std::string_view name);
// Takes the mark off; a file without one is not an error.
Result<Done> RemoveOwnMark(const HostFile& file);
Result<Done> RemoveOwnMark(const UniqueFd& file);
// The mark an open file carries; nullopt when it carries none of this program's.
std::optional<OwnMark> OwnMarkOf(const HostFile& file);
// Gives to the mark from carries, as it is, or none when from carries none: a file written
// anew to stand in another's place is what that one was.
Result<Done> CopyOwnMark(const HostFile& from, const HostFile& to);

// The mark of the file at a host name when it is a leftover of a run that has ended: an
// ordinary file with one name, of this user, never reached through a link, marked by a process
// that has ended. nullopt for anything else, which then is not this run's to touch.
std::optional<OwnMark> LeftoverAt(const HostName& path);

// The mark's text and back, exposed for the tests: nullopt when the text is not a mark.
std::string OwnMarkText(const OwnMark& mark);
std::optional<OwnMark> ParseOwnMark(std::string_view text);

}  // namespace qv
