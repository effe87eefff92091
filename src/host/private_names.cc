#include "host/private_names.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/own_marks.h"
#include "host/system_error.h"
#include "host/test_pause.h"

namespace qv {
namespace {

// Renames without replacing anything; on a file system without that, by a second name, which
// never replaces one, and only where there are none either, after a look (a short window).
int RenameNoReplace(const HostName& from, const HostName& to) {
  const int from_in = from.folder.fd();
  const int to_in = to.folder.fd();
  int result = renameat2(from_in, from.name.c_str(), to_in, to.name.c_str(), RENAME_NOREPLACE);
  if (result == 0 || errno != EINVAL) {
    return result;
  }
  if (linkat(from_in, from.name.c_str(), to_in, to.name.c_str(), 0) == 0) {
    if (unlinkat(from_in, from.name.c_str(), 0) == 0) {
      return 0;
    }
    const int error = errno;
    unlinkat(to_in, to.name.c_str(), 0);  // one name again, the old one
    errno = error;
    return -1;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) {
    return -1;  // EEXIST among them
  }
  struct stat taken;
  if (fstatat(to_in, to.name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(from_in, from.name.c_str(), to_in, to.name.c_str());
}

}  // namespace

Result<HostName> MoveToPrivateName(const HostName& path, MarkRule rule) {
  // Marked through a descriptor, so the mark is on the file that is then moved; a file that
  // took the name between the two goes back.
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  Result<FileIdentity> opened = file ? file->Identity() : IdentityOf(path, LinkRule::kNoFollow);
  if (!opened) {
    return opened.why();
  }
  Result<Done> marked = file ? SetOwnMark(*file, OwnKind::kMovedAside, path.Leaf()) : file.why();
  if (!marked && rule == MarkRule::kRequired) {
    return Error{"it cannot be marked as moved aside by this program: " + marked.error()};
  }
  // A name no DOS name can be, beside the file: the rename stays in its directory.
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    HostName aside = path.Plus(".");
    for (int i = 0; i < 6; ++i) {
      aside.name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
    }
    if (RenameNoReplace(path, aside) != 0) {
      error = errno;
      continue;
    }
    Result<FileIdentity> moved = IdentityOf(aside, LinkRule::kNoFollow);
    if (moved && moved->SameFileAs(*opened)) {
      return aside;
    }
    (void)RenameNoReplace(aside, path);  // not the file marked: it goes back as it came
    error = EAGAIN;
  }
  if (marked) {
    (void)RemoveOwnMark(*file);  // it stays where it is, as it was
  }
  return SystemError(error);
}

bool PutBack(const HostName& aside, const HostName& path) {
  if (RenameNoReplace(aside, path) != 0) {
    return false;
  }
  // Under its own name it is the user's again, as it was.
  if (Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow); file) {
    (void)RemoveOwnMark(*file);
  }
  return true;
}

Result<ProvenRemoval> RemoveProvenFile(const HostName& path, const HostFile& held,
                                       const std::function<bool()>& proven) {
  ProvenRemoval outcome;
  Result<HostName> aside = Error{};
  WithInterruptsHeldBack([&] {
    // Marked, so that a run killed before the removal leaves it for the next run to put back;
    // a file system without marks does not keep the archive from going.
    aside = MoveToPrivateName(path, MarkRule::kIfPossible);
    if (!aside) {
      return;
    }
    PauseForTest("archive-aside");
    struct stat there;
    Result<FileIdentity> open_file = held.Identity();
    const int in = aside->folder.fd();
    const char* name = aside->name.c_str();
    bool found = fstatat(in, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && S_ISLNK(there.st_mode)) {
      // A link to the file: the name the run was given, so the link goes and the file stays.
      std::array<char, PATH_MAX> target{};
      const ssize_t length = readlinkat(in, name, target.data(), target.size() - 1);
      outcome.link_target.assign(target.data(), length > 0 ? static_cast<size_t>(length) : 0);
      found = length > 0 && fstatat(in, name, &there, 0) == 0;
    }
    if (found && open_file && there.st_dev == open_file->device &&
        there.st_ino == open_file->inode && proven() && RemoveName(*aside)) {
      outcome.removed = true;
    } else {
      outcome.link_target.clear();
      if (!PutBack(*aside, path)) {
        outcome.left_at = *aside;
      }
    }
  });
  if (!aside) {
    return aside.why();
  }
  return outcome;
}

}  // namespace qv
