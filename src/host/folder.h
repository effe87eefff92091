#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "host/unique_fd.h"

namespace qv {

// A folder of the host, held open: names in it are reached through its descriptor, so it stays
// the folder it was when it was opened wherever it is renamed or moved meanwhile. Copies share
// the one descriptor. A default Folder is the current directory as the process holds it.
class Folder {
 public:
  Folder() = default;
  // The folder a host path leads to from `from`, links followed. Error (the system's text, of
  // the kind kNoDirectory when there is no such folder) when it cannot be held.
  static Result<Folder> Open(const Folder& from, const std::string& path);

  // The descriptor the host's *at() calls take: the current directory's own for the current
  // directory.
  int fd() const;
  bool is_current() const { return fd_ == nullptr; }
  // Whether two folders are the same folder on its disk, however each was reached; false when
  // either cannot be told.
  bool SameFolderAs(const Folder& other) const;

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

// Where a file is on the host: a folder and a name from it, which may hold further elements ("a
// path"). A host path text alone names a file from the current directory.
struct HostName {
  HostName() = default;
  // NOLINTNEXTLINE(google-explicit-constructor): a host path is a name from the current directory
  template <std::convertible_to<std::string> Path>
  HostName(const Path& path) : name(path) {}
  HostName(Folder in, std::string entry) : folder(std::move(in)), name(std::move(entry)) {}

  // The last element of the name: what follows its last "/", all of it when there is none.
  std::string_view Leaf() const;
  // The folder the name is in: its text before the last "/", else the folder itself.
  HostName Parent() const;
  // The name in the same place with `more` after it.
  HostName Plus(std::string_view more) const { return {folder, name + std::string(more)}; }

  Folder folder;
  std::string name;
};

// Joins a directory and an element into a host path.
std::string JoinPath(const std::string& directory, std::string_view element);

// The last element of a host path: what follows its last "/", all of it when there is none.
std::string_view LeafOf(std::string_view host_path);

}  // namespace qv
