// Preloaded into a run (LD_PRELOAD) with QV_NO_NOREPLACE set: renameat2() with RENAME_NOREPLACE
// fails with EINVAL, as on a file system that does not have it. With QV_NO_NOREPLACE naming a
// file name, the first such rename onto that name finds it taken first: another program makes
// the file in the moment between the run's look at the name and its rename.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

// The header's own names for the parameters are reserved ones.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned int);
  static const auto real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"));
  static bool raced = false;
  const char* name = std::getenv("QV_NO_NOREPLACE");
  if (name == nullptr || (flags & RENAME_NOREPLACE) == 0) {
    return real(olddirfd, oldpath, newdirfd, newpath, flags);
  }
  const char* leaf = std::strrchr(newpath, '/');
  leaf = leaf == nullptr ? newpath : leaf + 1;
  if (!raced && *name != '\0' && std::string_view(leaf) == name) {
    raced = true;
    const int fd = openat(newdirfd, newpath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      constexpr std::string_view kBytes = "the user's own";
      (void)!write(fd, kBytes.data(), kBytes.size());
      close(fd);
    }
  }
  errno = EINVAL;
  return -1;
}
