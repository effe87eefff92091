// Preloaded into a run (LD_PRELOAD) with QV_FLIP_WRITE naming a byte offset: the first write()
// into a file named QVTEMP.ZIP that covers that offset puts a changed byte there, as a disk or
// a file system that loses a write would. What the run reads back then differs from what it
// wrote.
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" ssize_t write(int fd, const void* buf, size_t n) {
  using Write = ssize_t (*)(int, const void*, size_t);
  static const auto real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
  static bool flipped = false;
  const char* at_text = std::getenv("QV_FLIP_WRITE");
  if (at_text == nullptr || flipped || n == 0) {
    return real(fd, buf, n);
  }
  char target[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  const off_t position = lseek(fd, 0, SEEK_CUR);
  const off_t at = std::strtoll(at_text, nullptr, 10);
  std::string_view name(target, length > 0 ? static_cast<size_t>(length) : 0);
  if (!name.ends_with("/QVTEMP.ZIP") || position < 0 || at < position ||
      at >= position + static_cast<off_t>(n)) {
    return real(fd, buf, n);
  }
  flipped = true;
  std::string changed(static_cast<const char*>(buf), n);
  changed[static_cast<size_t>(at - position)] ^= 0x20;
  return real(fd, changed.data(), n);
}
