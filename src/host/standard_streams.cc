#include "host/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qv {

void EnsureStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor is this one, as the ones below it are open by now. Without a
    // null device the root directory holds the place: reads and writes on it fail.
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) {
      opened = open("/", O_RDONLY | O_DIRECTORY);
    }
    if (opened > fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace qv
