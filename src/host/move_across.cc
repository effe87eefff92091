#include "host/move_across.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "base/write_all.h"
#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/own_marks.h"
#include "host/test_pause.h"
#include "host/unique_fd.h"
#include "host/work_files.h"

namespace qv {
namespace {

// fstatat of a host name, links not followed.
int StatOf(const HostName& path, struct stat& st) {
  return fstatat(path.folder.fd(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

// What a failed write says.
const char* WriteRefusal(int error) {
  return NoRoomError(error) ? "Disk full" : "Device I/O error";
}

[[noreturn]] void FailWrite(int error, CallSite where) { Fail(WriteRefusal(error), where); }

// The copy that stands in for a rename to another file system while it is written. Where the
// file system allows, a file without a name in the new name's directory, which vanishes by
// itself should the run die, and gets its name only once it is whole; else a file created
// exclusively and owner-only beside the new name, removed on every way out but its rename.
class TemporaryCopy {
 public:
  TemporaryCopy(const PlatformPath& to, bool unnamed) : path_(to.Formed().Plus(kMoveMark)) {
    const HostName directory = to.Directory();
    if (unnamed) {
      fd_ = UniqueFd(openat(directory.folder.fd(), directory.name.c_str(),
                            O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
      unnamed_ = true;
      return;
    }
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device random;
    const size_t stem = path_.name.size();
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && !fd_ && error == EEXIST; ++attempt) {
      path_.name.resize(stem);
      for (int i = 0; i < 6; ++i) {
        path_.name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
      }
      WithInterruptsHeldBack([&] {
        fd_ = UniqueFd(openat(path_.folder.fd(), path_.name.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        error = errno;
        if (fd_) {
          on_signal_ = InterruptCleanUp::Removing(path_);
        }
      });
    }
    exists_ = static_cast<bool>(fd_);
    if (exists_) {
      // So that the next run removes it should this one be killed before its rename; a file
      // system without marks leaves it for the user then.
      (void)SetOwnMark(fd_, OwnKind::kTemporary, to.leaf);
    }
    errno = error;
  }
  ~TemporaryCopy() {
    if (exists_) {
      RemoveName(path_);
      on_signal_.Release();
    }
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  UniqueFd& fd() { return fd_; }
  bool unnamed() const { return unnamed_; }
  const HostName& path() const { return path_; }
  // Whether the unnamed file can be given a name by this process: linking it as "." (which
  // is always there) is refused as existing only when the link itself is allowed.
  bool CanBeNamed(const Folder& in) const {
    return linkat(fd_.get(), "", in.fd(), ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
  }
  // Gives the unnamed file its name, never over another file: 0, or -1 with errno.
  int LinkAs(const HostName& to) const {
    return linkat(fd_.get(), "", to.folder.fd(), to.name.c_str(), AT_EMPTY_PATH);
  }
  // Under its new name now: nothing is left to remove.
  void Placed() {
    exists_ = false;
    on_signal_.Release();
  }

 private:
  HostName path_;
  UniqueFd fd_;
  InterruptCleanUp on_signal_;
  bool unnamed_ = false;
  bool exists_ = false;
};

// Copies all of in to out; Error says what a failed write says (a failed read is a device
// error).
Result<Done> CopyWhole(int in, int out) {
  switch (CopyAll(in, out, 0)) {
    case CopyOutcome::kCopied:
      return Done{};
    case CopyOutcome::kNoSpace:
      return DiskFull();
    case CopyOutcome::kReadFailed:
    case CopyOutcome::kWriteFailed:
      break;
  }
  return Error{WriteRefusal(EIO)};
}

}  // namespace

int RenameWithoutReplacing(const HostName& from, const HostName& to) {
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
    return -1;  // EEXIST, or EXDEV for another file system, among them
  }
  struct stat taken;
  if (StatOf(to, taken) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(from_in, from.name.c_str(), to_in, to.name.c_str());
}

void FailRename(int error, CallSite where) {
  switch (error) {
    case ENOENT:
      Fail("File not found", where);
    case ENOTDIR:
      Fail("Path not found", where);
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
      Fail("File already exists", where);
    case EACCES:
    case EPERM:
      Fail("Path/File access error", where);
    case EROFS:
      Fail("Permission denied", where);
    default:
      Fail("Illegal function call", where);
  }
}

void MoveAcross(const HostName& from_host, const PlatformPath& to, const HostName& to_host,
                CallSite where) {
  UniqueFd in(openat(from_host.folder.fd(), from_host.name.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in || fstat(in.get(), &st) != 0) {
    FailRename(errno, where);
  }
  if (!S_ISREG(st.st_mode)) {
    Fail("Rename across disks", where);  // a directory, say, has no bytes to copy
  }
  // An unnamed copy first; a file system without them, or a process that may not name one,
  // gets a named one.
  for (bool unnamed : {true, false}) {
    TemporaryCopy copy(to, unnamed);
    if (unnamed && copy.fd() && !copy.CanBeNamed(to.folder)) {
      continue;
    }
    if (!copy.fd()) {
      if (unnamed && !NoRoomError(errno)) {
        continue;
      }
      if (NoRoomError(errno)) {
        FailWrite(errno, where);
      }
      FailRename(errno, where);
    }
    if (lseek(in.get(), 0, SEEK_SET) != 0) {
      FailRename(errno, where);
    }
    OrFail(CopyWhole(in.get(), copy.fd().get()), where);
    fchmod(copy.fd().get(), st.st_mode & 07777);  // the source's mode, now that it is written
    if (fsync(copy.fd().get()) != 0 && errno != EINVAL) {
      FailWrite(errno, where);
    }
    PauseForTest("moving-across");
    int result = 0;
    if (copy.unnamed()) {
      result = copy.LinkAs(to_host);
      if (result != 0 && errno != EEXIST && !NoRoomError(errno)) {
        continue;
      }
      if (result != 0 && errno == EEXIST) {
        Fail("File already exists", where);
      }
      if (result != 0) {
        FailWrite(errno, where);
      }
      if (!copy.fd().Close()) {
        int error = errno;
        RemoveName(to_host);
        FailWrite(error, where);
      }
    } else {
      // Under the new name it is the user's chunk, unmarked.
      (void)RemoveOwnMark(copy.fd());
      if (!copy.fd().Close()) {
        FailWrite(errno, where);
      }
      result = RenameWithoutReplacing(copy.path(), to_host);
      if (result != 0) {
        FailRename(errno, where);
      }
      copy.Placed();
    }
    if (!RemoveName(from_host)) {
      int error = errno;
      RemoveName(to_host);  // the rename did not happen: one name, the old one
      FailRename(error, where);
    }
    return;
  }
}

}  // namespace qv
