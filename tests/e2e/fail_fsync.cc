// Preloaded into a run (LD_PRELOAD) with QV_FAIL_FSYNC naming what fails: "file" makes every
// fsync() of an ordinary file fail with EIO, "directory" every one of a directory, as a disk
// that cannot write what it was given would. The run syncs only through fsync().
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace {

bool Fails(int fd) {
  const char* what = std::getenv("QV_FAIL_FSYNC");
  struct stat st;
  if (what == nullptr || fstat(fd, &st) != 0) {
    return false;
  }
  return (std::string_view(what) == "file" && S_ISREG(st.st_mode)) ||
         (std::string_view(what) == "directory" && S_ISDIR(st.st_mode));
}

}  // namespace

extern "C" int fsync(int fd) {
  using Sync = int (*)(int);
  static const auto real = reinterpret_cast<Sync>(dlsym(RTLD_NEXT, "fsync"));
  if (Fails(fd)) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}
