#include "platform/commands.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/names.h"
#include "platform/terminal.h"

extern char** environ;

namespace qv {
namespace {

constexpr size_t kMaxCommandLine = 124;

// The command's interpreter while it runs, for the signal handler; 0 when none runs.
volatile sig_atomic_t running_child = 0;
volatile sig_atomic_t quit_by = 0;

void NoteQuit(int signal_number) { quit_by = signal_number; }

// The signals whose handler ends the running command; held back while the child's number
// changes.
class EndingSignalsHeldBack {
 public:
  EndingSignalsHeldBack() {
    sigset_t block;
    sigemptyset(&block);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      sigaddset(&block, signal_number);
    }
    sigprocmask(SIG_BLOCK, &block, &old_);
  }
  ~EndingSignalsHeldBack() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  EndingSignalsHeldBack(const EndingSignalsHeldBack&) = delete;
  EndingSignalsHeldBack& operator=(const EndingSignalsHeldBack&) = delete;
  const sigset_t& old() const { return old_; }

 private:
  sigset_t old_;
};

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts a program and waits for it to end, known to the signal handler all the while: it is
// published with the signals held back, and waited for without reaping first, so that its
// number cannot pass to another process while the handler may still send it a signal. The
// child starts with the signal mask this program had. Returns posix_spawn's result; status
// gets the wait status.
int SpawnKnown(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
               int& status) {
  pid_t child = 0;
  int spawned = 0;
  {
    EndingSignalsHeldBack held;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setsigmask(&attributes, &held.old());
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    spawned = posix_spawn(&child, path, actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
      running_child = child;
    }
  }
  if (spawned != 0) {
    return spawned;
  }
  siginfo_t info;
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  EndingSignalsHeldBack held;
  running_child = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return 0;
}

}  // namespace

void EndRunningCommand() {
  pid_t child = running_child;
  if (child <= 0) {
    return;
  }
  // An interrupt typed at the terminal reached the command already; SIGTERM also reaches one
  // that was sent to this program alone.
  kill(child, SIGTERM);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  running_child = 0;
}

Result<std::string> ProgramDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    return Error{"the program's own file is not known"};
  }
  std::string self(buffer.data(), static_cast<size_t>(n));
  std::string directory = self.substr(0, self.find_last_of('/'));
  return directory.empty() ? "/" : directory;
}

Result<std::string> HelperDirectory() {
  Result<std::string> directory = ProgramDirectory();
  if (!directory || IsFile(JoinPath(*directory, "qvshell"))) {
    return directory;
  }
  return JoinPath(*directory, "../libexec/quorvel");
}

bool ComspecIsSet() {
  const char* comspec = std::getenv("COMSPEC");
  return comspec != nullptr && *comspec != '\0';
}

int SpawnAndWait(const std::string& path, const std::vector<std::string>& words, int in_fd,
                 int out_fd) {
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in_fd, STDIN_FILENO);
  }
  if (out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  }
  FlushConsole();
  LeaveTerminal();
  int status = 0;
  int spawned = SpawnKnown(path.c_str(), &actions, argv.data(), status);
  posix_spawn_file_actions_destroy(&actions);
  RetakeScreen();
  if (spawned != 0) {
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RunCommand(std::string_view command_line, CallSite where) {
  if (command_line.size() > kMaxCommandLine) {
    Fail("Illegal function call", where);
  }
  std::string interpreter;
  if (ComspecIsSet()) {
    interpreter = std::getenv("COMSPEC");
  } else if (Result<std::string> helpers = HelperDirectory(); helpers) {
    interpreter = JoinPath(*helpers, "qvshell");
  } else {
    Fail("Illegal function call", where);  // an interpreter that cannot be found is not started
  }
  std::string switch_word = "/C";
  std::string line(command_line);
  std::vector<char*> argv = {interpreter.data(), switch_word.data(), line.data(), nullptr};

  // The command gets the whole terminal, as it was found. A quit typed meanwhile reaches the
  // command and, once it has ended, this program too, as with system(); one that was ignored
  // at start stays ignored for both. The signals that end the run end the command first.
  FlushConsole();
  LeaveTerminal();
  struct sigaction note = {};
  note.sa_handler = NoteQuit;
  sigemptyset(&note.sa_mask);
  struct sigaction old_quit = {};
  quit_by = 0;
  sigaction(SIGQUIT, nullptr, &old_quit);
  if (old_quit.sa_handler != SIG_IGN) {
    sigaction(SIGQUIT, &note, nullptr);
  }

  int status = 0;
  int spawned = SpawnKnown(interpreter.c_str(), nullptr, argv.data(), status);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (quit_by != 0) {
    raise(quit_by);  // the terminal is already given back
  }
  RetakeScreen();
  if (spawned == ENOMEM) {
    Fail("Out of memory", where);
  }
  if (spawned != 0) {
    Fail("Illegal function call", where);
  }
}

}  // namespace qv
