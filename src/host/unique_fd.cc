/*
 * Keeps a descriptor from being closed twice: fd_ becomes -1 when it is closed early or moved to
 * another owner.
 */
#include "host/unique_fd.h"

#include <unistd.h>

#include <utility>

namespace qv {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool UniqueFd::Close() { return close(std::exchange(fd_, -1)) == 0; }

}  // namespace qv
