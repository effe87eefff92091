#include "qvshell/command_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace qv {
namespace {

constexpr size_t kCopyPiece = size_t{1} << 20;
constexpr int kFailed = 1;
constexpr int kCannotStart = 126;
constexpr int kNotFound = 127;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsRedirection(char c) { return c == '<' || c == '>'; }

bool IsWord(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) {
    return false;
  }
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != keyword[i]) {
      return false;
    }
  }
  return true;
}

// A word runs up to a blank, a tab or a redirection sign.
std::string TakeWord(std::string_view line, size_t& at) {
  size_t start = at;
  while (at < line.size() && !IsBlank(line[at]) && !IsRedirection(line[at])) {
    ++at;
  }
  return std::string(line.substr(start, at - start));
}

std::optional<CommandLine> Refuse(std::string* error, const char* message) {
  if (error != nullptr) {
    *error = message;
  }
  return std::nullopt;
}

void Say(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\r\n", stdout);
}

// The host path of one file the line names, found as the main program finds it; says why
// and returns nullopt when the name is not a file name.
std::optional<std::string> HostFile(const std::string& name) {
  std::string error;
  std::optional<PlatformPath> path = ParsePlatformName(name, &error);
  if (path && path->is_pattern) {
    error = "Bad file name";
  }
  if (!path || path->is_pattern) {
    Say(error + ": " + name);
    return std::nullopt;
  }
  return path->HostPath();
}

// "if exist": an ordinary file matches, as DeleteFiles would find it. A name that is not a
// file name names nothing.
bool Exists(const std::string& name) {
  std::optional<PlatformPath> path = ParsePlatformName(name, nullptr);
  if (!path) {
    return false;
  }
  if (!path->is_pattern) {
    return ExistingFileSize(name) >= 0;
  }
  struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(path->directory.c_str()));
  if (!dir) {
    return false;
  }
  while (const struct dirent* entry = readdir(dir.get())) {
    std::string_view found(entry->d_name);
    struct stat st;
    if (found != "." && found != ".." && MatchesPattern(path->leaf, found) &&
        stat(JoinPath(path->directory, found).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      return true;
    }
  }
  return false;
}

// Whether an open file is an ordinary file with one name: a link, a pipe, a device or a second
// name of another file is never written through.
bool IsOwnFile(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// Opens a file the command writes: created with mode when missing, else taken only when it is
// an ordinary file of its own, and emptied only then (unless appended to). Never blocks, never
// follows a link.
UniqueFd OpenForWriting(const std::string& host, mode_t mode, bool append) {
  UniqueFd fd(open(host.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!fd || !IsOwnFile(fd.get())) {
    return UniqueFd();
  }
  if (append ? lseek(fd.get(), 0, SEEK_END) < 0 : ftruncate(fd.get(), 0) != 0) {
    return UniqueFd();
  }
  int flags = fcntl(fd.get(), F_GETFL);
  fcntl(fd.get(), F_SETFL, (flags & ~O_NONBLOCK) | (append ? O_APPEND : 0));
  return fd;
}

bool Redirect(const CommandLine& command) {
  if (!command.input.empty()) {
    std::optional<std::string> host = HostFile(command.input);
    if (!host) {
      return false;
    }
    UniqueFd fd(open(host->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd.get(), F_SETFL, 0) != 0 || dup2(fd.get(), STDIN_FILENO) < 0) {
      Say("Cannot read " + command.input);
      return false;
    }
  }
  if (!command.output.empty()) {
    std::optional<std::string> host = HostFile(command.output);
    if (!host) {
      return false;
    }
    UniqueFd fd = OpenForWriting(*host, 0666, command.append);
    std::fflush(stdout);
    if (!fd || dup2(fd.get(), STDOUT_FILENO) < 0) {
      Say("Cannot create " + command.output);
      return false;
    }
  }
  return true;
}

int Delete(const std::string& name) {
  try {
    DeleteFiles(name);
    return 0;
  } catch (const RunFailure& failure) {
    Say(std::string(failure.what()) + ": " + name);
    return kFailed;
  }
}

const char* WriteProblem(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG ? "Disk full" : "Write error";
}

// Copies all of in to out: a shared-extent clone where the file system has them, else an
// in-kernel copy, else reads and writes, the room for size bytes taken first. Returns nullptr,
// or what went wrong.
const char* CopyBytes(int in, int out, off_t size) {
  if (ioctl(out, FICLONE, in) == 0) {
    return nullptr;
  }
  if (size > 0 && fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS && errno != EINVAL) {
    return WriteProblem(errno);
  }
  for (;;) {
    ssize_t n = copy_file_range(in, nullptr, out, nullptr, kCopyPiece, 0);
    if (n > 0) {
      continue;
    }
    if (n == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
        errno == EPERM) {
      break;
    }
    if (errno != EINTR) {
      return WriteProblem(errno);
    }
  }
  // Both offsets stand where the in-kernel copy stopped. Reading on to the end also covers
  // files whose size the kernel does not know ahead.
  std::vector<char> buffer(kCopyPiece);
  for (;;) {
    ssize_t n = read(in, buffer.data(), buffer.size());
    if (n == 0) {
      return nullptr;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return "Read error";
    }
    std::string_view rest(buffer.data(), static_cast<size_t>(n));
    while (!rest.empty()) {
      ssize_t written = write(out, rest.data(), rest.size());
      if (written < 0 && errno == EINTR) {
        continue;
      }
      if (written <= 0) {
        return WriteProblem(written == 0 ? ENOSPC : errno);
      }
      rest.remove_prefix(static_cast<size_t>(written));
    }
  }
}

int Copy(const std::string& source, const std::string& dest) {
  auto none_copied = [] {
    Say("        0 file(s) copied");
    return kFailed;
  };
  std::optional<std::string> from = HostFile(source);
  if (!from) {
    return none_copied();
  }
  std::optional<std::string> to = HostFile(dest);
  if (!to) {
    return none_copied();
  }
  UniqueFd in(open(from->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat from_st;
  if (!in || fstat(in.get(), &from_st) != 0 || !S_ISREG(from_st.st_mode)) {
    Say((!in && errno == EACCES ? "Cannot read " : "File not found: ") + source);
    return none_copied();
  }
  fcntl(in.get(), F_SETFL, 0);
  // Emptying the destination first would destroy a source that is the same file.
  struct stat to_st;
  if (stat(to->c_str(), &to_st) == 0 && to_st.st_dev == from_st.st_dev &&
      to_st.st_ino == from_st.st_ino) {
    Say("Cannot copy a file onto itself: " + dest);
    return none_copied();
  }
  // Owner-only while it is being made, and never more than the source allows.
  const mode_t mode = from_st.st_mode & 0600;
  UniqueFd out = OpenForWriting(*to, mode, false);
  if (!out || fchmod(out.get(), mode) != 0) {
    Say("Cannot create " + dest);
    return none_copied();
  }
  const char* problem = CopyBytes(in.get(), out.get(), from_st.st_size);
  if (!out.Close() && problem == nullptr) {
    problem = WriteProblem(errno);
  }
  if (problem != nullptr) {
    // A part copy must not pass for the file.
    unlink(to->c_str());
    Say(std::string(problem) + ": " + dest);
    return none_copied();
  }
  Say("        1 file(s) copied");
  return 0;
}

bool IsProgramFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string OwnDirectory() {
  std::vector<char> buffer(4096);
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  std::string self = n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
  std::string directory = self.substr(0, self.find_last_of('/'));
  return directory.empty() ? "/" : directory;
}

// The program a first word names: the absolute PATH entries in order, then this program's own
// directory. Never the current directory, so a file in it can never become a command.
std::optional<std::string> FindProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) {
    if (word.front() == '/' && IsProgramFile(word)) {
      return word;
    }
    return std::nullopt;
  }
  std::vector<std::string> directories;
  const char* search = std::getenv("PATH");
  std::string_view rest = search != nullptr ? search : "";
  while (!rest.empty()) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!entry.empty() && entry.front() == '/') {
      directories.emplace_back(entry);
    }
  }
  directories.push_back(OwnDirectory());
  for (const std::string& directory : directories) {
    std::string candidate = JoinPath(directory, word);
    if (IsProgramFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

int RunProgram(const std::vector<std::string>& words) {
  std::optional<std::string> path = FindProgram(words.front());
  if (!path) {
    Say("Program not found: " + words.front());
    return kNotFound;
  }
  std::vector<std::string> args = words;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  // An interrupt typed at the terminal reaches the program and this interpreter alike; only
  // the program acts on it, so the caller gets back control once it has really ended.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old_int = {};
  struct sigaction old_quit = {};
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &no_mask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::fflush(stdout);
  pid_t child = 0;
  int spawned = posix_spawn(&child, path->c_str(), nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  int status = 0;
  if (spawned == 0) {
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
  if (spawned != 0) {
    Say("Cannot start " + words.front());
    return kCannotStart;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(std::string_view line, std::string* error) {
  CommandLine command;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    char c = line[at];
    if (IsBlank(c)) {
      ++at;
      continue;
    }
    if (!IsRedirection(c)) {
      words.push_back(TakeWord(line, at));
      continue;
    }
    ++at;
    bool append = c == '>' && at < line.size() && line[at] == '>';
    if (append) {
      ++at;
    }
    while (at < line.size() && IsBlank(line[at])) {
      ++at;
    }
    std::string name = TakeWord(line, at);
    if (name.empty()) {
      return Refuse(error, c == '>' ? "Missing file name after >" : "Missing file name after <");
    }
    if (c == '>') {
      command.output = name;
      command.append = append;
    } else {
      command.input = name;
    }
  }

  size_t first = 0;
  while (first < words.size() && IsWord(words[first], "if")) {
    // Only the test for a file is known, and it must guard a command.
    if (first + 3 >= words.size() || !IsWord(words[first + 1], "exist")) {
      return Refuse(error, "Syntax error: if exist NAME command");
    }
    command.conditions.push_back(words[first + 2]);
    first += 3;
  }
  command.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  if (command.words.empty()) {
    return command;
  }
  const std::string& verb = command.words.front();
  if (IsWord(verb, "del") || IsWord(verb, "erase")) {
    if (command.words.size() != 2) {
      return Refuse(error, "Syntax error: del NAME");
    }
    command.kind = CommandKind::kDelete;
    command.words.erase(command.words.begin());
  } else if (IsWord(verb, "copy")) {
    if (command.words.size() != 3) {
      return Refuse(error, "Syntax error: copy SOURCE DEST");
    }
    command.kind = CommandKind::kCopy;
    command.words.erase(command.words.begin());
  } else {
    command.kind = CommandKind::kProgram;
  }
  return command;
}

int CarryOut(std::string_view line) {
  std::string error;
  std::optional<CommandLine> command = ParseCommandLine(line, &error);
  if (!command) {
    Say(error);
    return kFailed;
  }
  // Redirections are made before the conditions are looked at, so "> NAME" always leaves the
  // file behind.
  if (!Redirect(*command)) {
    return kFailed;
  }
  for (const std::string& name : command->conditions) {
    if (!Exists(name)) {
      return 0;
    }
  }
  switch (command->kind) {
    case CommandKind::kNothing:
      return 0;
    case CommandKind::kDelete:
      return Delete(command->words[0]);
    case CommandKind::kCopy:
      return Copy(command->words[0], command->words[1]);
    case CommandKind::kProgram:
      return RunProgram(command->words);
  }
  return kFailed;
}

}  // namespace qv
