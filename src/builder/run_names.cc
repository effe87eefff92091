#include "builder/run_names.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "host/files.h"
#include "host/host_file.h"
#include "host/own_marks.h"
#include "planner/plan.h"
#include "zipdir/archive_directory.h"

namespace qv {
namespace {

// Whether two names lead to the same file name in the same directory, however the
// directories are reached.
bool SamePlace(const PlatformPath& a, const PlatformPath& b) {
  return a.leaf == b.leaf && SameFile(a.Directory(), b.Directory());
}

// The work files' names, as kWorkFiles orders them.
std::vector<PlatformPath> WorkFileNames() {
  std::vector<PlatformPath> names;
  for (const char* work : kWorkFiles) {
    names.push_back(PlatformName(work));
  }
  return names;
}

// Whether every file that has one of the names (in any case), as found_each lists them
// (EntriesNamedEach of names), is an ordinary file of its own; Error names the first that is not.
Result<Done> OwnFilesOnly(const std::vector<PlatformPath>& names,
                          const std::vector<std::vector<std::string>>& found_each) {
  for (size_t i = 0; i < names.size(); ++i) {
    const PlatformPath& name = names[i];
    for (const std::string& found : found_each[i]) {
      Result<FileIdentity> there = IdentityOf(name.Entry(found), LinkRule::kNoFollow);
      if (there && (!there->regular || there->links != 1)) {
        return Error{PrintableName(found) +
                     " is there but is not an ordinary file of its own (it is a link, a "
                     "directory, a pipe or a device), and is left alone"};
      }
    }
  }
  return Done{};
}

}  // namespace

std::string NotOurs(std::string_view found) {
  return PrintableName(found) +
         " is not a file of this program: move it away or rename it, then run again";
}

bool WorkFileLeftover(const HostName& path, std::string_view found) {
  std::optional<OwnMark> mark = LeftoverAt(path);
  return mark && mark->name == found &&
         (mark->kind == OwnKind::kWorkFile || mark->kind == OwnKind::kTemporary);
}

bool LockedByAnotherRun(const HostName& path) {
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  Result<bool> locked = file ? file->TryLock() : Result<bool>(true);
  return locked && !*locked;
}

std::string CommandWord(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) {
    return std::string(name);
  }
  return "\"" + std::string(name) + "\"";
}

std::string ChunkNameFor(std::string_view ZipFileName, int32_t ChunkNumber) {
  std::string name(ZipFileName.substr(0, ZipFileName.size() - 4));
  name.push_back(static_cast<char>(64 + ChunkNumber));
  return name + ".ZIP";
}

Result<Done> CheckWorkFiles(std::string_view ZipFileName, std::string_view ChunkBase,
                            const HeldFolder& folder, int32_t chunk_count) {
  const PlatformPath temp = PlatformName(kTempArchive);
  if (SamePlace(PlatformName(ZipFileName, &folder), temp)) {
    return Error{"its name is that of the work file " + std::string(kTempArchive) +
                 " in the current directory"};
  }
  std::vector<PlatformPath> names;
  for (int32_t n = 1; n <= chunk_count; ++n) {
    std::string chunk = ChunkNameFor(ChunkBase, n);
    names.push_back(PlatformName(chunk, &folder));
    if (SamePlace(names.back(), temp)) {
      return Error{"its chunk " + chunk + " would have the name of the work file " + kTempArchive};
    }
  }
  const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
  if (Result<Done> own = OwnFilesOnly(names, found_each); !own) {
    return own;
  }
  // Whatever interpreter carries out the lines, an older file of a chunk's name is deleted or
  // replaced; another run's archive never is.
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& found : found_each[i]) {
      if (LockedByAnotherRun(names[i].Entry(found))) {
        return Error{PrintableName(found) + " is an archive another run is splitting, and is " +
                     "left alone"};
      }
    }
  }
  return Done{};
}

Result<Done> ClaimWorkFileNames(Leftovers what_to_do) {
  const std::vector<PlatformPath> names = WorkFileNames();
  const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
  std::vector<HostName> leftovers;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& found : found_each[i]) {
      const HostName path = names[i].Entry(found);
      if (!WorkFileLeftover(path, found)) {
        return Error{NotOurs(found)};
      }
      leftovers.push_back(path);
    }
  }
  for (const HostName& path : leftovers) {
    if (what_to_do == Leftovers::kRemove) {
      RemoveName(path);
    }
  }
  return Done{};
}

void RecoverStoppedRun(std::string_view ZipFileName, std::string_view ChunkBase,
                       const HeldFolder& folder) {
  // Every name a run of this archive moves aside or writes under a private name: the archive's
  // own, its chunks' (all 26: a run that made more chunks may have been stopped at any), and
  // the copy's in the current directory. A name the rules refuse has nothing of the run's.
  std::vector<PlatformPath> names;
  auto add = [&](const std::string& name, const HeldFolder* in) {
    if (Result<PlatformPath> path = ParsePlatformName(name, in); path && !path->is_pattern) {
      names.push_back(std::move(*path));
    }
  };
  add(std::string(ZipFileName), &folder);
  for (int32_t n = 1; n <= kMostChunks; ++n) {
    add(ChunkNameFor(ChunkBase, n), &folder);
  }
  add(kTempArchive, nullptr);
  for (const Leftover& left : RecoverLeftovers(names)) {
    if (!left.moved_aside) {
      continue;  // a temporary nobody needs
    }
    const std::string found = PrintableName(left.found.Leaf());
    std::string said = found.substr(0, found.rfind('.'));
    if (left.back) {
      said.append(" is back under its name: a run that was stopped had moved it aside as ")
          .append(found)
          .append(".");
    } else {
      said.append(" is kept as ")
          .append(found)
          .append(", where a run that was stopped moved it: another file has taken its name.");
    }
    WriteText(said, true);
  }
}

}  // namespace qv
