#include "host/test_pause.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "base/write_all.h"
#include "host/unique_fd.h"

namespace qv {

void PauseForTest(std::string_view point) {
  const char* pipe = std::getenv("QV_TEST_PAUSE");
  if (pipe == nullptr || *pipe == '\0') {
    return;
  }
  // Both opens wait for the test's end of the pipe: that is the pause.
  {
    UniqueFd told(open(pipe, O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!told || fstat(told.get(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
      return;  // only a pipe is ever written: a file of that name stays as it is
    }
    std::string line = std::string(point) + " " + std::to_string(getpid()) + "\n";
    // A test that stopped reading gets no pause from it: the open for its answer still waits.
    (void)WriteAll(told.get(), line);
  }
  UniqueFd go(open((std::string(pipe) + ".go").c_str(), O_RDONLY | O_CLOEXEC));
  if (!go) {
    return;
  }
  char byte = 0;
  for (;;) {
    ssize_t n = read(go.get(), &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) {
      break;
    }
  }
}

}  // namespace qv
