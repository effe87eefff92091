#include "host/folder_lookup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"

namespace qv {
namespace {

// An open host directory, closed when it goes.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(const HostName& path) {
    int fd = openat(path.folder.fd(), path.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    dir_ = fd >= 0 ? fdopendir(fd) : nullptr;
    if (fd >= 0 && dir_ == nullptr) {
      close(fd);
    }
  }
  ~DirectoryHandle() {
    if (dir_ != nullptr) {
      closedir(dir_);
    }
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;

  DIR* get() const { return dir_; }

 private:
  DIR* dir_ = nullptr;
};

// The host name of an entry of a directory given as a host name.
HostName InDirectory(const HostName& directory, std::string_view element) {
  return {directory.folder, JoinPath(directory.name, element)};
}

std::vector<KeptFolder>* kept_folders = nullptr;  // while a KeptFolderNames lives

}  // namespace

// The names of a folder as a run read it once, while a KeptFolderNames lives.
struct KeptFolder {
  dev_t device = 0;
  ino_t inode = 0;
  Result<std::vector<std::string>> names = std::vector<std::string>();
  // The names by their hash without regard to case, open addressing: a slot holds a name's
  // place in names plus one, 0 when free. A lookup finds its few candidates without passing
  // over every name of a crowded folder.
  std::vector<uint64_t> hashes;
  std::vector<uint32_t> slots;
};

namespace {

// FNV-1a over the name's upper-case bytes: names equal without regard to case hash alike.
uint64_t CaseBlindHash(std::string_view name) {
  uint64_t hash = 14695981039346656037U;
  for (const char c : name) {
    hash = (hash ^ static_cast<uint8_t>(UpperAscii(c))) * 1099511628211U;
  }
  return hash;
}

// The folder's names as the system gives them now.
Result<std::vector<std::string>> ReadNow(const HostName& directory) {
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

}  // namespace

KeptFolderNames::KeptFolderNames() {
  kept_folders_ = std::make_unique<std::vector<KeptFolder>>();
  kept_folders = kept_folders_.get();
}

KeptFolderNames::~KeptFolderNames() { kept_folders = nullptr; }

namespace {

// The folder's names as kept, read now if they are not yet; nullptr when none are kept, or the
// folder cannot be told.
const KeptFolder* KeptNamesOf(const HostName& directory) {
  struct stat st;
  if (kept_folders == nullptr ||
      fstatat(directory.folder.fd(), directory.name.c_str(), &st, 0) != 0) {
    return nullptr;
  }
  for (const KeptFolder& folder : *kept_folders) {
    if (folder.device == st.st_dev && folder.inode == st.st_ino) {
      return &folder;
    }
  }
  KeptFolder& folder = kept_folders->emplace_back();
  folder.device = st.st_dev;
  folder.inode = st.st_ino;
  folder.names = ReadNow(directory);
  if (folder.names) {
    const std::vector<std::string>& names = *folder.names;
    folder.slots.assign(std::bit_ceil(2 * names.size() + 1), 0);
    folder.hashes.reserve(names.size());
    for (uint32_t i = 0; i < names.size(); ++i) {
      folder.hashes.push_back(CaseBlindHash(names[i]));
      size_t slot = folder.hashes.back() & (folder.slots.size() - 1);
      while (folder.slots[slot] != 0) {
        slot = (slot + 1) & (folder.slots.size() - 1);
      }
      folder.slots[slot] = i + 1;
    }
  }
  return &folder;
}

// Whether the folder has an entry of this name now, links not followed.
bool StillThere(const HostName& directory, std::string_view name) {
  struct stat st;
  const HostName entry = InDirectory(directory, name);
  return fstatat(entry.folder.fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace

Result<std::vector<std::string>> ReadDirectory(const HostName& directory) {
  if (const KeptFolder* kept = KeptNamesOf(directory)) {
    return kept->names;  // as read once for the run: what has gone since, a stat tells
  }
  return ReadNow(directory);
}

namespace {

// The entries of the folder, as kept, whose name is element's without regard to case, that are
// still there, in byte order; with element too when it is there now though it was not when the
// folder was read. nullopt when the names are not kept.
std::optional<std::vector<std::string>> KeptNamesMatching(const HostName& directory,
                                                          std::string_view exact) {
  const KeptFolder* kept = KeptNamesOf(directory);
  if (kept == nullptr) {
    return std::nullopt;
  }
  std::vector<std::string> found;
  if (!kept->names) {
    return found;  // as a folder read now that cannot be read
  }
  bool exact_seen = false;
  const uint64_t hash = CaseBlindHash(exact);
  const size_t mask = kept->slots.size() - 1;
  for (size_t slot = hash & mask; kept->slots[slot] != 0; slot = (slot + 1) & mask) {
    const size_t at = kept->slots[slot] - 1;
    const std::string& name = (*kept->names)[at];
    if (kept->hashes[at] == hash && EqualIgnoringCase(name, exact) && StillThere(directory, name)) {
      found.push_back(name);
      exact_seen = exact_seen || name == exact;
    }
  }
  if (!exact_seen && StillThere(directory, exact)) {
    found.emplace_back(exact);
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// The order in which a name reaches the entries it matches: its own spelling first, then byte
// order.
bool ReachesFirst(std::string_view element, const std::string& a, const std::string& b) {
  bool a_exact = a == element;
  bool b_exact = b == element;
  return a_exact != b_exact ? a_exact : a < b;
}

std::optional<std::vector<std::string>> KeptSpellings(const HostName& directory,
                                                      std::string_view element) {
  return KeptNamesMatching(directory, element);
}

// Whether the folder, readable as a lookup reads it, has an entry spelled as element: then that
// is the entry a lookup of element reaches first, and the folder need not be read, which in a
// folder of many files is most of a run's time.
bool ThereAsSpelled(const HostName& directory, std::string_view element) {
  struct stat there;
  const HostName entry = InDirectory(directory, element);
  return element != "." && element != ".." &&
         faccessat(directory.folder.fd(), directory.name.c_str(), R_OK, AT_EACCESS) == 0 &&
         fstatat(entry.folder.fd(), entry.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
}

const Result<std::vector<std::string>>& FolderReads::Of(const HostName& directory) {
  for (const auto& folder : read_) {
    if (folder.first.folder.fd() == directory.folder.fd() && folder.first.name == directory.name) {
      return folder.second;
    }
  }
  return read_.emplace_back(directory, ReadDirectory(directory)).second;
}

// Every entry of the folder whose name equals element without regard to case, in byte order.
std::vector<std::string> SpellingsIn(FolderReads& reads, const HostName& directory,
                                     std::string_view element) {
  if (std::optional<std::vector<std::string>> kept = KeptSpellings(directory, element)) {
    return std::move(*kept);
  }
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

// The entry of the folder that element reaches (its own spelling first, then byte order), if
// any; none also when the folder cannot be read.
std::optional<std::string> ReachedIn(FolderReads& reads, const HostName& directory,
                                     std::string_view element) {
  if (ThereAsSpelled(directory, element)) {
    return std::string(element);
  }
  std::vector<std::string> named = SpellingsIn(reads, directory, element);
  return named.empty() ? std::nullopt : std::optional<std::string>(named.front());
}

std::optional<std::string> ResolveInDirectory(const HostName& directory, std::string_view element) {
  FolderReads reads;
  return ReachedIn(reads, directory, element);
}

std::vector<std::string> EntriesNamed(const HostName& directory, std::string_view element) {
  FolderReads reads;
  return SpellingsIn(reads, directory, element);
}

}  // namespace qv
