// Preloaded into a run (LD_PRELOAD) with QV_HOLD_FLOCK naming a directory: the run's first
// flock() creates DIR/reached and waits until DIR/go exists before it locks. A test can then
// act between the run's opening its archive and its locking it, where no timing would put it
// reliably.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(dlsym(RTLD_NEXT, "flock"));
  static bool held = false;
  const char* dir = std::getenv("QV_HOLD_FLOCK");
  if (dir != nullptr && !held) {
    held = true;
    const std::string reached = std::string(dir) + "/reached";
    const std::string go = std::string(dir) + "/go";
    int marker = open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) {
      close(marker);
    }
    // Two minutes at most, far more than any test needs to let it go.
    for (int i = 0; i < 12000 && access(go.c_str(), F_OK) != 0; ++i) {
      usleep(10000);
    }
  }
  return real(fd, operation);
}
