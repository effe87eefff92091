/*
 * Repeats write on what is left until nothing remains or an error ends it.
 */
#include "platform/write_all.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

WriteOutcome WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd ready = {fd, POLLOUT, 0};
      // Waits without a time limit; poll's result can be ignored, since the next write reports any
      // error.
      poll(&ready, 1, -1);
      continue;
    }
    if (n <= 0) {
      // Zero bytes taken counts as full, because retrying could loop forever.
      return n == 0 || errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? WriteOutcome::kNoSpace
                                                                            : WriteOutcome::kFailed;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return WriteOutcome::kWritten;
}

}  // namespace qv
