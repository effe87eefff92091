#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "unique_fd.h"

extern char** environ;

namespace qv::test {
namespace {

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::string SystemError(const std::string& what, int error) {
  return "spawn failed: " + what + ": " + std::strerror(error);
}

// A pipe whose ends are closed on exec: the child gets only the copies its file actions make.
bool MakePipe(Pipe& pipe, std::string& why) {
  std::array<int, 2> ends{-1, -1};
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    why = SystemError("pipe2", errno);
    return false;
  }
  pipe.read.Reset(ends[0]);
  pipe.write.Reset(ends[1]);
  return true;
}

bool IsExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The file exec will run for argv[0]: the name itself when it holds a slash, else the first
// executable file of that name in the child's PATH (the system's default search path when
// the child has none), searched as exec searches it. Empty when there is none. A relative
// result counts from cwd, as the child's exec will see it after its chdir.
std::string FindProgram(const std::string& name, const std::map<std::string, std::string>& env,
                        const std::string& cwd) {
  auto seen_from_child = [&cwd](const std::string& path) {
    return path.front() == '/' || cwd.empty() ? path : cwd + "/" + path;
  };
  if (name.empty()) {
    return {};
  }
  if (name.find('/') != std::string::npos) {
    return name;
  }
  std::string search;
  if (auto path = env.find("PATH"); path != env.end()) {
    search = path->second;
  } else {
    search.resize(confstr(_CS_PATH, nullptr, 0));
    confstr(_CS_PATH, search.data(), search.size());
    search.resize(std::strlen(search.c_str()));
  }
  size_t start = 0;
  for (;;) {
    size_t end = search.find(':', start);
    std::string dir = search.substr(start, end == std::string::npos ? end : end - start);
    // An empty element is the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (IsExecutableFile(seen_from_child(candidate))) {
      return candidate;
    }
    if (end == std::string::npos) {
      return {};
    }
    start = end + 1;
  }
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// SIGPIPE held back in this thread while the runner writes to the program's input: a program
// that closes its input early then gives the runner EPIPE instead of ending the test
// process, whose own dispositions stay as they are. The mask is put back when it goes.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    pending_before_ = sigismember(&pending, SIGPIPE) == 1;
  }
  ~PipeSignalHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

  // After a write that failed with EPIPE: takes the SIGPIPE it raised, and leaves alone one
  // that was pending before the runner held them back.
  void TakeRaised() const {
    if (!pending_before_) {
      const struct timespec now = {0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
  }

 private:
  sigset_t pipe_;
  sigset_t saved_;
  bool pending_before_ = false;
};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
  if (argv.empty()) {
    result.err = "spawn failed: no program named";
    return result;
  }
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    size_t eq = entry.find('=');
    if (eq != std::string::npos) {
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) {
    if (value) {
      env[name] = *value;
    } else {
      env.erase(name);
    }
  }
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [name, value] : env) {
    env_strings.push_back(name);
    env_strings.back().append("=").append(value);
  }
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (std::string& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  argp.reserve(args.size() + 1);
  for (std::string& s : args) {
    argp.push_back(s.data());
  }
  argp.push_back(nullptr);

  // The program is looked for on its own PATH, not the test's.
  const std::string program = FindProgram(args[0], env, options.cwd);
  if (program.empty()) {
    result.err = "spawn failed: " + args[0] + " is not on the PATH it would run with";
    return result;
  }
  Pipe in;
  Pipe out;
  Pipe err;
  if (!MakePipe(in, result.err) || !MakePipe(out, result.err) || !MakePipe(err, result.err)) {
    return result;
  }
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), STDERR_FILENO);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());
  }
  // The program starts with every signal at its default action and none blocked, whatever
  // the test process does with them (the runner holds SIGPIPE back while it writes).
  SpawnAttributes attributes;
  sigset_t defaults;
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  posix_spawnattr_setsigmask(attributes.get(), &unblocked);
  const bool own_group = !options.interrupt_after.empty() || !options.close_output_after.empty();
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (own_group) {
    posix_spawnattr_setpgroup(attributes.get(), 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(attributes.get(), static_cast<short>(flags));
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argp.data(), envp.data());
  in.read.Reset();
  out.write.Reset();
  err.write.Reset();
  if (spawned != 0) {
    result.err = SystemError(program, spawned);
    return result;
  }

  const PipeSignalHeld pipe_signal;
  size_t written = 0;
  // The runner's end only: a write never blocks while the program waits for its output to be
  // read.
  if (options.input.empty()) {
    in.write.Reset();
  } else if (fcntl(in.write.get(), F_SETFL, O_NONBLOCK) != 0) {
    result.err += SystemError("fcntl", errno);
    in.write.Reset();
  }
  const int64_t deadline = NowMs() + int64_t{options.timeout_seconds} * 1000;
  bool interrupted = false;
  std::array<UniqueFd*, 2> outputs = {&out.read, &err.read};
  while (out.read || err.read) {
    std::array<struct pollfd, 3> fds = {
        {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}}};
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) {
      result.err += SystemError("poll", errno);
      break;
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
      UniqueFd& fd = *outputs[i];
      if (!fd || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        continue;
      }
      std::array<char, 65536> buffer;
      const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        fd.Reset();
        continue;
      }
      (i == 0 ? result.out : result.err).append(buffer.data(), static_cast<size_t>(n));
      if (i == 0 && !interrupted && !options.interrupt_after.empty() &&
          result.out.find(options.interrupt_after) != std::string::npos) {
        kill(options.interrupt_group ? -pid : pid, options.interrupt_signal);
        interrupted = true;
      }
      if (i == 0 && !options.close_output_after.empty() &&
          result.out.find(options.close_output_after) != std::string::npos) {
        fd.Reset();
      }
    }
    if (in.write && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n =
          write(in.write.get(), options.input.data() + written, options.input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      } else if (n < 0 && errno == EPIPE) {
        pipe_signal.TakeRaised();
      }
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == options.input.size()) {
        in.write.Reset();
      }
    }
  }
  // A program still running here has outlived its deadline or the runner's poll.
  if (out.read || err.read) {
    kill(own_group ? -pid : pid, SIGKILL);
  }
  in.write.Reset();
  out.read.Reset();
  err.read.Reset();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string BinDir() {
  const char* dir = std::getenv("QV_BIN_DIR");
  return dir != nullptr ? dir : "";
}

ProgramResult RunQuorvel(const std::vector<std::string>& args, const std::string& cwd,
                         ProgramOptions options) {
  std::vector<std::string> argv = {BinDir() + "/quorvel"};
  argv.insert(argv.end(), args.begin(), args.end());
  options.cwd = cwd;
  options.env.emplace("COMSPEC", std::nullopt);
  options.env.emplace("PATH", BinDir());
  options.env.emplace("TZ", "UTC");
  return RunProgram(argv, options);
}

}  // namespace qv::test
