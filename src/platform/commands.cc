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

volatile sig_atomic_t interrupted_by = 0;

void NoteInterrupt(int signal_number) { interrupted_by = signal_number; }

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string HelperDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string self = n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
  std::string directory = self.substr(0, self.find_last_of('/'));
  if (directory.empty()) {
    directory = "/";
  }
  if (IsFile(JoinPath(directory, "qvshell"))) {
    return directory;
  }
  return JoinPath(directory, "../libexec/quorvel");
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
  pid_t child = 0;
  int spawned = posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (spawned == 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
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
  const char* comspec = std::getenv("COMSPEC");
  std::string interpreter = comspec != nullptr && *comspec != '\0'
                                ? std::string(comspec)
                                : JoinPath(HelperDirectory(), "qvshell");
  std::string switch_word = "/C";
  std::string line(command_line);
  std::vector<char*> argv = {interpreter.data(), switch_word.data(), line.data(), nullptr};

  // The command gets the whole terminal, as it was found. An interrupt typed meanwhile
  // reaches the command and, once it has ended, this program too, as with system(); one that
  // was ignored at start stays ignored for both.
  FlushConsole();
  LeaveTerminal();
  struct sigaction note = {};
  note.sa_handler = NoteInterrupt;
  sigemptyset(&note.sa_mask);
  struct sigaction old_int = {};
  struct sigaction old_quit = {};
  interrupted_by = 0;
  sigaction(SIGINT, nullptr, &old_int);
  sigaction(SIGQUIT, nullptr, &old_quit);
  if (old_int.sa_handler != SIG_IGN) {
    sigaction(SIGINT, &note, nullptr);
  }
  if (old_quit.sa_handler != SIG_IGN) {
    sigaction(SIGQUIT, &note, nullptr);
  }

  pid_t child = 0;
  int spawned = posix_spawn(&child, interpreter.c_str(), nullptr, nullptr, argv.data(), environ);
  if (spawned == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (interrupted_by != 0) {
    raise(interrupted_by);  // the terminal is already given back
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
