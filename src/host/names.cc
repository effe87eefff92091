#include "host/names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "host/unique_fd.h"

namespace qv {
namespace {

bool IsBadCharacter(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 32) {
    return true;
  }
  switch (c) {
    case '"':
    case '+':
    case ',':
    case ':':
    case ';':
    case '<':
    case '=':
    case '>':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

// The 8.3 rule for the file's own name: a ninth character starts the extension, a dot after
// that is refused, extension characters after the third are dropped.
bool ApplyShortName(std::string& leaf) {
  std::string formed;
  bool in_extension = false;
  size_t name_length = 0;
  size_t extension_length = 0;
  for (char c : leaf) {
    if (c == '.') {
      if (in_extension) {
        return false;
      }
      in_extension = true;
      formed.push_back('.');
      continue;
    }
    if (!in_extension) {
      if (name_length == 8) {
        in_extension = true;
        formed.push_back('.');
      } else {
        ++name_length;
        formed.push_back(c);
        continue;
      }
    }
    if (extension_length < 3) {
      ++extension_length;
      formed.push_back(c);
    }
  }
  leaf = formed;
  return true;
}

std::vector<std::string> SplitElements(std::string_view path) {
  std::vector<std::string> elements;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      elements.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  elements.push_back(current);
  return elements;
}

// An open host directory, closed when it goes.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(const std::string& path) : dir_(opendir(path.c_str())) {}
  ~DirectoryHandle() {
    if (dir_ != nullptr) {
      closedir(dir_);
    }
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// A folder a name gives, held open for the rest of the run and reached through its descriptor.
struct HeldFolder {
  std::string typed;  // the name's text up to its last separator
  UniqueFd fd;
  std::string path;  // the descriptor's host path
};

std::vector<HeldFolder>& HeldFolders() {
  static std::vector<HeldFolder> held;
  return held;
}

// The name's text up to and with its last separator; empty when it has none.
std::string_view FolderPart(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}

// The order in which a name reaches the entries it matches: its own spelling first, then byte
// order.
bool ReachesFirst(std::string_view element, const std::string& a, const std::string& b) {
  bool a_exact = a == element;
  bool b_exact = b == element;
  return a_exact != b_exact ? a_exact : a < b;
}

}  // namespace

Result<std::vector<std::string>> ReadDirectory(const std::string& directory) {
  DirectoryHandle dir(directory);
  if (dir.get() == nullptr) {
    return Error{std::strerror(errno)};
  }
  std::vector<std::string> names;
  // The end and an error both give no entry; only errno tells them apart.
  errno = 0;
  while (const struct dirent* entry = readdir(dir.get())) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
    errno = 0;
  }
  if (errno != 0) {
    return Error{std::strerror(errno)};
  }
  return names;
}

namespace {

// Whether the folder, readable as a lookup reads it, has an entry spelled as element: then that
// is the entry a lookup of element reaches first, and the folder need not be read, which in a
// folder of many files is most of a run's time.
bool ThereAsSpelled(const std::string& directory, std::string_view element) {
  struct stat there;
  return element != "." && element != ".." &&
         faccessat(AT_FDCWD, directory.c_str(), R_OK, AT_EACCESS) == 0 &&
         lstat(JoinPath(directory, element).c_str(), &there) == 0;
}

// The folders a lookup of several names has read, each read once.
class FolderReads {
 public:
  const Result<std::vector<std::string>>& Of(const std::string& directory) {
    for (const auto& folder : read_) {
      if (folder.first == directory) {
        return folder.second;
      }
    }
    return read_.emplace_back(directory, ReadDirectory(directory)).second;
  }

 private:
  std::deque<std::pair<std::string, Result<std::vector<std::string>>>> read_;
};

// The entry of the folder that element reaches (its own spelling first, then byte order), if
// any; none also when the folder cannot be read.
std::optional<std::string> Resolve(FolderReads& reads, const std::string& directory,
                                   std::string_view element) {
  if (ThereAsSpelled(directory, element)) {
    return std::string(element);
  }
  const Result<std::vector<std::string>>& names = reads.Of(directory);
  if (!names) {
    return std::nullopt;
  }
  const std::string* best = nullptr;
  for (const std::string& name : *names) {
    if (EqualIgnoringCase(name, element) &&
        (best == nullptr || ReachesFirst(element, name, *best))) {
      best = &name;
    }
  }
  return best != nullptr ? std::optional<std::string>(*best) : std::nullopt;
}

// Every entry of the folder whose name equals element without regard to case, in byte order.
std::vector<std::string> Named(FolderReads& reads, const std::string& directory,
                               std::string_view element) {
  std::vector<std::string> found;
  if (const Result<std::vector<std::string>>& names = reads.Of(directory); names) {
    for (const std::string& name : *names) {
      if (EqualIgnoringCase(name, element)) {
        found.push_back(name);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

// HostPath, through folders already read.
std::string HostPathWith(FolderReads& reads, const PlatformPath& path) {
  if (!path.is_pattern) {
    if (std::optional<std::string> found = Resolve(reads, path.directory, path.leaf)) {
      return JoinPath(path.directory, *found);
    }
  }
  return JoinPath(path.directory, path.leaf);
}

}  // namespace

std::string JoinPath(const std::string& directory, std::string_view element) {
  std::string path = directory;
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path.append(element);
  return path;
}

std::string_view LeafOf(std::string_view host_path) {
  return host_path.substr(host_path.find_last_of('/') + 1);  // npos + 1 is 0
}

std::optional<std::string> ResolveInDirectory(const std::string& directory,
                                              std::string_view element) {
  FolderReads reads;
  return Resolve(reads, directory, element);
}

std::vector<std::string> EntriesNamed(const std::string& directory, std::string_view element) {
  FolderReads reads;
  return Named(reads, directory, element);
}

std::vector<std::string> HostPathsOf(const std::vector<PlatformPath>& paths) {
  FolderReads reads;
  std::vector<std::string> host_paths;
  host_paths.reserve(paths.size());
  for (const PlatformPath& path : paths) {
    host_paths.push_back(HostPathWith(reads, path));
  }
  return host_paths;
}

std::vector<std::vector<std::string>> EntriesNamedEach(const std::vector<PlatformPath>& names) {
  FolderReads reads;
  std::vector<std::vector<std::string>> found;
  found.reserve(names.size());
  for (const PlatformPath& name : names) {
    found.push_back(Named(reads, name.directory, name.leaf));
  }
  return found;
}

Result<std::vector<std::string>> MatchingFiles(const PlatformPath& path, MatchRule rule) {
  std::vector<std::string> matched;
  if (!path.is_pattern && !rule.every_case && ThereAsSpelled(path.directory, path.leaf)) {
    matched.push_back(path.leaf);  // the one the name reaches, with no folder read
  } else {
    Result<std::vector<std::string>> names = ReadDirectory(path.directory);
    if (!names) {
      return names;
    }
    for (std::string& name : *names) {
      if (path.is_pattern ? MatchesPattern(path.leaf, name) : EqualIgnoringCase(name, path.leaf)) {
        matched.push_back(std::move(name));
      }
    }
    std::sort(matched.begin(), matched.end(), [&path](const std::string& a, const std::string& b) {
      return ReachesFirst(path.leaf, a, b);
    });
    if (!path.is_pattern && !rule.every_case && matched.size() > 1) {
      matched.resize(1);  // the one the name reaches
    }
  }
  std::vector<std::string> found;
  for (std::string& name : matched) {
    struct stat st;
    if (stat(JoinPath(path.directory, name).c_str(), &st) == 0 &&
        (S_ISREG(st.st_mode) || (rule.directories_too && S_ISDIR(st.st_mode)))) {
      found.push_back(std::move(name));
    }
  }
  return found;
}

std::string PlatformPath::HostPath() const {
  FolderReads reads;
  return HostPathWith(reads, *this);
}

Result<PlatformPath> PlaceName(std::string_view name, const ElementRule& rule) {
  const Error bad_name{"Bad file name"};
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (UpperAscii(rest[0]) != 'C') {
      return Error{"Device unavailable"};
    }
    rest.remove_prefix(2);
  }
  std::vector<std::string> given = SplitElements(rest);
  PlatformPath path;
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    given.erase(given.begin());
    path.directory = "/";
  } else {
    // The current directory as this process holds it, never a path recorded at the start: a
    // folder renamed or moved while the run works is still the one it works in.
    path.directory = ".";
  }
  for (size_t i = 0; i + 1 < given.size(); ++i) {
    std::string element = given[i];
    if (element == ".") {
      continue;
    }
    if (element == "..") {
      // Up from the directory actually reached, through a link too, as every other program
      // goes up: never by taking the element before it off the text.
      path.directory = JoinPath(path.directory, "..");
      continue;
    }
    if (element.empty() || (rule && !rule(element, NameElement::kDirectory))) {
      return bad_name;
    }
    std::optional<std::string> found = ResolveInDirectory(path.directory, element);
    path.directory = JoinPath(path.directory, found ? *found : element);
  }
  std::string leaf = given.back();
  if (leaf.empty() || leaf == "." || leaf == ".." || (rule && !rule(leaf, NameElement::kLeaf))) {
    return bad_name;  // the name leads to a directory, not a file, or breaks the rule
  }
  path.leaf = leaf;
  path.is_pattern = path.leaf.find_first_of("*?") != std::string::npos;
  for (const HeldFolder& held : HeldFolders()) {
    if (!held.typed.empty() && held.typed == FolderPart(name)) {
      path.directory = held.path;  // where the folder is now, wherever it has been moved
    }
  }
  return path;
}

bool HoldFolderOf(std::string_view name) {
  std::string typed(FolderPart(name));
  Result<PlatformPath> path = PlaceName(name);
  if (typed.empty() || !path) {
    return true;  // the current directory: the process holds it already
  }
  UniqueFd fd(open(path->directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    return false;
  }
  // The descriptor's path must lead to the same directory: without /proc it leads nowhere.
  std::string held = "/proc/self/fd/" + std::to_string(fd.get());
  struct stat by_fd;
  struct stat by_name;
  if (stat(held.c_str(), &by_fd) != 0 || fstat(fd.get(), &by_name) != 0 ||
      by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino) {
    return false;
  }
  HeldFolders().push_back({std::move(typed), std::move(fd), std::move(held)});
  return true;
}

bool TooLongForHost(std::string_view name, size_t longer_by) {
  Result<PlatformPath> path = PlaceName(name);
  if (!path) {
    return false;
  }
  struct stat st;
  std::string longest = JoinPath(path->directory, path->leaf + std::string(longer_by, 'A'));
  return (lstat(path->directory.c_str(), &st) != 0 && errno == ENAMETOOLONG) ||
         (lstat(longest.c_str(), &st) != 0 && errno == ENAMETOOLONG);
}

Result<PlatformPath> ParsePlatformName(std::string_view name) {
  if (name.empty()) {
    return Error{"Bad file name"};
  }
  return PlaceName(name, [](std::string& element, NameElement which) {
    const bool last = which == NameElement::kLeaf;
    for (char& c : element) {
      if (IsBadCharacter(c) || ((c == '*' || c == '?') && !last)) {
        return false;
      }
      c = UpperAscii(c);
    }
    return !last || ApplyShortName(element);
  });
}

PlatformPath PlatformName(std::string_view name, CallSite where) {
  Result<PlatformPath> path = ParsePlatformName(name);
  if (!path) {
    Fail(path.error(), where);
  }
  return std::move(*path);
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  auto wild = [](std::string_view p, std::string_view n) {
    // Greedy, backing up to the last star.
    size_t pi = 0;
    size_t ni = 0;
    size_t star = std::string_view::npos;
    size_t mark = 0;
    while (ni < n.size()) {
      if (pi < p.size() && p[pi] == '*') {
        star = pi++;
        mark = ni;
      } else if (pi < p.size() && (p[pi] == '?' || UpperAscii(p[pi]) == UpperAscii(n[ni]))) {
        ++pi;
        ++ni;
      } else if (star != std::string_view::npos) {
        pi = star + 1;
        ni = ++mark;
      } else {
        return false;
      }
    }
    while (pi < p.size() && p[pi] == '*') {
      ++pi;
    }
    return pi == p.size();
  };
  return pattern == "*" || pattern == "*.*" || wild(pattern, name) ||
         (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
          name.find('.') == std::string_view::npos &&
          wild(pattern.substr(0, pattern.size() - 2), name));
}

}  // namespace qv
