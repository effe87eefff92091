#pragma once

#include <unistd.h>

#include <utility>

namespace qv::test {

// Owns one open file descriptor and closes it when it goes; move-only. The test support keeps
// its own: it may not lean on the program's code.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      Reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Closes the one held, if any, and holds fd instead.
  void Reset(int fd = -1) {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_;
};

// Both ends of a pipe, each closed when it goes.
struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

}  // namespace qv::test
