/*
 * Holds host folders by descriptor and splits or joins the path texts used with them; names are
 * resolved relative to fd(), which falls back to the process's current directory.
 */
#include "host/folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qv {

Result<Folder> Folder::Open(const Folder& from, const std::string& path) {
  // A descriptor only for reaching names: it needs no right to read the folder.
  UniqueFd fd(openat(from.fd(), path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // Kept so that the text and the kind describe the same failure, whatever strerror does to
    // errno.
    const int error = errno;
    return Error{std::strerror(error),
                 error == ENOENT || error == ENOTDIR ? ErrorKind::kNoDirectory : ErrorKind::kOther};
  }
  Folder folder;
  folder.fd_ = std::make_shared<const UniqueFd>(std::move(fd));
  return folder;
}

int Folder::fd() const { return fd_ ? fd_->get() : AT_FDCWD; }

bool Folder::SameFolderAs(const Folder& other) const {
  struct stat mine;
  struct stat theirs;
  // Asking for "." also works when fd() is AT_FDCWD, which plain fstat would reject.
  return fstatat(fd(), ".", &mine, 0) == 0 && fstatat(other.fd(), ".", &theirs, 0) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::string_view HostName::Leaf() const {
  std::string_view all(name);
  return all.substr(all.find_last_of('/') + 1);  // npos + 1 is 0
}

HostName HostName::Parent() const {
  const size_t cut = name.find_last_of('/');
  if (cut == std::string::npos) {
    return {folder, "."};
  }
  // "/a" gives "/", not an empty name; "a/b" gives "a".
  return {folder, cut == 0 ? "/" : name.substr(0, cut)};
}

std::string JoinPath(const std::string& directory, std::string_view element) {
  std::string path = directory;
  // An empty directory gives "/x", a path from the root; pass "." for the current one.
  if (path.empty() || path.back() != '/') {
    path.push_back('/');
  }
  path.append(element);
  return path;
}

std::string_view LeafOf(std::string_view host_path) {
  return host_path.substr(host_path.find_last_of('/') + 1);  // npos + 1 is 0
}

}  // namespace qv
