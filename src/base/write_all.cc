/*
 * Writes bytes and copies files through raw descriptors, reducing errno to the few outcomes
 * callers act on. CopyAll tries a clone, then the kernel's copy, then a read loop that hands each
 * piece to WriteAll. A method that does not apply to these files gives way to the next; any other
 * error ends the copy. The descriptors' own offsets carry the progress between the last two.
 */
#include "base/write_all.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qv {
namespace {

constexpr size_t kCopyPiece = size_t{1} << 20;

}  // namespace

bool NoRoomError(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

WriteOutcome WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) {
      // A write that returns 0 sets no errno, so it counts as no room before errno is consulted.
      return n == 0 || NoRoomError(errno) ? WriteOutcome::kNoSpace : WriteOutcome::kFailed;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return WriteOutcome::kWritten;
}

CopyOutcome CopyAll(int in, int out, int64_t size) {
  auto refusal = [](int error) {
    return NoRoomError(error) ? CopyOutcome::kNoSpace : CopyOutcome::kWriteFailed;
  };
  if (ioctl(out, FICLONE, in) == 0) {
    return CopyOutcome::kCopied;
  }
  // KEEP_SIZE reserves blocks without changing the file's length, so a full disk shows before any
  // data is copied; a file system that cannot reserve is no failure.
  if (size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL) {
    return refusal(errno);
  }
  for (;;) {
    // Null offsets make the kernel advance both descriptors' positions, which lets the read loop
    // below resume without repeating or skipping bytes.
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
    if (n > 0) {
      continue;
    }
    if (n == 0) {
      return CopyOutcome::kCopied;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM) {
      return refusal(errno);
    }
    break;  // not between these files: both offsets stand where the kernel stopped
  }
  // Reading on to the end also covers files whose size the kernel does not know ahead.
  std::vector<char> buffer(kCopyPiece);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) {
      return CopyOutcome::kCopied;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return CopyOutcome::kReadFailed;
    }
    switch (WriteAll(out, std::string_view(buffer.data(), static_cast<size_t>(n)))) {
      case WriteOutcome::kWritten:
        break;
      case WriteOutcome::kNoSpace:
        return CopyOutcome::kNoSpace;
      case WriteOutcome::kFailed:
        return CopyOutcome::kWriteFailed;
    }
  }
}

}  // namespace qv
