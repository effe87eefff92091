#include "shell/interpreter.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "archiver/delete_entries.h"
#include "archiver/delete_request.h"
#include "base/write_all.h"
#include "host/files.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/processes.h"
#include "host/unique_fd.h"
#include "shell/line_parser.h"

namespace qv {
namespace {

constexpr int kFailed = 1;
constexpr int kCannotStart = 126;
constexpr int kNotFound = 127;

// Messages that cannot be written have nowhere else to go.
void Tell(int fd, std::string_view text) { (void)WriteAll(fd, text); }

// Opens a file a command writes, as every work file of the run is opened: created with mode
// when missing, else taken only when it is an ordinary file of its own (never through a link),
// and emptied only then (unless appended to).
UniqueFd OpenForWriting(const HostName& host, mode_t mode, WorkFileUse use) {
  Result<HostFile> file = HostFile::OpenWorkFile(host, mode, use);
  return file ? std::move(*file).Release() : UniqueFd();
}

// "if exist": an ordinary file matches, as DeleteFiles would find it. A name that is not a
// file name names nothing.
bool Exists(const std::string& name, const HeldFolder* held) {
  Result<PlatformPath> path = ParsePlatformName(name, held);
  if (!path) {
    return false;
  }
  Result<std::vector<std::string>> found = MatchingFiles(*path);
  return found && !found->empty();
}

// Cuts a file written over from its start at its write position, on every way out of the
// command that wrote it.
struct CutAtWritePosition {
  int fd = -1;
  CutAtWritePosition() = default;
  ~CutAtWritePosition() {
    const off_t at = fd >= 0 ? lseek(fd, 0, SEEK_CUR) : -1;
    if (at >= 0) {
      (void)ftruncate(fd, at);
    }
  }
  CutAtWritePosition(const CutAtWritePosition&) = delete;
  CutAtWritePosition& operator=(const CutAtWritePosition&) = delete;
};

Error WriteProblem(int error) { return NoRoomError(error) ? DiskFull() : Error{"Write error"}; }

// Copies all of in to out, room for size bytes taken first; Error says what went wrong.
Result<Done> CopyBytes(int in, int out, off_t size) {
  switch (CopyAll(in, out, size)) {
    case CopyOutcome::kCopied:
      return Done{};
    case CopyOutcome::kNoSpace:
      return DiskFull();
    case CopyOutcome::kReadFailed:
      return Error{"Read error"};
    case CopyOutcome::kWriteFailed:
      break;
  }
  return Error{"Write error"};
}

bool IsProgramFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program a first word names: the absolute PATH entries in order, then the interpreter's
// program directory. Never the current directory, so a file in it can never become a command.
std::optional<std::string> FindProgram(const std::string& word,
                                       const std::optional<std::string>& last) {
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
  if (last) {
    directories.push_back(*last);
  }
  for (const std::string& directory : directories) {
    std::string candidate = JoinPath(directory, word);
    if (IsProgramFile(candidate)) {
      return candidate;
    }
  }
  return std::nullopt;
}

// Runs a program as the qvshell program does: an interrupt typed at the terminal reaches the
// program and this interpreter alike; only the program acts on it, so the caller gets back
// control once it has really ended. A termination or hang-up sent to this interpreter is
// passed on to the program; once it has ended, the interpreter ends as the signal asks. One
// ignored at start stays ignored.
Result<int> RunProgram(const std::string& path, const std::vector<std::string>& words, int in_fd,
                       int out_fd) {
  return SpawnAndWait(path, words,
                      {.in_fd = in_fd, .out_fd = out_fd, .signals = ProgramSignals::kPassOn});
}

// The host path of one file a line names; Error, naming it, when the name is not a file name.
Result<HostName> HostNameOf(const std::string& name, const HeldFolder* held) {
  Result<PlatformPath> path = ParsePlatformName(name, held);
  if (!path || path->is_pattern) {
    return Error{(path ? "Bad file name" : path.error()) + ": " + name};
  }
  return path->HostPath();
}

// A line's redirections, open; either may be none.
struct Redirections {
  UniqueFd in;
  UniqueFd out;
};

// Opens the files "< NAME" and "> NAME" (or ">> NAME") name: the input an ordinary file, never
// through a link, read blocking; the output a work file. Error says which cannot be opened.
// output_use says how "> NAME" treats a file that is there already.
Result<Redirections> OpenRedirections(const CommandLine& command, WorkFileUse output_use,
                                      const HeldFolder* held) {
  Redirections opened;
  if (!command.input.empty()) {
    QV_TRY(host, HostNameOf(command.input, held));
    opened.in = UniqueFd(openat(host->folder.fd(), host->name.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!opened.in || fstat(opened.in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(opened.in.get(), F_SETFL, 0) != 0) {
      return Error{"Cannot read " + command.input};
    }
  }
  if (!command.output.empty()) {
    QV_TRY(host, HostNameOf(command.output, held));
    opened.out = OpenForWriting(*host, 0666, command.append ? WorkFileUse::kAppend : output_use);
    if (!opened.out) {
      return Error{"Cannot create " + command.output};
    }
  }
  return opened;
}

// The interpreter's own directory, where it looks for programs last; none when the system does
// not tell it.
std::optional<std::string> OwnDirectory() {
  Result<std::string> directory = ProgramDirectory();
  return directory ? std::optional<std::string>(*directory) : std::nullopt;
}

}  // namespace

Interpreter::Interpreter()
    : Interpreter(
          InterpreterHooks{[](std::string_view text) { Tell(STDOUT_FILENO, text); }, RunProgram},
          OwnDirectory(), std::nullopt) {}

Interpreter::Interpreter(InterpreterHooks hooks, std::optional<std::string> program_directory,
                         std::optional<KnownArchive> known)
    : hooks_(std::move(hooks)),
      program_directory_(std::move(program_directory)),
      known_(std::move(known)) {
  if (known_) {
    one_pass_ =
        std::make_unique<OnePassChunk>(*known_->file, known_->identity.size, *known_->directory);
  }
}

Interpreter::~Interpreter() = default;

void Interpreter::Say(int out_fd, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  if (out_fd >= 0) {
    Tell(out_fd, line);
  } else {
    shown_ += line;
  }
}

int Interpreter::Copy(const std::string& source, const std::string& dest, int out_fd) {
  auto none_copied = [this, out_fd] {
    Say(out_fd, "        0 file(s) copied");
    return kFailed;
  };
  Result<PlatformPath> from = ParsePlatformName(source, Held());
  Result<PlatformPath> to = from ? ParsePlatformName(dest, Held()) : Result<PlatformPath>(Error{});
  if (!from || !to || from->is_pattern || to->is_pattern) {
    // The first name that fails says why; the source is named unless it is a file name.
    const std::string error = !from ? from.error() : !to ? to.error() : "Bad file name";
    Say(out_fd, error + ": " + (from && !from->is_pattern ? dest : source));
    return none_copied();
  }
  const HostName from_host = from->HostPath();
  const HostName to_host = to->HostPath();
  UniqueFd in(
      openat(from_host.folder.fd(), from_host.name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat from_st;
  if (!in || fstat(in.get(), &from_st) != 0 || !S_ISREG(from_st.st_mode)) {
    Say(out_fd, (!in && errno == EACCES ? "Cannot read " : "File not found: ") + source);
    return none_copied();
  }
  fcntl(in.get(), F_SETFL, 0);
  // Emptying the destination first would destroy a source that is the same file.
  struct stat to_st;
  if (fstatat(to_host.folder.fd(), to_host.name.c_str(), &to_st, 0) == 0 &&
      to_st.st_dev == from_st.st_dev && to_st.st_ino == from_st.st_ino) {
    Say(out_fd, "Cannot copy a file onto itself: " + dest);
    return none_copied();
  }
  // Owner-only while it is being made, and never more than the source allows.
  const mode_t mode = from_st.st_mode & 0600;
  const bool known = known_ && from_st.st_dev == known_->identity.device &&
                     from_st.st_ino == known_->identity.inode &&
                     from_st.st_size == known_->identity.size;
  if (known) {
    // The copy waits: the archiver's run on it may write the kept entries straight from the
    // archive, and anything else makes it whole first.
    if (!one_pass_->Wait(to_host, mode)) {
      Say(out_fd, "Cannot create " + dest);
      return none_copied();
    }
    Say(out_fd, "        1 file(s) copied");
    return 0;
  }
  UniqueFd out = OpenForWriting(to_host, mode, WorkFileUse::kReplace);
  if (!out) {
    Say(out_fd, "Cannot create " + dest);
    return none_copied();
  }
  Result<Done> copied = CopyBytes(in.get(), out.get(), from_st.st_size);
  if (!out.Close() && copied) {
    copied = WriteProblem(errno);
  }
  if (!copied) {
    // A part copy must not pass for the file.
    RemoveName(to_host);
    Say(out_fd, copied.error() + ": " + dest);
    return none_copied();
  }
  Say(out_fd, "        1 file(s) copied");
  return 0;
}

int Interpreter::RunArchiver(const std::vector<std::string>& words, int out_fd) {
  std::ostringstream out;
  std::optional<DeleteRequest> request =
      ParseDeleteArguments(std::span<const std::string>(words).subspan(1));
  int status = kDeleteUsage;
  if (!request) {
    out << kDeleteUsageLine << "\r\n";
  } else if (one_pass_ && one_pass_->OnWaitingCopy(*request)) {
    status = one_pass_->Delete(*request, out);
  } else {
    status = RunDelete(*request, ResolveGivenName(known_->work_copy), nullptr, out);
  }
  if (out_fd >= 0) {
    Tell(out_fd, out.str());
  } else {
    shown_ += out.str();
  }
  return status;
}

int Interpreter::CarryOut(std::string_view line) {
  shown_.clear();
  if (one_pass_) {
    one_pass_->ForgetWritten();
  }
  int status = CarryOutLine(line);
  if (!shown_.empty()) {
    hooks_.show(shown_);
    shown_.clear();
  }
  return status;
}

int Interpreter::CarryOutLine(std::string_view line) {
  Result<CommandLine> command = ParseCommandLine(line);
  if (!command) {
    Say(-1, command.error());
    return kFailed;
  }
  std::optional<std::string> program;
  if (command->kind == CommandKind::kProgram) {
    program = FindProgram(command->words.front(), program_directory_);
  }
  // The one line a waiting copy waits for is the project's own archiver; any other makes the
  // copy whole first, so that it finds what the copy would have left.
  const bool own_archiver = known_ && program && SameFile(*program, known_->archiver);
  if (one_pass_ && one_pass_->Waiting() && !own_archiver) {
    std::string name(one_pass_->waiting_copy().Leaf());
    if (Result<Done> settled = one_pass_->MakeWhole(); !settled) {
      Say(-1, settled.error() + ": " + name);
    }
  }
  // Redirections are made before the conditions are looked at, so "> NAME" always leaves the
  // file behind.
  // The archiver's run that the plan answers reads no file by its name: its message goes over
  // the file's old bytes, and what is left of them is cut once it is done, so that the file
  // system does not write the file to the disk at its close (see kOverwrite).
  std::optional<DeleteRequest> request;
  if (own_archiver && !command->output.empty() && !command->append) {
    request = ParseDeleteArguments(std::span<const std::string>(command->words).subspan(1));
  }
  const bool overwrite = request && one_pass_->PlanAnswers(*request);
  Result<Redirections> redirected =
      OpenRedirections(*command, overwrite ? WorkFileUse::kOverwrite : WorkFileUse::kWrite, Held());
  if (!redirected) {
    Say(-1, redirected.error());
    return kFailed;
  }
  const UniqueFd& in = redirected->in;
  const int out_fd = redirected->out ? redirected->out.get() : -1;
  CutAtWritePosition cut_at_end;
  if (overwrite) {
    if (one_pass_->Holds(out_fd)) {
      // Output into the archive or the copy itself: emptied first, as any other line does.
      if (ftruncate(out_fd, 0) != 0) {
        Say(-1, "Cannot create " + command->output);
        return kFailed;
      }
    } else {
      cut_at_end.fd = out_fd;
    }
  }
  for (const std::string& name : command->conditions) {
    if (!Exists(name, Held())) {
      return 0;
    }
  }
  switch (command->kind) {
    case CommandKind::kNothing:
      return 0;
    case CommandKind::kDelete: {
      Result<PlatformPath> doomed = ParsePlatformName(command->words[0], Held());
      if (Result<Done> deleted = doomed ? DeleteMatchingFiles(*doomed) : doomed.why(); !deleted) {
        Say(out_fd, deleted.error() + ": " + command->words[0]);
        return kFailed;
      }
      return 0;
    }
    case CommandKind::kCopy:
      return Copy(command->words[0], command->words[1], out_fd);
    case CommandKind::kProgram: {
      if (!program) {
        Say(out_fd, "Program not found: " + command->words.front());
        return kNotFound;
      }
      if (own_archiver) {
        return RunArchiver(command->words, out_fd);
      }
      Result<int> status = hooks_.run(*program, command->words, in ? in.get() : -1, out_fd);
      if (!status) {
        Say(out_fd, "Cannot start " + command->words.front());
        return kCannotStart;
      }
      return *status;
    }
  }
  return kFailed;
}

int CarryOut(std::string_view line) {
  Interpreter interpreter;
  return interpreter.CarryOut(line);
}

}  // namespace qv
