// HostFile's writing: appending, writing in place, cutting, copying in the kernel, reserving
// room and syncing. Opening and reading are in host_file.cc.
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "base/write_all.h"
#include "host/host_file.h"
#include "host/system_error.h"

namespace qv {
namespace {

// Calls that alter the file's bytes or length first drop the read-ahead window, so a later ReadAt
// on this object fetches fresh bytes. Appended bytes, whether through Write or the kernel copy,
// are counted in written_; WriteAt and Truncate leave that count alone.
constexpr size_t kPiece = size_t{1} << 20;

}  // namespace

Result<Done> HostFile::Write(std::string_view bytes) {
  window_at_ = -1;
  switch (WriteAll(fd_, bytes)) {
    case WriteOutcome::kWritten:
      // Counted only once the whole of bytes is out.
      written_ += static_cast<int64_t>(bytes.size());
      return Done{};
    case WriteOutcome::kNoSpace:
      return DiskFull();
    case WriteOutcome::kFailed:
      break;
  }
  return SystemError(errno);
}

Result<Done> HostFile::WriteAt(int64_t offset, std::string_view bytes) {
  window_at_ = -1;
  while (!bytes.empty()) {
    ssize_t n = pwrite(fd_, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      // A return of 0 sets no errno and would repeat forever, so it is reported as a lack of
      // space.
      return SystemError(n == 0 ? ENOSPC : errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return Done{};
}

// The write position stays put: after cutting 100 written bytes to 40, the next Write lands at 100
// and leaves a gap of zeros, unless the file is open for appending.
Result<Done> HostFile::Truncate(int64_t size) {
  window_at_ = -1;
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
    // The kernel answers in the same buffer, so each question starts from a cleared one.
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
    // An extent of length 0 would leave start where it is and the loop without end.
    if ((extent.fe_flags & FIEMAP_EXTENT_LAST) != 0 || extent.fe_length == 0) {
      return false;
    }
    start = extent.fe_logical + extent.fe_length;
  }
}

Result<Done> HostFile::CopyFrom(const HostFile& from, int64_t offset, int64_t length) {
  window_at_ = -1;
  loff_t in_at = offset;
  int64_t left = length;
  while (left > 0) {
    // The null offset writes at this file's own position and advances it, while in_at moves in
    // place of from's position. When the kernel refuses, in_at and left therefore already describe
    // what the buffer loop has to copy.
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
    // Write adds to written_ itself, so this loop must not.
    if (Result<Done> wrote = Write(buffer); !wrote) {
      return wrote;
    }
    in_at += static_cast<int64_t>(piece);
    left -= static_cast<int64_t>(piece);
  }
  return Done{};
}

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

// Unlike a mode given at creation, this one is not reduced by the umask.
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

// A length of 0 reaches to the end of the file; the result is dropped, since only Sync vouches for
// the data.
void HostFile::StartWriteback() { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }

}  // namespace qv
