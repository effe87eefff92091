#include "host/host_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/write_all.h"
#include "host/interrupt_cleanup.h"
#include "host/own_marks.h"
#include "host/system_error.h"
#include "host/test_pause.h"

namespace qv {
namespace {

constexpr size_t kSmallRead = 4096;
// A lone header with its name and extra field fits in the smallest read ahead; headers a few
// KiB apart then cost a read of their own size, not of the data between them.
constexpr size_t kSmallestWindow = 256;
constexpr size_t kLargestWindow = size_t{256} << 10;

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  identity.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  identity.changed_ns = int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  identity.links = st.st_nlink;
  identity.mode = st.st_mode & 07777;
  identity.owner = st.st_uid;
  identity.regular = S_ISREG(st.st_mode);
  identity.directory = S_ISDIR(st.st_mode);
  return identity;
}

const char* KindOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) {
    return "a directory";
  }
  if (S_ISFIFO(st.st_mode)) {
    return "a pipe";
  }
  if (S_ISLNK(st.st_mode)) {
    return "a symbolic link";
  }
  if (S_ISREG(st.st_mode)) {
    return "a file with more than one name";
  }
  return "a device";
}

// Opening a link with O_NOFOLLOW fails with ELOOP; say what is there instead.
Error OpenError(const HostName& path, int error) {
  struct stat st;
  if (error == ELOOP &&
      fstatat(path.folder.fd(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  return SystemError(error);
}

// An ordinary file with a single name: never a link, a pipe, a device or a second name of
// another file. Fills st.
Result<Done> CheckOwnFile(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0) {
    return SystemError(errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  return Done{};
}

// The work files the run holds, by identity: the ones this process made (CreateWorkFile) and
// the ones the run that started it passes on in the environment.
struct OwnFile {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const OwnFile&) const = default;
};
constexpr char kOwnFilesVariable[] = "QUORVEL_WORK_FILES";
std::vector<OwnFile> own_files;
std::vector<OwnFile> inherited_files;

// The helpers the run starts learn its work files from their environment.
void PassOwnFilesOn() {
  std::string list;
  for (const OwnFile& file : own_files) {
    list += std::to_string(file.device) + ":" + std::to_string(file.inode) + " ";
  }
  setenv(kOwnFilesVariable, list.c_str(), 1);
}

bool IsOwnFile(const struct stat& st) {
  const OwnFile file{st.st_dev, st.st_ino};
  return std::find(own_files.begin(), own_files.end(), file) != own_files.end() ||
         std::find(inherited_files.begin(), inherited_files.end(), file) != inherited_files.end();
}

// Forgets a work file no longer held.
void Disown(int fd) {
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0) {
    std::erase(own_files, OwnFile{st.st_dev, st.st_ino});
    PassOwnFilesOn();
  }
}

}  // namespace

void AcceptTheRunsWorkFiles() {
  const char* list = std::getenv(kOwnFilesVariable);
  std::istringstream words(list != nullptr ? list : "");
  std::string word;
  while (words >> word) {
    OwnFile file;
    char colon = 0;
    std::istringstream parts(word);
    if (parts >> file.device >> colon >> file.inode && colon == ':') {
      inherited_files.push_back(file);
    }
  }
}

HostFile::~HostFile() {
  if (own_) {
    Disown(fd_);
  }
  if (fd_ >= 0) {
    close(fd_);
  }
}

HostFile::HostFile(HostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      own_(std::exchange(other.own_, false)),
      written_(other.written_),
      temporary_(std::move(other.temporary_)) {
  other.window_at_ = -1;
}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  if (this != &other) {
    if (own_) {
      Disown(fd_);
    }
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    own_ = std::exchange(other.own_, false);
    written_ = other.written_;
    temporary_ = std::move(other.temporary_);
    window_at_ = -1;
    other.window_at_ = -1;
  }
  return *this;
}

Result<HostFile> HostFile::OpenForReading(const HostName& path, LinkRule links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == LinkRule::kNoFollow ? O_NOFOLLOW : 0);
  HostFile file(openat(path.folder.fd(), path.name.c_str(), flags));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  struct stat st;
  if (fstat(file.fd_, &st) != 0) {
    return SystemError(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  return file;
}

Result<HostFile> HostFile::CreateNew(const HostName& path, uint32_t mode) {
  HostFile file(openat(path.folder.fd(), path.name.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  return file;
}

Result<HostFile> HostFile::CreateTemporary(std::string& path_template, uint32_t mode,
                                           std::string_view becomes) {
  HostFile file;
  int created_errno = 0;
  // Created and registered as one step: a signal that ends the run takes it along.
  WithInterruptsHeldBack([&] {
    file.fd_ = mkostemp(path_template.data(), O_CLOEXEC);
    created_errno = errno;
    if (file.fd_ >= 0) {
      file.temporary_ = InterruptCleanUp::Removing(path_template);
    }
  });
  if (file.fd_ < 0) {
    return SystemError(created_errno);
  }
  if (fchmod(file.fd_, static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    unlink(path_template.c_str());
    return SystemError(error);
  }
  // Unmarked where the file system keeps no marks: then a run killed meanwhile leaves it for
  // the user, as a file nobody can tell from theirs.
  (void)SetOwnMark(file, OwnKind::kTemporary, becomes);
  return file;
}

namespace {

// The kind of a refused open, for callers that say it in their own words; a link, a pipe, a
// device or a directory is of no kind of its own.
ErrorKind RefusalOf(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ErrorKind::kNoDirectory;
    case EMFILE:
    case ENFILE:
    case ENOSPC:
      return ErrorKind::kTooManyFiles;
    case EROFS:
    case ETXTBSY:
      return ErrorKind::kReadOnlyMedia;
    default:
      return ErrorKind::kOther;
  }
}

// The Error of a refused open, with the refusal's kind.
Error Refused(Error why, int error) {
  why.kind = RefusalOf(error);
  return why;
}

}  // namespace

Result<HostFile> HostFile::CreateWorkFile(const HostName& path, uint32_t mode) {
  HostFile file(openat(path.folder.fd(), path.name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       static_cast<mode_t>(mode)));
  if (file.fd_ < 0) {
    const int error = errno;
    return Refused(SystemError(error), error);
  }
  // A file system without marks still gets the work file; only a run killed meanwhile then
  // leaves one the next run cannot tell from a user's, and names it instead.
  (void)SetOwnMark(file, OwnKind::kWorkFile, path.Leaf());
  struct stat st;
  if (fstat(file.fd_, &st) == 0) {
    own_files.push_back({st.st_dev, st.st_ino});
    file.own_ = true;
    PassOwnFilesOn();
  }
  return file;
}

Result<HostFile> HostFile::OpenWorkFile(const HostName& path, uint32_t mode, WorkFileUse use) {
  // Made afresh where nothing stands; an existing one is opened without being cut, so that
  // another file's bytes are never lost to a refused open.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int in = path.folder.fd();
  HostFile file(
      openat(in, path.name.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, static_cast<mode_t>(mode)));
  const bool created = file.fd_ >= 0;
  if (!created && errno == EEXIST) {
    file.fd_ = openat(in, path.name.c_str(), O_RDWR | flags);
    if (file.fd_ < 0 && errno == EACCES) {
      // One that may be written but not read is still taken; nothing is then read back.
      file.fd_ = openat(in, path.name.c_str(), O_WRONLY | flags);
    }
  }
  if (file.fd_ < 0) {
    const int error = errno;
    return Refused(OpenError(path, error), error);
  }
  struct stat st;
  QV_TRY_DONE(CheckOwnFile(file.fd_, st));
  if (!created && !IsOwnFile(st)) {
    return Error{"not a file of this run"};
  }
  // Only a file with bytes is cut: cutting a new one to length 0 makes its close wait for the
  // disk on some file systems.
  bool cut = use != WorkFileUse::kAppend && st.st_size > 0;
  if (cut && use == WorkFileUse::kOverwrite) {
    const off_t block = st.st_blksize > 0 ? st.st_blksize : 4096;
    const off_t span = (st.st_size + block - 1) / block * block;
    cut = fallocate(file.fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, span) != 0;
  }
  const int status = fcntl(file.fd_, F_GETFL);
  if ((use == WorkFileUse::kReplace && fchmod(file.fd_, static_cast<mode_t>(mode)) != 0) ||
      (cut && ftruncate(file.fd_, 0) != 0) || status < 0 ||
      fcntl(file.fd_, F_SETFL,
            (status & ~O_NONBLOCK) | (use == WorkFileUse::kAppend ? O_APPEND : 0)) != 0) {
    const int error = errno;
    return Refused(SystemError(error), error);
  }
  return file;
}

UniqueFd HostFile::Release() && {
  if (std::exchange(own_, false)) {
    Disown(fd_);
  }
  window_at_ = -1;
  return UniqueFd(std::exchange(fd_, -1));
}

Result<HostFile> HostFile::OpenForUpdate(const HostName& path) {
  HostFile file(
      openat(path.folder.fd(), path.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  struct stat st;
  QV_TRY_DONE(CheckOwnFile(file.fd_, st));
  return file;
}

Result<HostFile> HostFile::OpenDirectory(const HostName& path) {
  HostFile file(openat(path.folder.fd(), path.name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd_ < 0) {
    return SystemError(errno);
  }
  return file;
}

Result<HostFile> HostFile::Duplicate() const {
  HostFile copy(fcntl(fd_, F_DUPFD_CLOEXEC, 0));
  if (copy.fd_ < 0) {
    return SystemError(errno);
  }
  return copy;
}

Result<bool> HostFile::TryLock() {
  while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return false;
    }
    if (errno != EINTR) {
      return SystemError(errno);
    }
  }
  return true;
}

Result<FileIdentity> HostFile::Identity() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) {
    return SystemError(errno);
  }
  return IdentityFrom(st);
}

Result<Done> HostFile::ReadAt(int64_t offset, size_t size, std::string& out) const {
  if (size <= kSmallRead && offset >= 0) {
    // Headers of small entries lie near one another: one read serves many. The window grows
    // while it serves more than one record, and shrinks while it does not, so that headers
    // far apart cost no large reads. A read that starts inside or just after the one before
    // (a header's name after its fixed part, the next header after a descriptor) is the same
    // record: counting reads would take every lone header for two and grow the window.
    const bool same_record = offset >= last_read_at_ && offset <= last_read_end_;
    last_read_at_ = offset;
    last_read_end_ = offset + static_cast<int64_t>(size);
    if (window_at_ < 0 || offset < window_at_ ||
        offset + static_cast<int64_t>(size) > window_at_ + static_cast<int64_t>(window_.size())) {
      window_size_ = window_hits_ > 1 ? std::min(window_size_ * 2, kLargestWindow)
                                      : std::max(window_size_ / 2, kSmallestWindow);
      window_hits_ = 0;
      window_.resize(std::max(window_size_, size));
      ssize_t n = 0;
      do {
        n = pread(fd_, window_.data(), window_.size(), offset);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        window_at_ = -1;
        return SystemError(errno);
      }
      window_.resize(static_cast<size_t>(n));
      window_at_ = offset;
    }
    if (!same_record || window_hits_ == 0) {
      ++window_hits_;
    }
    const auto skip = static_cast<size_t>(offset - window_at_);
    if (window_.size() - skip < size) {
      return Error{"unexpected end of file"};
    }
    out.assign(window_, skip, size);
    return Done{};
  }
  return ReadExactlyAt(offset, size, out);
}

Result<Done> HostFile::ReadExactlyAt(int64_t offset, size_t size, std::string& out) const {
  out.resize(size);
  return ReadExactlyInto(offset, out);
}

Result<Done> HostFile::ReadExactlyInto(int64_t offset, std::span<char> out) const {
  const size_t size = out.size();
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd_, out.data() + done, size - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return SystemError(errno);
    }
    if (n == 0) {
      return Error{"unexpected end of file"};
    }
    done += static_cast<size_t>(n);
  }
  return Done{};
}

Result<Done> HostFile::Close() {
  if (std::exchange(own_, false)) {
    Disown(fd_);
  }
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && close(fd) != 0) {
    return SystemError(errno);
  }
  return Done{};
}

Result<FileIdentity> IdentityOf(const HostName& path, LinkRule links) {
  struct stat st;
  if (fstatat(path.folder.fd(), path.name.c_str(), &st,
              links == LinkRule::kNoFollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return SystemError(errno);
  }
  return IdentityFrom(st);
}

bool SameFile(const HostName& a, const HostName& b) {
  Result<FileIdentity> x = IdentityOf(a, LinkRule::kFollow);
  Result<FileIdentity> y = IdentityOf(b, LinkRule::kFollow);
  return x && y && x->SameFileAs(*y);
}

bool RemoveName(const HostName& path) {
  return unlinkat(path.folder.fd(), path.name.c_str(), 0) == 0;
}

int64_t OpenFileLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > static_cast<rlim_t>(std::numeric_limits<int64_t>::max())) {
    return std::numeric_limits<int64_t>::max();
  }
  return static_cast<int64_t>(limit.rlim_cur);
}

Result<Done> MayCreateIn(const HostName& host_folder) {
  if (faccessat(host_folder.folder.fd(), host_folder.name.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
    return Done{};
  }
  const int error = errno;
  std::string reason = std::strerror(error);
  if (!reason.empty()) {
    reason[0] = LowerCase(reason.substr(0, 1))[0];  // said inside a line of the program's own
  }
  return Error{reason, RefusalOf(error)};
}

bool OwnedByThisUser(const FileIdentity& identity) { return identity.owner == geteuid(); }

bool IsReadOnly(const HostName& path, uint32_t mode) {
  return (mode & S_IWUSR) == 0 || faccessat(path.folder.fd(), path.name.c_str(), W_OK, 0) != 0;
}

}  // namespace qv
