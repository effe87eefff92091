#include "host/processes.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/interrupt_cleanup.h"
#include "host/names.h"

extern char** environ;

namespace qv {
namespace {

TerminalHandOver terminal_hand_over;

volatile sig_atomic_t quit_by = 0;
volatile sig_atomic_t passed_on = 0;

void NoteQuit(int signal_number) { quit_by = signal_number; }

void PassOn(int signal_number) {
  passed_on = signal_number;
  pid_t child = RunningChild();
  if (child > 0) {
    kill(child, signal_number);
  }
}

sigset_t SignalSet(std::initializer_list<int> signal_numbers) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : signal_numbers) {
    sigaddset(&set, signal_number);
  }
  return set;
}

// While alive, the actions an interpreter takes while its program runs: interrupts and quits
// ignored, terminations and hang-ups passed on unless they were ignored at start. The old
// actions come back when it goes.
class PassingOn {
 public:
  PassingOn() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction pass_on = {};
    pass_on.sa_handler = PassOn;
    pass_on.sa_mask = SignalSet({SIGTERM, SIGHUP});
    sigaction(SIGINT, &ignore, &old_int_);
    sigaction(SIGQUIT, &ignore, &old_quit_);
    passed_on = 0;
    for (auto [signal_number, old] :
         {std::pair{SIGTERM, &old_term_}, std::pair{SIGHUP, &old_hup_}}) {
      sigaction(signal_number, nullptr, old);
      if (old->sa_handler != SIG_IGN) {
        sigaction(signal_number, &pass_on, nullptr);
      }
    }
  }
  ~PassingOn() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
    sigaction(SIGHUP, &old_hup_, nullptr);
  }
  PassingOn(const PassingOn&) = delete;
  PassingOn& operator=(const PassingOn&) = delete;

 private:
  struct sigaction old_int_ = {};
  struct sigaction old_quit_ = {};
  struct sigaction old_term_ = {};
  struct sigaction old_hup_ = {};
};

// Which old action a ScopedSignalAction replaces: any but an ignore, or an ignore alone.
enum class Replacing { kUnlessIgnored, kOnlyAnIgnore };

// While alive, one signal's action is the handler given, where the old action is one it
// replaces; the old action comes back when it goes.
class ScopedSignalAction {
 public:
  ScopedSignalAction(int signal_number, void (*handler)(int), Replacing replacing)
      : signal_number_(signal_number) {
    sigaction(signal_number, nullptr, &old_);
    if ((old_.sa_handler == SIG_IGN) == (replacing == Replacing::kOnlyAnIgnore)) {
      struct sigaction action = {};
      action.sa_handler = handler;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  }
  ~ScopedSignalAction() { sigaction(signal_number_, &old_, nullptr); }
  ScopedSignalAction(const ScopedSignalAction&) = delete;
  ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

 private:
  int signal_number_;
  struct sigaction old_ = {};
};

bool IsFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Starts a program and waits for it to end, known to the signal handlers all the while: it is
// published with the signals whose handlers reach it held back, and waited for without reaping
// first, so that its number cannot pass to another process while a handler may still send it
// a signal. With kPassOn the interpreter's actions (PassingOn) are taken with those signals
// held back, and a signal passed on ends this program once the program has ended. Returns
// posix_spawn's result; status gets the wait status.
int SpawnKnown(const char* path, const posix_spawn_file_actions_t* actions, char* const argv[],
               ProgramSignals signals, int& status) {
  const bool pass_on = signals == ProgramSignals::kPassOn;
  // A child signal ignored at start takes its default action instead: ignored, it has the
  // kernel reap a program unasked, which loses its exit status and frees its number while a
  // handler may still send it a signal. The program inherits the default too.
  ScopedSignalAction heard(SIGCHLD, SIG_DFL, Replacing::kOnlyAnIgnore);
  const sigset_t held =
      pass_on ? SignalSet({SIGTERM, SIGHUP}) : SignalSet({SIGINT, SIGTERM, SIGHUP, SIGPIPE});
  sigset_t before;
  sigprocmask(SIG_BLOCK, &held, &before);
  std::optional<PassingOn> passing;
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (pass_on) {
    passing.emplace();
    // What this interpreter ignores or passes on, the program acts on.
    const sigset_t defaults = SignalSet({SIGINT, SIGQUIT, SIGPIPE});
    const sigset_t none = SignalSet({});
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  } else {
    posix_spawnattr_setsigmask(&attributes, &before);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  pid_t child = 0;
  int spawned = posix_spawn(&child, path, actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  if (spawned == 0) {
    PublishRunningChild(child);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &held, nullptr);
    PublishRunningChild(0);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  passing.reset();
  sigprocmask(SIG_SETMASK, &before, nullptr);
  if (pass_on && passed_on != 0) {
    raise(passed_on);
  }
  return spawned;
}

}  // namespace

Result<std::string> ProgramDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n <= 0) {
    // The system tells it only through /proc: where that is missing, it is said so.
    struct stat st;
    return Error{stat("/proc/self", &st) != 0 ? "/proc is not mounted, so the program's own "
                                                "folder is not known"
                                              : "the program's own file is not known"};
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

void SetTerminalHandOver(TerminalHandOver hand_over) { terminal_hand_over = hand_over; }

Result<int> SpawnAndWait(const std::string& path, const std::vector<std::string>& words,
                         const SpawnOptions& options) {
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.in_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.in_fd, STDIN_FILENO);
  }
  if (options.out_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, options.out_fd, STDOUT_FILENO);
  }
  if (options.hand_over_terminal && terminal_hand_over.give != nullptr) {
    terminal_hand_over.give();
  }
  int status = 0;
  int spawned = 0;
  {
    // A quit typed meanwhile is noted instead of acted on, unless it was ignored at start.
    std::optional<ScopedSignalAction> quit;
    if (options.signals == ProgramSignals::kEndWithTheRunQuitAfter) {
      quit_by = 0;
      quit.emplace(SIGQUIT, NoteQuit, Replacing::kUnlessIgnored);
    }
    spawned = SpawnKnown(path.c_str(), &actions, argv.data(), options.signals, status);
  }
  if (quit_by != 0 && options.signals == ProgramSignals::kEndWithTheRunQuitAfter) {
    raise(quit_by);  // the terminal is already given back
  }
  posix_spawn_file_actions_destroy(&actions);
  if (options.hand_over_terminal && terminal_hand_over.take_back != nullptr) {
    terminal_hand_over.take_back();
  }
  if (spawned == ENOMEM) {
    return Error{"Out of memory"};
  }
  if (spawned != 0) {
    return Error{"Illegal function call"};
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void RunCommand(std::string_view command_line, CallSite where) {
  // The line goes as one argument, so no command-line length of the old system applies.
  std::string interpreter;
  if (ComspecIsSet()) {
    interpreter = std::getenv("COMSPEC");
  } else if (Result<std::string> helpers = HelperDirectory(); helpers) {
    interpreter = JoinPath(*helpers, "qvshell");
  } else {
    Fail("Illegal function call", where);  // an interpreter that cannot be found is not started
  }
  // The command gets the whole terminal, as it was found. A quit typed meanwhile reaches the
  // command and, once it has ended, this program too, as with system(); one that was ignored
  // at start stays ignored for both. The signals that end the run end the command first.
  OrFail(SpawnAndWait(
             interpreter, {interpreter, "/C", std::string(command_line)},
             {.hand_over_terminal = true, .signals = ProgramSignals::kEndWithTheRunQuitAfter}),
         where);
}

}  // namespace qv
