#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "base/result.h"

namespace qv {

// A file name turned into the program's form and placed on the host. Names compare without
// regard to case: each element is matched against the real directory.
struct PlatformPath {
  // The host directory as the kernel reaches it: from "." (the current directory) unless the
  // name starts at the root, "/"; ".." stays in it as an element.
  std::string directory;
  std::string leaf;  // the last element as formed (upper case, 8.3); may be a pattern
  bool is_pattern = false;

  // The host path of the leaf: an existing file whose name matches without regard to case
  // (an exact match first, else the first in byte order), else the leaf as formed.
  std::string HostPath() const;
};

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
// the leaf as formed. Another drive: "Device unavailable"; an empty element, a name that leads
// to a directory or one the rule refuses: "Bad file name".
Result<PlatformPath> PlaceName(std::string_view name, const ElementRule& rule = nullptr);

// Holds the folder a name leads into for the rest of the run: from now on PlaceName places every
// name with the same text up to its last separator in that directory, through a descriptor,
// even once the folder has been renamed or moved. A name without a folder leads into the
// current directory, which the process holds already. False when it cannot be held (no such
// folder, or no descriptor paths on this host): names are then placed by their text.
bool HoldFolderOf(std::string_view name);

// Builds the platform name of a DOS file name: PlaceName with the name rules, which refuse the
// name with "Bad file name". Any length; none of " + , : ; < = > [ ] | or a control
// character; wildcards only in the last element, which is upper-cased and cut to 8.3.
Result<PlatformPath> ParsePlatformName(std::string_view name);

// Whether the host refuses the name, placed as PlaceName places it and its last element
// longer_by characters longer, as too long (the whole path, or one element).
bool TooLongForHost(std::string_view name, size_t longer_by = 0);

// ParsePlatformName, throwing RunFailure with its message.
PlatformPath PlatformName(std::string_view name, CallSite where = CallSite::Here());

// The names of a host directory's entries but "." and "..", in the order it gives them; Error
// when it cannot be read. The one place the program reads a directory.
Result<std::vector<std::string>> ReadDirectory(const std::string& directory);

// The entry of a host directory whose name equals element without regard to case: the exact
// match first, else the first such name in byte order; nullopt when there is none.
std::optional<std::string> ResolveInDirectory(const std::string& directory,
                                              std::string_view element);

// Every entry of a host directory whose name equals element without regard to case, in byte
// order; none when the directory cannot be read.
std::vector<std::string> EntriesNamed(const std::string& directory, std::string_view element);

// HostPath of each of paths, in their order; each folder read once.
std::vector<std::string> HostPathsOf(const std::vector<PlatformPath>& paths);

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

// Joins a directory and an element into a host path.
std::string JoinPath(const std::string& directory, std::string_view element);

// The last element of a host path: what follows its last "/", all of it when there is none.
std::string_view LeafOf(std::string_view host_path);

}  // namespace qv
