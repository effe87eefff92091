#include "host/names.h"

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
// that is refused, extension characters after the third are dropped. A name in UTF-8 is counted
// by its characters, so none is cut.
bool ApplyShortName(std::string& leaf) {
  std::string formed;
  bool in_extension = false;
  size_t name_length = 0;
  size_t extension_length = 0;
  for (std::string_view c : Characters(leaf)) {
    if (c == ".") {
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
        formed.append(c);
        continue;
      }
    }
    if (extension_length < 3) {
      ++extension_length;
      formed.append(c);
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

// The name's text up to and with its last separator; empty when it has none.
std::string_view FolderPart(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? std::string_view() : name.substr(0, cut + 1);
}

// HostPath, through folders already read.
HostName HostPathWith(FolderReads& reads, const PlatformPath& path) {
  if (!path.is_pattern) {
    if (std::optional<std::string> found = ReachedIn(reads, path.Directory(), path.leaf)) {
      return path.Entry(*found);
    }
  }
  return path.Formed();
}

}  // namespace

std::vector<HostName> HostPathsOf(const std::vector<PlatformPath>& paths) {
  FolderReads reads;
  std::vector<HostName> host_paths;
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
    found.push_back(SpellingsIn(reads, name.Directory(), name.leaf));
  }
  return found;
}

Result<std::vector<std::string>> MatchingFiles(const PlatformPath& path, MatchRule rule) {
  std::vector<std::string> matched;
  const HostName directory = path.Directory();
  std::optional<std::vector<std::string>> kept;
  if (!path.is_pattern && !rule.every_case && ThereAsSpelled(directory, path.leaf)) {
    matched.push_back(path.leaf);  // the one the name reaches, with no folder read
  } else if (!path.is_pattern && (kept = KeptSpellings(directory, path.leaf))) {
    matched = std::move(*kept);
    std::sort(matched.begin(), matched.end(), [&path](const std::string& a, const std::string& b) {
      return ReachesFirst(path.leaf, a, b);
    });
    if (!rule.every_case && matched.size() > 1) {
      matched.resize(1);  // the one the name reaches
    }
  } else {
    Result<std::vector<std::string>> names = ReadDirectory(directory);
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
    const HostName entry = path.Entry(name);
    if (fstatat(entry.folder.fd(), entry.name.c_str(), &st, 0) == 0 &&
        (S_ISREG(st.st_mode) || (rule.directories_too && S_ISDIR(st.st_mode)))) {
      found.push_back(std::move(name));
    }
  }
  return found;
}

HostName PlatformPath::HostPath() const {
  FolderReads reads;
  return HostPathWith(reads, *this);
}

namespace {

// A name's elements walked down from where it starts: the folders there held, those that are
// not there kept as text.
class FolderWalk {
 public:
  FolderWalk(PlatformPath& path, OtherSpellings others) : path_(path), others_(others) {}

  // Goes into the folder an element names: "..", or an entry found without regard to case.
  // Error only for kOnlyOne: the spellings found when several are and none is element.
  Result<Done> Enter(const std::string& element) {
    std::string entry = element;
    if (element != ".." && path_.below.empty()) {
      const HostName here = path_.Directory();
      if (!ThereAsSpelled(here, element)) {
        FolderReads reads;
        std::vector<std::string> named = SpellingsIn(reads, here, element);
        if (named.size() > 1 && others_ == OtherSpellings::kOnlyOne) {
          std::string names;
          for (size_t i = 0; i < named.size(); ++i) {
            names += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
          }
          return Error{names, ErrorKind::kAmbiguous};
        }
        if (!named.empty()) {
          entry = named.front();
        }
      }
    }
    path_.directory = JoinPath(path_.directory, entry);
    if (path_.below.empty()) {
      if (Result<Folder> folder = Folder::Open(path_.folder, entry); folder) {
        path_.folder = std::move(*folder);
        return Done{};
      }
    }
    path_.below += entry + "/";
    return Done{};
  }

 private:
  PlatformPath& path_;
  OtherSpellings others_;
};

// PlaceName, with the rule for other spellings of a directory element.
Result<PlatformPath> Place(std::string_view name, const ElementRule& rule, const HeldFolder* held,
                           OtherSpellings others) {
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
  // A name in the held folder is placed there once its elements have met the rule.
  const bool in_held = held != nullptr && !held->text.empty() && FolderPart(name) == held->text;
  FolderWalk walk(path, others);
  if (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
    given.erase(given.begin());
    path.directory = "/";
    if (!in_held) {
      if (Result<Folder> root = Folder::Open(Folder(), "/"); root) {
        path.folder = std::move(*root);
      } else {
        path.below = "/";
      }
    }
  } else {
    // The current directory as this process holds it, never a path recorded at the start: a
    // folder renamed or moved while the run works is still the one it works in.
    path.directory = ".";
  }
  for (size_t i = 0; i + 1 < given.size(); ++i) {
    std::string element = given[i];
    if (element == "." || (in_held && element == "..")) {
      continue;
    }
    if (element != ".." && (element.empty() || (rule && !rule(element, NameElement::kDirectory)))) {
      return bad_name;
    }
    if (!in_held) {
      QV_TRY_DONE(walk.Enter(element));
    }
  }
  std::string leaf = given.back();
  if (leaf.empty() || leaf == "." || leaf == ".." || (rule && !rule(leaf, NameElement::kLeaf))) {
    return bad_name;  // the name leads to a directory, not a file, or breaks the rule
  }
  path.leaf = leaf;
  path.is_pattern = path.leaf.find_first_of("*?") != std::string::npos;
  if (in_held) {
    path.folder = held->folder;  // where the folder is now, wherever it has been moved
    path.directory = held->directory;
  }
  return path;
}

// The name rules for an element: none of the refused characters, wildcards only in the leaf.
// letters: whether it is upper-cased (and the leaf cut to 8.3) as the program forms names.
enum class Letters { kUpperCased, kAsTyped };

bool FollowsNameRules(std::string& element, NameElement which, Letters letters) {
  const bool last = which == NameElement::kLeaf;
  for (char& c : element) {
    if (IsBadCharacter(c) || ((c == '*' || c == '?') && !last)) {
      return false;
    }
    if (letters == Letters::kUpperCased) {
      c = UpperAscii(c);
    }
  }
  return !last || letters == Letters::kAsTyped || ApplyShortName(element);
}

}  // namespace

Result<PlatformPath> PlaceName(std::string_view name, const ElementRule& rule,
                               const HeldFolder* held) {
  return Place(name, rule, held, OtherSpellings::kFirstInByteOrder);
}

Result<HeldFolder> HoldFolderOf(std::string_view typed, std::string_view formed) {
  HeldFolder held;
  held.text = std::string(FolderPart(formed));
  held.directory = ".";
  if (held.text.empty() || typed.empty()) {
    return held;  // the current directory: the process holds it already
  }
  // The name rules speak later, of the name as formed: here only where it leads counts.
  Result<PlatformPath> path = Place(typed, nullptr, nullptr, OtherSpellings::kOnlyOne);
  if (!path) {
    return path.kind() == ErrorKind::kAmbiguous
               ? std::move(path).why()
               : Error{path.error(), ErrorKind::kNoDirectory};  // a name that leads nowhere
  }
  if (!path->below.empty()) {
    // The first element not there says why: none of its name, or one that cannot be held.
    const std::string missing = path->below.substr(0, path->below.find('/'));
    Result<Folder> tried = Folder::Open(path->folder, missing.empty() ? "/" : missing);
    return tried ? Error{"the folder cannot be held", ErrorKind::kOther} : std::move(tried).why();
  }
  held.folder = std::move(path->folder);
  held.directory = std::move(path->directory);
  return held;
}

bool TooLongForHost(std::string_view name, size_t longer_by) {
  Result<PlatformPath> path = PlaceName(name);
  if (!path) {
    return false;
  }
  // Asked of the name as text: the helpers that carry out the command lines are given it so.
  struct stat st;
  std::string longest = JoinPath(path->directory, path->leaf + std::string(longer_by, 'A'));
  return (lstat(path->directory.c_str(), &st) != 0 && errno == ENAMETOOLONG) ||
         (lstat(longest.c_str(), &st) != 0 && errno == ENAMETOOLONG);
}

Result<PlatformPath> ParsePlatformName(std::string_view name, const HeldFolder* held) {
  if (name.empty()) {
    return Error{"Bad file name"};
  }
  return PlaceName(
      name,
      [](std::string& element, NameElement which) {
        return FollowsNameRules(element, which, Letters::kUpperCased);
      },
      held);
}

PlatformPath PlatformName(std::string_view name, CallSite where) {
  return PlatformName(name, nullptr, where);
}

PlatformPath PlatformName(std::string_view name, const HeldFolder* held, CallSite where) {
  return OrFail(ParsePlatformName(name, held), where);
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
