#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"
#include "host/folder.h"
#include "host/folder_lookup.h"

namespace qv {

// A file name turned into the program's form and placed on the host. Names compare without
// regard to case: each element is matched against the real directory.
struct PlatformPath {
  // The deepest folder the name leads into that is there, held open: the files are reached
  // through it. below: the folders the name gives beneath it that are not there (host text,
  // each element followed by "/"), empty when the name's own folder is there.
  Folder folder;
  std::string below;
  // The same folder as host text from the current directory, as it was reached ("." unless
  // the name starts at the root, "/"; ".." stays in it as an element): for a name handed to
  // another program and for tests, never for reaching a file.
  std::string directory;
  std::string leaf;  // the last element as formed (upper case, 8.3); may be a pattern
  bool is_pattern = false;

  // The name's folder as a host name.
  HostName Directory() const { return {folder, below.empty() ? "." : below}; }
  // An entry of the name's folder.
  HostName Entry(std::string_view name) const { return {folder, below + std::string(name)}; }
  // The leaf as formed, in the name's folder.
  HostName Formed() const { return Entry(leaf); }
  // The host name of the leaf: an existing file whose name matches without regard to case
  // (an exact match first, else the first in byte order), else the leaf as formed.
  HostName HostPath() const;
};

// The folder a name leads into, found once and held for the run: every name whose text up to
// its last separator is text is placed in that folder, through its descriptor, without its
// elements looked up again and wherever the folder is moved meanwhile. The run passes it to
// the lookups of the names it forms itself beside the archive.
struct HeldFolder {
  std::string text;       // the name's text up to and with its last separator
  Folder folder;          // the folder itself
  std::string directory;  // as PlatformPath::directory gives it, when it was found
};

// Which entry of a folder a directory element the user typed leads to, when it is not there
// as spelled: the first of its other spellings in byte order, or only the one other spelling
// there is (several: an error).
enum class OtherSpellings { kFirstInByteOrder, kOnlyOne };

// Which element of a DOS file name a rule is given: a directory on the way, or the name's own,
// the last one.
enum class NameElement { kDirectory, kLeaf };

// How one element a DOS file name gives is formed: it may change the element, and refuses the
// name by returning false.
using ElementRule = std::function<bool(std::string& element, NameElement which)>;

// Where a DOS file name leads on the host, the name rules aside: "C:" is the only drive, "\"
// and "/" separate elements, a name that does not start with one goes on from the current
// directory. "." stays, and ".." goes up from the directory actually reached, as the kernel
// goes up (past a link, to the link's target's parent). Each element the name gives but "."
// and ".." meets rule, when there is one, in order; those before the last then lead to the
// entry of their directory they name without regard to case (ResolveInDirectory), the last is
// the leaf as formed. A name in held's folder is placed there. Another drive: "Device
// unavailable"; an empty element, a name that leads to a directory or one the rule refuses:
// "Bad file name".
Result<PlatformPath> PlaceName(std::string_view name, const ElementRule& rule = nullptr,
                               const HeldFolder* held = nullptr);

// Finds and holds the folder a name leads into, its directory elements as typed: at each one
// the entry spelled as typed, else its one other spelling there. formed: the name as the run
// forms it (upper case), whose text the held folder answers to. A name without a folder gives
// the current directory. Error: a folder that is not there (kNoDirectory), one of several
// spellings none of which is as typed (kAmbiguous, its message the spellings found, as "ARC
// and arc"), a name the name rules refuse ("Bad file name"), or one that cannot be held open
// (the system's text).
Result<HeldFolder> HoldFolderOf(std::string_view typed, std::string_view formed);

// Builds the platform name of a DOS file name: PlaceName with the name rules, which refuse the
// name with "Bad file name". Any length; none of " + , : ; < = > [ ] | or a control
// character; wildcards only in the last element, which is upper-cased and cut to 8.3.
// A name in held's folder is placed there.
Result<PlatformPath> ParsePlatformName(std::string_view name, const HeldFolder* held = nullptr);

// Whether the host refuses the name, placed as PlaceName places it and its last element
// longer_by characters longer, as too long (the whole path, or one element).
bool TooLongForHost(std::string_view name, size_t longer_by = 0);

// ParsePlatformName, throwing RunFailure with its message.
PlatformPath PlatformName(std::string_view name, CallSite where = CallSite::Here());
PlatformPath PlatformName(std::string_view name, const HeldFolder* held,
                          CallSite where = CallSite::Here());

// HostPath of each of paths, in their order; each folder read once.
std::vector<HostName> HostPathsOf(const std::vector<PlatformPath>& paths);

// EntriesNamed for each name's folder and leaf, in the order of names; each folder read once.
std::vector<std::vector<std::string>> EntriesNamedEach(const std::vector<PlatformPath>& names);

// Which entries MatchingFiles gives beyond what "del" and "if exist" take.
struct MatchRule {
  bool every_case = false;       // a plain name: every entry it equals, not only the one it reaches
  bool directories_too = false;  // directories count as ordinary files do
};

// The host names of the entries of path's directory that path matches, as "del" and "if exist"
// take them: with a pattern every ordinary file whose name it matches, without one the entry
// HostPath reaches when that is an ordinary file. In the order a name reaches entries: its own
// spelling first, then byte order. Error when the directory cannot be read.
Result<std::vector<std::string>> MatchingFiles(const PlatformPath& path, MatchRule rule = {});

// DOS wildcard match of pattern against a name, letters compared without regard to case:
// "*" and "*.*" match everything, "?" one byte, "X.*" also matches "X".
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace qv
