#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "host/folder.h"

namespace qv {

// A folder's entries found by name without regard to case, as DOS names are: the folder read,
// or its names as the run kept them, and the spelling asked for looked at first.

// The names of a host directory's entries but "." and "..", in the order it gives them; Error
// when it cannot be read. The one place the program reads a directory; while folder names are
// kept, the names as it was read then, some of which may have gone since.
Result<std::vector<std::string>> ReadDirectory(const HostName& directory);

struct KeptFolder;

// While one lives, each folder a lookup of a name reads is read once and its names kept: a name
// not there as spelled is looked for among them (each found asked again whether it is still
// there), and the exact spelling is always asked of the folder itself. So a run reads each
// folder once, whatever its chunk count: it makes its own names as it forms them, and the
// names it must check in every case are there when it starts. Another spelling of a name that
// appears later is not seen, nor is a file that appears later by a pattern. One at a time.
class KeptFolderNames {
 public:
  KeptFolderNames();
  ~KeptFolderNames();
  KeptFolderNames(const KeptFolderNames&) = delete;
  KeptFolderNames& operator=(const KeptFolderNames&) = delete;

 private:
  std::unique_ptr<std::vector<KeptFolder>> kept_folders_;
};

// The entry of a host directory whose name equals element without regard to case: the exact
// match first, else the first such name in byte order; nullopt when there is none.
std::optional<std::string> ResolveInDirectory(const HostName& directory, std::string_view element);

// Every entry of a host directory whose name equals element without regard to case, in byte
// order; none when the directory cannot be read.
std::vector<std::string> EntriesNamed(const HostName& directory, std::string_view element);

// The order in which a name reaches the entries it matches: its own spelling (element) first,
// then byte order.
bool ReachesFirst(std::string_view element, const std::string& a, const std::string& b);

// Whether the folder, readable as a lookup reads it, has an entry spelled as element: then that
// entry is the one a lookup of element reaches, with no need to read the folder.
bool ThereAsSpelled(const HostName& directory, std::string_view element);

// The spellings of element among the kept names of the folder that are still there, in byte
// order (the exact one too when it is there now); nullopt while no names are kept.
std::optional<std::vector<std::string>> KeptSpellings(const HostName& directory,
                                                      std::string_view element);

// The folders a lookup of several names has read, each read once.
class FolderReads {
 public:
  // The names of the folder, read the first time it is asked for.
  const Result<std::vector<std::string>>& Of(const HostName& directory);

 private:
  std::deque<std::pair<HostName, Result<std::vector<std::string>>>> read_;
};

// EntriesNamed and ResolveInDirectory, through folders already read.
std::vector<std::string> SpellingsIn(FolderReads& reads, const HostName& directory,
                                     std::string_view element);
std::optional<std::string> ReachedIn(FolderReads& reads, const HostName& directory,
                                     std::string_view element);

}  // namespace qv
