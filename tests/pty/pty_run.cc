/*
 * Runs a program on a new pseudo-terminal, shows its output on an in-memory screen and lets a test
 * type keys and wait for results. The constructor forks the child and keeps both ends of the
 * terminal: the master carries output and keys, the slave serves to read modes and to write as
 * another program. The waiting methods go through WaitUntil, which calls Pump to move output to
 * the screen, so the screen catches up only while something pumps. The functions at the end
 * prepare options and screen content for common runs.
 */
#include "pty_run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "run_program.h"
#include "small_disk.h"
#include "zip_builder.h"

extern char** environ;

namespace qv::test {
namespace {

using Clock = std::chrono::steady_clock;

// Statuses of a child that never ran the program, as a shell gives them.
constexpr int kChildSetUpFailed = 126;  // it could not enter its directory or open its output
constexpr int kCannotRun = 127;         // exec failed, or the stand-in shell lost the program

// A write may take only part of the bytes, so the rest is retried; an error other than EINTR drops
// it silently.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// The modes a fresh pseudo-terminal starts with: cooked, echoing, as a shell leaves them.
struct termios FreshModes() {
  struct termios modes = {};
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
    tcgetattr(slave, &modes);
    close(slave);
    close(master);
  }
  return modes;
}

// A child killed by SIGKILL (9) gives 137; a status that is neither an exit nor a death by signal
// gives -1.
int StatusOf(int wait_status) {
  if (WIFEXITED(wait_status)) {
    return WEXITSTATUS(wait_status);
  }
  if (WIFSIGNALED(wait_status)) {
    return 128 + WTERMSIG(wait_status);
  }
  return -1;
}

}  // namespace

std::map<std::string, std::optional<std::string>> QuorvelEnvironment() {
  return {{"COMSPEC", std::nullopt}, {"PATH", BinDir()}, {"TERM", "xterm-256color"}};
}

PtyRun::PtyRun(const PtyOptions& options) : screen_(options.rows, options.columns) {
  // Fed before the reply handler is set, so the old content cannot add to the reply count.
  screen_.Feed(options.screen_before);
  start_modes_ = FreshModes();
  struct winsize size = {};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);

  // Everything the child needs is made before the fork: it only calls async-signal-safe
  // functions and exec.
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Names set in the options are left out here, so the child never gets two entries for one
    // name. A nullopt value is not added back below, which unsets the variable.
    if (options.env.count(name) == 0) {
      env_strings.push_back(entry);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env_strings.push_back(name + "=" + *value);
    }
  }
  // These pointers lead into env_strings, which must not grow or change from here on.
  std::vector<char*> env_pointers;
  env_pointers.reserve(env_strings.size() + 1);
  for (std::string& entry : env_strings) {
    env_pointers.push_back(entry.data());
  }
  env_pointers.push_back(nullptr);
  std::vector<std::string> argv_strings = options.argv;
  std::vector<char*> argv_pointers;
  argv_pointers.reserve(argv_strings.size() + 1);
  for (std::string& arg : argv_strings) {
    argv_pointers.push_back(arg.data());
  }
  argv_pointers.push_back(nullptr);

  pid_ = forkpty(&master_, nullptr, &start_modes_, &size);
  if (pid_ == 0) {
    // An ignored signal stays ignored across exec, so this reaches the program.
    if (options.ignore_hangup) {
      signal(SIGHUP, SIG_IGN);
    }
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
      _exit(kChildSetUpFailed);
    }
    pid_t program = options.background ? fork() : 0;
    if (program == 0) {
      if (options.background) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // goes with the stand-in shell
      }
      if (!options.output_file.empty()) {
        int out = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || dup2(out, STDOUT_FILENO) < 0) {
          _exit(kChildSetUpFailed);
        }
        close(out);
      }
      // execve does not search PATH: argv[0] must be a path, and a relative one starts at the new
      // directory.
      execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
      _exit(kCannotRun);
    }
    // The stand-in shell: its own group stays in the foreground. Its parent is outside the
    // session, so the program's group is not orphaned and a stop would really stop it.
    setpgid(program, program);
    for (;;) {
      int wait_status = 0;
      if (waitpid(program, &wait_status, WUNTRACED) < 0) {
        if (errno == EINTR) {
          continue;
        }
        _exit(kCannotRun);
      }
      if (WIFSTOPPED(wait_status)) {
        // A stopped program would never exit by itself, so it is killed and the stop is reported
        // as a status of its own.
        kill(program, SIGKILL);
        _exit(kStoppedInBackground);
      }
      _exit(StatusOf(wait_status));
    }
  }
  if (pid_ < 0) {
    std::fprintf(stderr, "forkpty failed: %s\n", std::strerror(errno));
    return;
  }
  char name[256];
  if (ptsname_r(master_, name, sizeof name) == 0) {
    // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal. The open
    // slave lets modes be read after the program has ended.
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  int master = master_;
  // The answer flag is copied because the options may be gone when a reply comes. Replies are
  // counted even when they are not sent.
  screen_.OnReply([this, master, answer = options.answer](std::string_view bytes) {
    ++replies_;
    if (answer) {
      WriteAll(master, bytes);
    }
  });
  Type(options.typed_ahead);
}

PtyRun::~PtyRun() {
  // Once the child is reaped its pid may belong to another process, so only a child not yet seen
  // to exit is killed.
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
  }
  if (slave_ >= 0) {
    close(slave_);
  }
  if (master_ >= 0) {
    close(master_);
  }
}

// Does at most one read. After HangUp the descriptor is -1, which poll ignores, so this just waits
// out the timeout and returns false.
bool PtyRun::Pump(int timeout_ms) {
  struct pollfd p = {master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0 || (p.revents & POLLIN) == 0) {
    return false;
  }
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n <= 0) {
    return false;
  }
  screen_.Feed(std::string_view(buffer, static_cast<size_t>(n)));
  return true;
}

// The condition is tested before the deadline, so even a timeout of 0 checks it once. Pumping in
// slices of at most 20 ms rechecks conditions that no output announces, such as the child's exit.
bool PtyRun::WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    Pump(static_cast<int>(left.count() < 20 ? left.count() : 20));
  }
  return true;
}

bool PtyRun::WaitForText(std::string_view text, int timeout_ms) {
  return WaitUntil([&] { return screen_.FindRow(text) != 0; }, timeout_ms);
}

void PtyRun::Type(std::string_view bytes) { WriteAll(master_, bytes); }

// Closing the master hangs up the terminal; the -1 values keep the destructor from closing these
// descriptors again.
void PtyRun::HangUp() {
  close(master_);
  master_ = -1;
  close(slave_);
  slave_ = -1;
}

bool PtyRun::WaitForExit(int timeout_ms) {
  bool ended = WaitUntil(
      [this] {
        int wait_status = 0;
        // A child can be reaped only once, so the result is kept and later calls return true at
        // once.
        if (!exited_ && waitpid(pid_, &wait_status, WNOHANG) == pid_ &&
            (WIFEXITED(wait_status) || WIFSIGNALED(wait_status))) {
          exited_ = true;
          status_ = StatusOf(wait_status);
        }
        return exited_;
      },
      timeout_ms);
  // What the program wrote before it ended is in the terminal already.
  while (ended && Pump(0)) {
  }
  return ended;
}

bool PtyRun::WaitForStop(int timeout_ms) {
  bool stopped = false;
  WaitUntil(
      [&] {
        int wait_status = 0;
        stopped =
            waitpid(pid_, &wait_status, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(wait_status);
        return stopped;
      },
      timeout_ms);
  while (stopped && Pump(0)) {
  }
  return stopped;
}

// The state letter follows the command name, which is in parentheses and may itself hold one: in
// "42 (a) b) S 1" the last parenthesis leads to S.
bool PtyRun::Sleeping() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close_paren = line.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < line.size() &&
         line[close_paren + 2] == 'S';
}

struct termios PtyRun::Modes() const {
  struct termios modes = {};
  tcgetattr(slave_, &modes);
  return modes;
}

// Bytes written to the slave come out at the master like the program's own output, and show after
// the next Pump.
void PtyRun::WriteAsOtherProgram(std::string_view bytes) { WriteAll(slave_, bytes); }

PtyOptions Quorvel(const std::string& dir, const std::vector<std::string>& args) {
  PtyOptions options;
  options.argv = {BinDir() + "/quorvel"};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.cwd = dir;
  options.env = QuorvelEnvironment();
  return options;
}

// Each row is addressed directly, so filling the last one does not scroll. For 2 rows and start
// row 1, ROW01 and ROW02 are written and the cursor returns to row 1.
std::string NumberedRows(int rows, int start_row) {
  std::string bytes;
  for (int row = 1; row <= rows; ++row) {
    char text[32];
    std::snprintf(text, sizeof text, "\x1b[%d;1HROW%02d", row, row);
    bytes += text;
  }
  return bytes + "\x1b[" + std::to_string(start_row) + ";1H";
}

const std::string& SmallDiskArchive() {
  static const std::string archive = ZipBuilder{}.Add("A.BIN", 90000).Add("B.BIN", 60000).Bytes();
  return archive;
}

PtyOptions QuorvelOnSmallDisk(const std::string& dir) {
  const std::string archive_path = dir + "/ARCHIVE.ZIP";
  std::ofstream out(archive_path, std::ios::binary);
  out << SmallDiskArchive();
  // Closing flushes the stream, so the check below also catches a failure in the last write.
  out.close();
  EXPECT_TRUE(out) << "cannot write " << archive_path;
  PtyOptions options = Quorvel(dir, {"big", "400000"});
  options.argv = SmallDiskCommand({.archive = archive_path,
                                   .name = "BIG.ZIP",
                                   .argv = options.argv,
                                   .path = BinDir(),
                                   .copy_out = "",
                                   .beside = ""},
                                  dir + "/disk");
  // Replaces the PATH set by Quorvel with the system directories; BinDir went into the command
  // above instead.
  options.env["PATH"] = "/usr/sbin:/usr/bin:/sbin:/bin";
  return options;
}

}  // namespace qv::test
