#include "run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace qv::test {
namespace {

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, const ProgramOptions& options) {
  ProgramResult result;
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

  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  }
  // The program searches PATH of the child's environment.
  std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  if (env.count("PATH") != 0) {
    setenv("PATH", env["PATH"].c_str(), 1);
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The runner ignores SIGPIPE for itself below; the program must not inherit that.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  const bool own_group = !options.interrupt_after.empty() || !options.close_output_after.empty();
  int flags = POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  pid_t pid = 0;
  int spawned =
      posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, argp.data(), envp.data());
  setenv("PATH", saved_path.c_str(), 1);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(spawned);
    return result;
  }
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (options.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  int64_t deadline = NowMs() + int64_t{options.timeout_seconds} * 1000;
  int open_outputs = 2;
  bool interrupted = false;
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  while (open_outputs > 0) {
    struct pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      kill(own_group ? -pid : pid, SIGKILL);
      break;
    }
    if (poll(fds, 3, static_cast<int>(left)) < 0 && errno != EINTR) {
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[65536];
        ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
          if (i == 0 && !interrupted && !options.interrupt_after.empty() &&
              result.out.find(options.interrupt_after) != std::string::npos) {
            kill(options.interrupt_group ? -pid : pid, options.interrupt_signal);
            interrupted = true;
          }
          if (i == 0 && !options.close_output_after.empty() &&
              result.out.find(options.close_output_after) != std::string::npos) {
            close(out_fd);
            out_fd = -1;
            --open_outputs;
          }
        } else {
          close(fds[i].fd);
          (i == 0 ? out_fd : err_fd) = -1;
          --open_outputs;
        }
      }
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      ssize_t n = write(in_fd, options.input.data() + written, options.input.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
      }
      if (n <= 0 || written == options.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) {
      close(fd);
    }
  }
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
