#include "host/own_marks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "host/host_file.h"
#include "host/unique_fd.h"

namespace qv {

// The one way to a HostFile's descriptor from here.
struct MarkAccess {
  static int Fd(const HostFile& file) { return file.fd_; }
};

namespace {

// In the user namespace, which the owner of a file may set on every file system that keeps
// extended attributes.
constexpr char kAttribute[] = "user.quorvel";
constexpr std::string_view kProgram = "quorvel";
constexpr size_t kLongestMark = 1024;

constexpr std::array<std::pair<OwnKind, std::string_view>, 3> kKindWords = {{
    {OwnKind::kWorkFile, "work"},
    {OwnKind::kTemporary, "temp"},
    {OwnKind::kMovedAside, "aside"},
}};

// Read by descriptor: GCC 12 warns falsely of a null dereference in a stream read at -O2.
std::string ReadWhole(const std::string& path) {
  std::string text;
  UniqueFd in(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) {
    return text;
  }
  std::array<char, 4096> buffer;
  for (ssize_t n; (n = read(in.get(), buffer.data(), buffer.size())) > 0;) {
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  return text;
}

// The boot, by the first eight hex digits of the random id the kernel gives it; "-" when it does
// not say. Eight are enough with the process id and start time beside them, and keep the whole
// mark within the room an inode has for attributes (about 60 bytes on ext4): a longer one gets
// a disk block of its own, whose release makes every removal of a marked file wait.
std::string BootId() {
  std::string boot;
  for (char c : ReadWhole("/proc/sys/kernel/random/boot_id")) {
    if (std::isxdigit(static_cast<unsigned char>(c)) != 0 && boot.size() < 8) {
      boot.push_back(c);
    }
  }
  return boot.size() == 8 ? boot : "-";
}

// When a process started, in clock ticks since the boot: the field after the 19 that follow its
// name in /proc/PID/stat. Empty when there is no such process or no /proc.
std::string StartOf(const std::string& pid) {
  const std::string stat = ReadWhole("/proc/" + pid + "/stat");
  size_t at = stat.rfind(')');
  if (at == std::string::npos) {
    return {};
  }
  at += 2;  // the blank after the name
  for (int field = 3; field < 22 && at < stat.size(); ++field) {
    at = stat.find(' ', at);
    at = at == std::string::npos ? stat.size() : at + 1;
  }
  const size_t end = stat.find(' ', at);
  return at < stat.size() ? stat.substr(at, end - at) : std::string();
}

const std::string& ThisProcess() {
  static const std::string run = [] {
    const std::string pid = std::to_string(getpid());
    const std::string start = StartOf(pid);
    return BootId() + ":" + pid + ":" + (start.empty() ? "-" : start);
  }();
  return run;
}

}  // namespace

bool OwnMark::ThisRun() const { return run == ThisProcess(); }

bool OwnMark::RunEnded() const {
  const size_t first = run.find(':');
  const size_t second = first == std::string::npos ? first : run.find(':', first + 1);
  if (second == std::string::npos) {
    return false;
  }
  const std::string boot = run.substr(0, first);
  const std::string pid = run.substr(first + 1, second - first - 1);
  const std::string start = run.substr(second + 1);
  const std::string here = BootId();
  if (boot == "-" || here == "-" || start == "-") {
    return false;  // nothing to tell it by
  }
  if (boot != here) {
    return true;
  }
  struct stat proc;
  if (stat("/proc/self", &proc) != 0) {
    return false;
  }
  // Another process of that id started at another time: the one that set the mark has ended.
  return StartOf(pid) != start;
}

std::string OwnMarkText(const OwnMark& mark) {
  std::string_view kind;
  for (const auto& [each, word] : kKindWords) {
    if (each == mark.kind) {
      kind = word;
    }
  }
  return std::string(kProgram) + " " + std::string(kind) + " " + mark.run + " " + mark.name;
}

std::optional<OwnMark> ParseOwnMark(std::string_view text) {
  // program, kind and run, each up to a blank; the name is the rest, blanks and all.
  std::array<std::string_view, 3> words;
  for (std::string_view& word : words) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) {
      return std::nullopt;
    }
    word = text.substr(0, blank);
    text.remove_prefix(blank + 1);
  }
  if (words[0] != kProgram || text.empty() || text.find('/') != std::string_view::npos ||
      text.find('\0') != std::string_view::npos || text == "." || text == "..") {
    return std::nullopt;
  }
  OwnMark mark;
  bool known = false;
  for (const auto& [each, word] : kKindWords) {
    if (word == words[1]) {
      mark.kind = each;
      known = true;
    }
  }
  if (!known) {
    return std::nullopt;
  }
  mark.run = std::string(words[2]);
  mark.name = std::string(text);
  return mark;
}

namespace {

Result<Done> SetMarkText(int fd, const std::string& text) {
  if (fsetxattr(fd, kAttribute, text.data(), text.size(), 0) != 0) {
    return Error{std::strerror(errno)};
  }
  return Done{};
}

Result<Done> RemoveMark(int fd) {
  if (fremovexattr(fd, kAttribute) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return Error{std::strerror(errno)};
  }
  return Done{};
}

}  // namespace

Result<Done> SetOwnMark(const HostFile& file, OwnKind kind, std::string_view name) {
  return SetMarkText(MarkAccess::Fd(file), OwnMarkText({kind, ThisProcess(), std::string(name)}));
}

Result<Done> SetOwnMark(const UniqueFd& file, OwnKind kind, std::string_view name) {
  return SetMarkText(file.get(), OwnMarkText({kind, ThisProcess(), std::string(name)}));
}

Result<Done> RemoveOwnMark(const HostFile& file) { return RemoveMark(MarkAccess::Fd(file)); }

Result<Done> RemoveOwnMark(const UniqueFd& file) { return RemoveMark(file.get()); }

std::optional<OwnMark> OwnMarkOf(const HostFile& file) {
  std::array<char, kLongestMark> text;
  const ssize_t n = fgetxattr(MarkAccess::Fd(file), kAttribute, text.data(), text.size());
  if (n <= 0) {
    return std::nullopt;
  }
  return ParseOwnMark(std::string_view(text.data(), static_cast<size_t>(n)));
}

Result<Done> CopyOwnMark(const HostFile& from, const HostFile& to) {
  std::optional<OwnMark> mark = OwnMarkOf(from);
  if (!mark) {
    return RemoveOwnMark(to);
  }
  return SetMarkText(MarkAccess::Fd(to), OwnMarkText(*mark));
}

std::optional<OwnMark> LeftoverAt(const HostName& path) {
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  if (!file) {
    return std::nullopt;
  }
  struct stat st;
  if (fstat(MarkAccess::Fd(*file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != geteuid()) {
    return std::nullopt;
  }
  std::optional<OwnMark> mark = OwnMarkOf(*file);
  if (!mark || !mark->RunEnded()) {
    return std::nullopt;
  }
  return mark;
}

}  // namespace qv
