#include "host/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "base/write_all.h"
#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/move_across.h"
#include "host/names.h"
#include "host/own_marks.h"
#include "host/test_pause.h"
#include "host/unique_fd.h"
#include "host/work_files.h"

namespace qv {
namespace {

constexpr int32_t kChannels = 255;
constexpr size_t kOutputBuffer = 512;
constexpr int64_t kBlockSize = int64_t{64} * 1024;
constexpr size_t kBlocks = 4;

struct Block {
  int64_t start = -1;  // file offset of the first byte; -1 while empty
  int64_t size = 0;
  uint64_t used = 0;
  std::vector<uint8_t> data;
};

struct Channel {
  bool open = false;
  bool output = false;
  int fd = -1;
  dev_t device = 0;
  ino_t inode = 0;
  bool short_read = false;
  std::array<Block, kBlocks> blocks;
  const Block* last = nullptr;  // the block the last read was served from
  uint64_t clock = 0;
  std::string buffer;
  bool truncate_pending = false;
};

// The channel table; reached only through this unit's operations.
std::array<Channel, kChannels + 1> channels;

Channel& OpenChannel(int32_t channel, CallSite where) {
  if (channel < 1 || channel > kChannels || !channels[static_cast<size_t>(channel)].open) {
    Fail("Bad file name or number", where);
  }
  return channels[static_cast<size_t>(channel)];
}

Channel& FreeChannel(int32_t channel, CallSite where) {
  if (channel < 1 || channel > kChannels) {
    Fail("Bad file name or number", where);
  }
  Channel& c = channels[static_cast<size_t>(channel)];
  if (c.open) {
    Fail("File already open", where);
  }
  return c;
}

bool IsOpenFile(const struct stat& st) {
  for (const Channel& c : channels) {
    if (c.open && c.device == st.st_dev && c.inode == st.st_ino) {
      return true;
    }
  }
  return false;
}

const char* OpenRefusal(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return "Path not found";
    case EMFILE:
    case ENFILE:
    case ENOSPC:
      return "Too many files";
    case EROFS:
    case ETXTBSY:
      return "Permission denied";
    default:
      return "Path/File access error";
  }
}

// Takes an open file onto a channel; one whose identity cannot be read is refused and closed,
// as the channel table tells files apart by it.
enum class ChannelUse { kInput, kOutput };

void Attach(Channel& c, int fd, ChannelUse use, CallSite where) {
  const bool output = use == ChannelUse::kOutput;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int error = errno;
    close(fd);
    Fail(OpenRefusal(error), where);
  }
  c = Channel{};
  c.open = true;
  c.output = output;
  c.fd = fd;
  c.device = st.st_dev;
  c.inode = st.st_ino;
  // An empty file is not cut: on some file systems cutting a new file to length 0 makes its
  // close wait for the disk.
  c.truncate_pending = output && st.st_size > 0;
}

// Error says what a failed write says.
Result<Done> WriteOut(Channel& c, std::string_view bytes) {
  if (c.truncate_pending) {
    c.truncate_pending = false;
    if (ftruncate(c.fd, 0) != 0) {
      return Error{"Device I/O error"};
    }
  }
  switch (WriteAll(c.fd, bytes)) {
    case WriteOutcome::kWritten:
      return Done{};
    case WriteOutcome::kNoSpace:
      return DiskFull();
    case WriteOutcome::kFailed:
      break;
  }
  return Error{"Device I/O error"};
}

void WriteOut(Channel& c, std::string_view bytes, CallSite where) {
  OrFail(WriteOut(c, bytes), where);
}

// Writes out the buffer and closes the channel; a channel that is not open is passed over.
// Error says why the buffer could not be written out (the channel is closed all the same).
Result<Done> CloseChannel(int32_t channel) {
  if (channel < 1 || channel > kChannels || !channels[static_cast<size_t>(channel)].open) {
    return Done{};
  }
  Channel& c = channels[static_cast<size_t>(channel)];
  Channel closing = std::move(c);
  c = Channel{};
  UniqueFd closer(closing.fd);
  if (closing.output) {
    return WriteOut(closing, closing.buffer);
  }
  return Done{};
}

// fstatat of a host name: links followed unless flags hold AT_SYMLINK_NOFOLLOW.
int StatOf(const HostName& path, struct stat& st, int flags = AT_SYMLINK_NOFOLLOW) {
  return fstatat(path.folder.fd(), path.name.c_str(), &st, flags);
}

bool DirectoryExists(const HostName& path) {
  struct stat st;
  return StatOf(path, st, 0) == 0 && S_ISDIR(st.st_mode);
}

// The channel an open takes and the host name it opens, after the checks every open makes, in
// their order: an empty name, a channel in use, a name the rules refuse, a pattern.
struct OpenTarget {
  Channel& channel;
  HostName host;
};
OpenTarget ChannelToOpen(std::string_view name, int32_t channel, const HeldFolder* held,
                         CallSite where) {
  if (name.empty()) {
    Fail("Bad file name or number", where);
  }
  Channel& c = FreeChannel(channel, where);
  PlatformPath path = PlatformName(name, held, where);
  if (path.is_pattern) {
    Fail("Bad file name", where);
  }
  return {c, path.HostPath()};
}

}  // namespace

void OpenForBytes(std::string_view name, int32_t channel, CallSite where) {
  OpenForBytes(name, channel, nullptr, where);
}

void OpenForBytes(std::string_view name, int32_t channel, const HeldFolder* held, CallSite where) {
  auto [c, host] = ChannelToOpen(name, channel, held, where);
  const int in = host.folder.fd();
  int fd = openat(in, host.name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = openat(in, host.name.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only file opens for reading
  }
  if (fd < 0) {
    Fail(OpenRefusal(errno), where);
  }
  Attach(c, fd, ChannelUse::kInput, where);
}

namespace {

// Everything but a read from the block of the last read: the checks, the cache, the file.
[[gnu::noinline]] uint8_t ReadByteSlowly(int32_t channel, int64_t position, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (c.output) {
    Fail("Bad file mode", where);
  }
  if (position <= 0) {
    Fail("Bad record number", where);
  }
  int64_t offset = position - 1;
  int64_t start = offset / kBlockSize * kBlockSize;
  Block* block = nullptr;
  for (Block& b : c.blocks) {
    if (b.start == start) {
      block = &b;
      break;
    }
  }
  if (block == nullptr) {
    block = &*std::min_element(c.blocks.begin(), c.blocks.end(),
                               [](const Block& a, const Block& b) { return a.used < b.used; });
    block->data.resize(static_cast<size_t>(kBlockSize));
    block->start = -1;
    int64_t got = 0;
    while (got < kBlockSize) {
      ssize_t n =
          pread(c.fd, block->data.data() + got, static_cast<size_t>(kBlockSize - got), start + got);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        Fail("Device I/O error", where);
      }
      if (n == 0) {
        break;
      }
      got += n;
    }
    block->start = start;
    block->size = got;
  }
  block->used = ++c.clock;
  c.last = block;
  int64_t within = offset - start;
  if (within >= block->size) {
    c.short_read = true;
    return 0;
  }
  c.short_read = false;
  return block->data[static_cast<size_t>(within)];
}

}  // namespace

uint8_t ReadByteAt(int32_t channel, int64_t position, CallSite where) {
  // The scan reads the same block byte after byte: that case costs a few comparisons.
  if (channel >= 1 && channel <= kChannels && position > 0) {
    Channel& hot = channels[static_cast<size_t>(channel)];
    const Block* last = hot.last;
    int64_t offset = position - 1;
    if (last != nullptr && offset >= last->start && offset < last->start + last->size) {
      hot.short_read = false;
      return last->data[static_cast<size_t>(offset - last->start)];
    }
  }
  return ReadByteSlowly(channel, position, where);
}

int32_t PastEnd(int32_t channel, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (c.output) {
    Fail("Bad file mode", where);
  }
  return c.short_read ? -1 : 0;
}

void OpenForOutput(std::string_view name, int32_t channel, CallSite where) {
  auto [c, host] = ChannelToOpen(name, channel, nullptr, where);
  struct stat st;
  if (StatOf(host, st) == 0 && IsOpenFile(st)) {
    Fail("File already open", where);
  }
  // As every work file: never through a link, and never another file's second name.
  Result<HostFile> file = HostFile::OpenWorkFile(host, 0666, WorkFileUse::kWrite);
  if (!file) {
    switch (file.kind()) {
      case ErrorKind::kNoDirectory:
        Fail("Path not found", where);
      case ErrorKind::kTooManyFiles:
        Fail("Too many files", where);
      case ErrorKind::kReadOnlyMedia:
        Fail("Permission denied", where);
      case ErrorKind::kDiskFull:
      case ErrorKind::kAmbiguous:
      case ErrorKind::kOther:
        Fail("Path/File access error", where);
    }
  }
  Attach(c, std::move(*file).Release().Release(), ChannelUse::kOutput, where);
}

void WriteLineTo(int32_t channel, std::string_view text, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (!c.output) {
    Fail("Bad file mode", where);
  }
  c.buffer.append(text);
  c.buffer.append("\r\n");
  while (c.buffer.size() >= kOutputBuffer) {
    WriteOut(c, std::string_view(c.buffer).substr(0, kOutputBuffer), where);
    c.buffer.erase(0, kOutputBuffer);
  }
}

void CloseFile(int32_t channel, CallSite where) { OrFail(CloseChannel(channel), where); }

void CloseAllFiles() {
  for (int32_t channel = 1; channel <= kChannels; ++channel) {
    // The run is ending already, with its own report if any: a file whose last lines cannot
    // be written stays as far as it was written, and the other channels are closed all the same.
    (void)CloseChannel(channel);
  }
}

Result<Done> DeleteMatchingFiles(std::string_view pattern) {
  QV_TRY(path, ParsePlatformName(pattern));
  return DeleteMatchingFiles(*path);
}

Result<Done> DeleteMatchingFiles(const PlatformPath& path) {
  Result<std::vector<std::string>> found = MatchingFiles(path);
  if (!found || found->empty()) {
    return Error{"File not found"};
  }
  for (const std::string& name : *found) {
    const HostName host = path.Entry(name);
    struct stat st;
    if (StatOf(host, st, 0) != 0) {
      return Error{"File not found"};
    }
    if (IsOpenFile(st)) {
      return Error{"File already open"};
    }
    if (IsReadOnly(host, st.st_mode)) {
      return Error{"Path/File access error"};
    }
    if (!RemoveName(host)) {
      if (errno == EROFS) {
        return Error{"Permission denied"};  // a write-protected disk
      }
      return Error{errno == EACCES || errno == EPERM ? "Path/File access error" : "File not found"};
    }
  }
  return Done{};
}

void DeleteFiles(std::string_view pattern, CallSite where) {
  OrFail(DeleteMatchingFiles(pattern), where);
}

void RenameFile(std::string_view old_name, std::string_view new_name, CallSite where) {
  RenameFile(PlatformName(old_name, where), PlatformName(new_name, where), where);
}

void RenameFile(const PlatformPath& from, const PlatformPath& to, CallSite where) {
  if (from.is_pattern || to.is_pattern) {
    Fail("Bad file name", where);
  }
  const HostName from_host = from.HostPath();
  const HostName to_host = to.HostPath();
  struct stat st;
  if ((StatOf(from_host, st) == 0 && IsOpenFile(st)) ||
      (StatOf(to_host, st) == 0 && IsOpenFile(st))) {
    Fail("File already open", where);
  }
  if (!DirectoryExists(from.Directory()) || !DirectoryExists(to.Directory())) {
    Fail("Path not found", where);
  }
  if (StatOf(from_host, st) != 0) {
    Fail("File not found", where);
  }
  if (StatOf(to_host, st) == 0) {
    Fail("File already exists", where);  // the DOS rename never replaces a file
  }
  // A file that took the new name since the look above is never replaced.
  if (RenameWithoutReplacing(from_host, to_host) == 0) {
    return;
  }
  if (errno == EXDEV) {
    // Drive C spans every mounted file system, so the rename is carried out by a copy.
    MoveAcross(from_host, to, to_host, where);
    return;
  }
  FailRename(errno, where);
}

std::vector<Leftover> RecoverLeftovers(const std::vector<PlatformPath>& names) {
  std::vector<Leftover> recovered;
  std::vector<bool> done(names.size(), false);
  for (size_t i = 0; i < names.size(); ++i) {
    if (done[i]) {
      continue;
    }
    // Every name of this folder, for one read of it.
    std::vector<std::string> leaves;
    for (size_t j = i; j < names.size(); ++j) {
      if (!done[j] && names[j].below == names[i].below &&
          names[j].folder.SameFolderAs(names[i].folder)) {
        leaves.push_back(UpperCase(names[j].leaf));
        done[j] = true;
      }
    }
    Result<std::vector<std::string>> entries = ReadDirectory(names[i].Directory());
    if (!entries) {
      continue;
    }
    for (const std::string& entry : *entries) {
      for (size_t at = entry.find('.', 1); at != std::string::npos && at + 1 < entry.size();
           at = entry.find('.', at + 1)) {
        const std::string own = entry.substr(0, at);
        if (std::find(leaves.begin(), leaves.end(), UpperCase(own)) == leaves.end()) {
          continue;
        }
        // Only the mark says whose it is; a name alone never does.
        const HostName path = names[i].Entry(entry);
        std::optional<OwnMark> mark = LeftoverAt(path);
        if (!mark || mark->name != own) {
          continue;
        }
        Leftover leftover{path, mark->kind == OwnKind::kMovedAside, false};
        if (leftover.moved_aside) {
          leftover.back = PutBack(path, names[i].Entry(own));
          recovered.push_back(leftover);
        } else if (RemoveName(path)) {
          recovered.push_back(leftover);
        }
        break;
      }
    }
  }
  return recovered;
}

Result<int64_t> ExistingFileSize(std::string_view name, const HeldFolder* held) {
  QV_TRY(path, ParsePlatformName(name, held));
  if (path->is_pattern) {
    return Error{"Bad file name"};
  }
  struct stat st;
  if (StatOf(path->HostPath(), st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return Error{"File not found"};
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace qv
