/*
 * Wraps a file descriptor in an owner that closes it, with system failures returned as an Error.
 * The calls that open an existing ordinary file check the opened descriptor rather than the name,
 * so what was checked is what is used. Write and CopyFrom go on from the file's current position
 * and count into written_, while ReadAt and WriteAt take an offset and leave both alone.
 * Comparison runs over mappings guarded against a file being cut meanwhile. Close reports a late
 * error, which the destructor drops.
 */
#include "platform/host_file.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace qv {
namespace {

constexpr size_t kPiece = size_t{1} << 20;

// These three codes share one text; Write and WriteAt pass ENOSPC for a write of zero bytes to get
// it too.
Error SystemError(int error) {
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) {
    return Error{"Disk full"};
  }
  return Error{std::strerror(error)};
}

FileIdentity IdentityFrom(const struct stat& st) {
  FileIdentity identity;
  identity.device = st.st_dev;
  identity.inode = st.st_ino;
  identity.size = st.st_size;
  // 2 seconds and 5 nanoseconds become 2000000005; the mask below keeps the permission, set-id and
  // sticky bits, so 0100644 gives 0644.
  identity.modified_ns = int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  identity.links = st.st_nlink;
  identity.mode = st.st_mode & 07777;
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
Error OpenError(const std::string& path, int error) {
  struct stat st;
  if (error == ELOOP && lstat(path.c_str(), &st) == 0) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  return SystemError(error);
}

}  // namespace

HostFile::~HostFile() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

// The source is left with -1, so only the new owner closes the descriptor.
HostFile::HostFile(HostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), written_(other.written_) {}

HostFile& HostFile::operator=(HostFile&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
    written_ = other.written_;
  }
  return *this;
}

Result<HostFile> HostFile::OpenForReading(const std::string& path, bool no_follow) {
  // O_NONBLOCK keeps the open from hanging on a pipe with no writer; the check below then refuses
  // the pipe.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (no_follow ? O_NOFOLLOW : 0);
  HostFile file(open(path.c_str(), flags));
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

Result<HostFile> HostFile::CreateNew(const std::string& path, uint32_t mode) {
  // O_EXCL fails if the name exists, a link included. The umask still trims the mode here, unlike
  // where fchmod sets it.
  HostFile file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                     static_cast<mode_t>(mode)));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  return file;
}

Result<HostFile> HostFile::CreateTemporary(std::string& path_template, uint32_t mode) {
  // mkostemp writes the chosen name into path_template, where the caller finds it, and creates the
  // file for its owner alone; fchmod then sets the wanted mode whatever the umask.
  HostFile file(mkostemp(path_template.data(), O_CLOEXEC));
  if (file.fd_ < 0) {
    return SystemError(errno);
  }
  if (fchmod(file.fd_, static_cast<mode_t>(mode)) != 0) {
    int error = errno;
    unlink(path_template.c_str());
    return SystemError(error);
  }
  return file;
}

Result<HostFile> HostFile::OpenWorkFile(const std::string& path, uint32_t mode) {
  // Not truncated by the open: a second name of the same file must not lose its bytes.
  HostFile file(open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                     static_cast<mode_t>(mode)));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  struct stat st;
  if (fstat(file.fd_, &st) != 0) {
    return SystemError(errno);
  }
  // Cut only after this check, so a refused file keeps its contents and its mode.
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  if (fchmod(file.fd_, static_cast<mode_t>(mode)) != 0 || ftruncate(file.fd_, 0) != 0) {
    return SystemError(errno);
  }
  return file;
}

Result<HostFile> HostFile::OpenForUpdate(const std::string& path) {
  HostFile file(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd_ < 0) {
    return OpenError(path, errno);
  }
  struct stat st;
  if (fstat(file.fd_, &st) != 0) {
    return SystemError(errno);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return Error{std::string("not an ordinary file (") + KindOf(st) + ")"};
  }
  return file;
}

Result<HostFile> HostFile::OpenDirectory(const std::string& path) {
  HostFile file(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (file.fd_ < 0) {
    return SystemError(errno);
  }
  return file;
}

Result<bool> HostFile::TryLock() {
  // The lock belongs to this open of the file, so a second open in the same process is refused as
  // well; it goes when the descriptor is closed.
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

namespace {

// A read-only mapping of part of a file, gone with it.
class Mapping {
 public:
  Mapping(int fd, int64_t offset, int64_t length) {
    // mmap takes only page-aligned offsets. With pages of 4096, offset 10000 maps from 8192 and
    // skip_ is 1808, so a length of 100 maps 1908 bytes.
    const int64_t page = sysconf(_SC_PAGESIZE);
    const int64_t start = offset / page * page;
    skip_ = static_cast<size_t>(offset - start);
    size_ = skip_ + static_cast<size_t>(length);
    void* at = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, start);
    base_ = at == MAP_FAILED ? nullptr : static_cast<const char*>(at);
    if (base_ != nullptr) {
      madvise(const_cast<char*>(base_), size_, MADV_SEQUENTIAL);
    }
  }
  ~Mapping() {
    if (base_ != nullptr) {
      munmap(const_cast<char*>(base_), size_);
    }
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const char* data() const { return base_ == nullptr ? nullptr : base_ + skip_; }

 private:
  const char* base_ = nullptr;
  size_t skip_ = 0;
  size_t size_ = 0;
};

// Where a read of a mapped file that someone cut meanwhile returns to, instead of ending the
// program with SIGBUS.
sigjmp_buf* bus_return = nullptr;

void ReturnFromBusError(int) {
  if (bus_return != nullptr) {
    siglongjmp(*bus_return, 1);
  }
}

// memcmp of two mappings: 0 equal, 1 different, -1 when a page was gone.
int CompareMapped(const char* a, const char* b, size_t size) {
  struct sigaction action = {};
  action.sa_handler = ReturnFromBusError;
  sigemptyset(&action.sa_mask);
  struct sigaction previous = {};
  // The handler is installed for this comparison alone, and the previous one is put back on either
  // way out.
  sigaction(SIGBUS, &action, &previous);
  sigjmp_buf jump;
  // volatile, because a local changed after sigsetjmp is otherwise undefined after the jump; a
  // jump before memcmp ends leaves -1.
  volatile int result = -1;
  // The 1 saves the signal mask, so the jump out of the handler unblocks SIGBUS again for the next
  // comparison.
  if (sigsetjmp(jump, 1) == 0) {
    bus_return = &jump;
    result = std::memcmp(a, b, size) == 0 ? 0 : 1;
  }
  bus_return = nullptr;
  sigaction(SIGBUS, &previous, nullptr);
  return result;
}

// A mapping that does not reach the file's end: the usual case never meets SIGBUS.
bool Reaches(int fd, int64_t offset, int64_t length) {
  struct stat st;
  return fstat(fd, &st) == 0 && offset >= 0 && length >= 0 && offset + length <= st.st_size;
}

}  // namespace

Result<bool> HostFile::SameBytesAs(int64_t a_at, const HostFile& other, int64_t b_at,
                                   int64_t length) const {
  constexpr int64_t kWindow = int64_t{64} << 20;  // address space mapped at a time
  // Touching a mapped page wholly past the file's end raises SIGBUS, so both ranges are checked
  // first; a length of 0 then compares equal.
  if (!Reaches(fd_, a_at, length) || !Reaches(other.fd_, b_at, length)) {
    return Error{"unexpected end of file"};
  }
  // 150 MiB go as 64, 64 and 22, and the first difference ends the work.
  for (int64_t done = 0; done < length; done += kWindow) {
    const int64_t piece = std::min(kWindow, length - done);
    Mapping a(fd_, a_at + done, piece);
    Mapping b(other.fd_, b_at + done, piece);
    if (a.data() == nullptr || b.data() == nullptr) {
      return SystemError(errno);
    }
    int compared = CompareMapped(a.data(), b.data(), static_cast<size_t>(piece));
    if (compared < 0) {
      return Error{"the file was cut while it was read"};
    }
    if (compared != 0) {
      return false;
    }
  }
  return true;
}

// Fills the whole of out or fails: a file that ends early is an error, after which out still has
// the full size but not the bytes.
Result<Done> HostFile::ReadAt(int64_t offset, size_t size, std::string& out) const {
  out.resize(size);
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

Result<Done> HostFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return SystemError(n == 0 ? ENOSPC : errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    written_ += n;
  }
  return Done{};
}

Result<Done> HostFile::WriteAt(int64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    // pwrite does not move the file position, so a following Write goes on where the last one
    // stopped.
    ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return SystemError(n == 0 ? ENOSPC : errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return Done{};
}

Result<Done> HostFile::Truncate(int64_t size) {
  if (ftruncate(fd_, size) != 0) {
    return SystemError(errno);
  }
  return Done{};
}

Result<bool> HostFile::SharesExtents() const {
  // One extent at a time is enough to see a shared one; a file system without the question
  // shares nothing.
  alignas(struct fiemap) std::array<char, sizeof(struct fiemap) + sizeof(struct fiemap_extent)>
      buffer{};
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  for (uint64_t start = 0;;) {
    // The kernel writes its answer into the header, so each question starts from zeros.
    buffer.fill(0);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = 1;
    if (ioctl(fd_, FS_IOC_FIEMAP, map) != 0) {
      return errno == EOPNOTSUPP || errno == ENOTTY ? Result<bool>(false)
                                                    : Result<bool>(SystemError(errno));
    }
    if (map->fm_mapped_extents == 0) {
      return false;
    }
    const struct fiemap_extent& extent = map->fm_extents[0];
    if ((extent.fe_flags & FIEMAP_EXTENT_SHARED) != 0) {
      return true;
    }
    // An extent of length 0 could make the loop ask the same question for ever.
    if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0 || extent.fe_length == 0) {
      return false;
    }
    start = extent.fe_logical + extent.fe_length;
  }
}

Result<Done> HostFile::CopyFrom(const HostFile& from, int64_t offset, int64_t length) {
  loff_t in_at = offset;
  int64_t left = length;
  while (left > 0) {
    // The kernel moves in_at and the position of fd_ along, so the buffered loop can take over
    // halfway without a gap. A piece is at most 1 GiB.
    ssize_t n = copy_file_range(from.fd_, &in_at, fd_, nullptr,
                                static_cast<size_t>(std::min<int64_t>(left, 1 << 30)), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        return Error{"unexpected end of file"};
      }
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EPERM) {
        break;  // no in-kernel copy between these files: the buffer does it
      }
      return SystemError(errno);
    }
    left -= n;
    written_ += n;
  }
  std::string buffer;
  while (left > 0) {
    size_t piece = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kPiece)));
    if (Result<Done> read = from.ReadAt(in_at, piece, buffer); !read) {
      return read;
    }
    if (Result<Done> wrote = Write(buffer); !wrote) {
      return wrote;
    }
    in_at += static_cast<int64_t>(piece);
    left -= static_cast<int64_t>(piece);
  }
  return Done{};
}

// fallocate claims the room early, so a full disk shows before the writes; a file system that
// cannot do it is no failure.
Result<Done> HostFile::Reserve(int64_t size) {
  if (size <= 0) {
    return Done{};
  }
  // The size stays as it is: the writes make it.
  if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, size) == 0 || errno == EOPNOTSUPP || errno == ENOSYS ||
      errno == EINVAL) {
    return Done{};
  }
  return SystemError(errno);
}

Result<Done> HostFile::SetMode(uint32_t mode) {
  if (fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
    return SystemError(errno);
  }
  return Done{};
}

Result<Done> HostFile::Sync() {
  if (fsync(fd_) != 0) {
    return SystemError(errno);
  }
  return Done{};
}

// Starts writing the dirty pages of the whole file and does not wait; it gives no promise of
// durability, which Sync is for.
void HostFile::StartWriteback() { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

Result<Done> HostFile::Close() {
  // The descriptor is given up first: Linux frees the number even when close fails, and a second
  // Close does nothing.
  int fd = std::exchange(fd_, -1);
  if (fd >= 0 && close(fd) != 0) {
    return SystemError(errno);
  }
  return Done{};
}

Result<FileIdentity> IdentityOf(const std::string& path, bool no_follow) {
  struct stat st;
  // With no_follow a link's own identity is returned, else that of its target.
  if ((no_follow ? lstat(path.c_str(), &st) : stat(path.c_str(), &st)) != 0) {
    return SystemError(errno);
  }
  return IdentityFrom(st);
}

// False for a missing name as well; the reason is left in errno.
bool RemoveName(const std::string& path) { return unlink(path.c_str()) == 0; }

}  // namespace qv
