/*
 * Gives the program numbered files in the DOS manner: an open call claims a free slot in a shared
 * table, and later calls find the file by that number. Reads by byte position are served from a
 * small block cache, while written lines gather in a buffer that goes out in fixed pieces, with
 * the rest following at the close. Every open slot records device and inode, by which opening for
 * output, deleting and renaming refuse a file in use. Refusals leave as a RunFailure thrown by
 * Fail. The table has no lock, so calls must not overlap.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/names.h"
#include "platform/unique_fd.h"

namespace qv {
namespace {

constexpr int32_t kChannels = 255;
constexpr size_t kOutputBuffer = 512;
constexpr int64_t kBlockSize = int64_t{64} * 1024;
constexpr size_t kBlocks = 4;

// A stretch of a file that starts at a multiple of kBlockSize; size is smaller than that where the
// file ended. used is the channel's clock at the last lookup, so a block never filled has 0 and is
// taken first.
struct Block {
  int64_t start = -1;  // file offset of the first byte; -1 while empty
  int64_t size = 0;
  uint64_t used = 0;
  std::vector<uint8_t> data;
};

// last points into the blocks of the same slot, so a Channel moved out of the table must not be
// read through it.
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

// Device and inode are compared rather than names, so another spelling or a second link of an open
// file is recognised too.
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

void Attach(Channel& c, int fd, bool output) {
  struct stat st;
  fstat(fd, &st);
  c = Channel{};
  c.open = true;
  c.output = output;
  c.fd = fd;
  c.device = st.st_dev;
  c.inode = st.st_ino;
  c.truncate_pending = output;
}

// The cut comes before the first byte and happens even for empty bytes, so a file opened for
// output and closed unwritten ends up empty.
void WriteOut(Channel& c, std::string_view bytes, CallSite where) {
  if (c.truncate_pending) {
    c.truncate_pending = false;
    if (ftruncate(c.fd, 0) != 0) {
      Fail("Device I/O error", where);
    }
  }
  while (!bytes.empty()) {
    ssize_t n = write(c.fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      Fail(n == 0 || errno == ENOSPC || errno == EFBIG || errno == EDQUOT ? "Disk full"
                                                                          : "Device I/O error",
           where);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Files are read-only for this program when their owner may not write them, whoever runs it.
bool IsReadOnly(const std::string& path, const struct stat& st) {
  return (st.st_mode & S_IWUSR) == 0 || access(path.c_str(), W_OK) != 0;
}

bool DirectoryExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// Host names of the ordinary files a platform name matches, in byte order.
std::vector<std::string> Matches(const PlatformPath& path) {
  std::vector<std::string> found;
  if (!path.is_pattern) {
    std::optional<std::string> name = ResolveInDirectory(path.directory, path.leaf);
    struct stat st;
    if (name && stat(JoinPath(path.directory, *name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found.push_back(*name);
    }
    return found;
  }
  // A directory that cannot be opened gives no names, which DeleteFiles reports as File not found.
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.directory.c_str()));
  if (!dir) {
    return found;
  }
  while (const struct dirent* entry = readdir(dir.get())) {
    std::string name(entry->d_name);
    struct stat st;
    if (name != "." && name != ".." && MatchesPattern(path.leaf, name) &&
        stat(JoinPath(path.directory, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      found.push_back(name);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

void OpenForBytes(std::string_view name, int32_t channel, CallSite where) {
  if (name.empty()) {
    Fail("Bad file name or number", where);
  }
  Channel& c = FreeChannel(channel, where);
  PlatformPath path = PlatformName(name, where);
  if (path.is_pattern) {
    Fail("Bad file name", where);
  }
  std::string host = path.HostPath();
  int fd = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);  // a read-only file opens for reading
  }
  if (fd < 0) {
    Fail(OpenRefusal(errno), where);
  }
  Attach(c, fd, false);
}

namespace {

// Everything but a read from the block of the last read: the checks, the cache, the file.
[[gnu::noinline]] uint8_t ReadByteSlowly(int32_t channel, int32_t position, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (c.output) {
    Fail("Bad file mode", where);
  }
  if (position <= 0) {
    Fail("Bad record number", where);
  }
  int64_t offset = int64_t{position} - 1;
  // Positions count from 1: position 65537 is offset 65536 and the first byte of the second block,
  // while 65536 is still the last byte of the first.
  int64_t start = offset / kBlockSize * kBlockSize;
  Block* block = nullptr;
  for (Block& b : c.blocks) {
    if (b.start == start) {
      block = &b;
      break;
    }
  }
  if (block == nullptr) {
    // The least recently used block is given up. The block in last carries the highest count, so
    // with more than one block it is never the one overwritten, and the quick path in ReadByteAt
    // cannot meet half-read data.
    block = &*std::min_element(c.blocks.begin(), c.blocks.end(),
                               [](const Block& a, const Block& b) { return a.used < b.used; });
    block->data.resize(static_cast<size_t>(kBlockSize));
    // Marked empty while it fills, so that a failed read leaves no block that claims bytes it does
    // not hold.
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
  // A position past the end yields 0, which may also be a real byte; PastEnd tells the two apart.
  if (within >= block->size) {
    c.short_read = true;
    return 0;
  }
  c.short_read = false;
  return block->data[static_cast<size_t>(within)];
}

}  // namespace

uint8_t ReadByteAt(int32_t channel, int32_t position, CallSite where) {
  // The scan reads the same block byte after byte: that case costs a few comparisons.
  if (channel >= 1 && channel <= kChannels && position > 0) {
    // No open or mode check is needed here: last is null in a closed slot and in one opened for
    // output. With a block at 65536 holding 100 bytes, position 65540 gives index 3, and 65637 is
    // the first past it to take the slow path.
    Channel& hot = channels[static_cast<size_t>(channel)];
    const Block* last = hot.last;
    int64_t offset = int64_t{position} - 1;
    if (last != nullptr && offset >= last->start && offset < last->start + last->size) {
      hot.short_read = false;
      return last->data[static_cast<size_t>(offset - last->start)];
    }
  }
  return ReadByteSlowly(channel, position, where);
}

// Answers for the latest read, not for the position to come, so it is 0 before any read, even on
// an empty file.
int32_t PastEnd(int32_t channel, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (c.output) {
    Fail("Bad file mode", where);
  }
  return c.short_read ? -1 : 0;
}

void OpenForOutput(std::string_view name, int32_t channel, CallSite where) {
  if (name.empty()) {
    Fail("Bad file name or number", where);
  }
  Channel& c = FreeChannel(channel, where);
  PlatformPath path = PlatformName(name, where);
  if (path.is_pattern) {
    Fail("Bad file name", where);
  }
  std::string host = path.HostPath();
  struct stat st;
  // The open would succeed on a file already in use, and the later cut would take the bytes from
  // under the other channel.
  if (stat(host.c_str(), &st) == 0 && IsOpenFile(st)) {
    Fail("File already open", where);
  }
  // Not truncated here: the first write-out, or the close, cuts the file.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    Fail(OpenRefusal(errno), where);
  }
  Attach(c, fd, true);
}

void WriteLineTo(int32_t channel, std::string_view text, CallSite where) {
  Channel& c = OpenChannel(channel, where);
  if (!c.output) {
    Fail("Bad file mode", where);
  }
  c.buffer.append(text);
  c.buffer.append("\r\n");
  // With 500 bytes held, a line of 28 characters makes 530: 512 go out and 18 wait.
  while (c.buffer.size() >= kOutputBuffer) {
    WriteOut(c, std::string_view(c.buffer).substr(0, kOutputBuffer), where);
    c.buffer.erase(0, kOutputBuffer);
  }
}

void CloseFile(int32_t channel, CallSite where) {
  if (channel < 1 || channel > kChannels || !channels[static_cast<size_t>(channel)].open) {
    return;
  }
  Channel& c = channels[static_cast<size_t>(channel)];
  // The slot is freed and the descriptor given an owner before the last write, so that a full disk
  // still leaves the channel closed.
  Channel closing = std::move(c);
  c = Channel{};
  UniqueFd closer(closing.fd);
  if (closing.output) {
    WriteOut(closing, closing.buffer, where);
  }
}

void CloseAllFiles() {
  for (int32_t channel = 1; channel <= kChannels; ++channel) {
    try {
      CloseFile(channel);
    } catch (const RunFailure&) {
      // The run is ending already; the file stays as far as it was written.
    }
  }
}

void DeleteFiles(std::string_view pattern, CallSite where) {
  PlatformPath path = PlatformName(pattern, where);
  std::vector<std::string> found = Matches(path);
  if (found.empty()) {
    Fail("File not found", where);
  }
  // Stops at the first refusal with the earlier names already gone: of A, B and C with B
  // read-only, A is deleted and B and C stay.
  for (const std::string& name : found) {
    std::string host = JoinPath(path.directory, name);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) {
      Fail("File not found", where);
    }
    if (IsOpenFile(st)) {
      Fail("File already open", where);
    }
    if (IsReadOnly(host, st)) {
      Fail("Path/File access error", where);
    }
    if (unlink(host.c_str()) != 0) {
      Fail(errno == EACCES || errno == EPERM || errno == EROFS ? "Path/File access error"
                                                               : "File not found",
           where);
    }
  }
}

void RenameFile(std::string_view old_name, std::string_view new_name, CallSite where) {
  PlatformPath from = PlatformName(old_name, where);
  PlatformPath to = PlatformName(new_name, where);
  if (from.is_pattern || to.is_pattern) {
    Fail("Bad file name", where);
  }
  std::string from_host = from.HostPath();
  std::string to_host = to.HostPath();
  struct stat st;
  // lstat looks at a link itself, as the rename moves the link and not its target.
  if ((lstat(from_host.c_str(), &st) == 0 && IsOpenFile(st)) ||
      (lstat(to_host.c_str(), &st) == 0 && IsOpenFile(st))) {
    Fail("File already open", where);
  }
  if (!DirectoryExists(from.directory) || !DirectoryExists(to.directory)) {
    Fail("Path not found", where);
  }
  if (lstat(from_host.c_str(), &st) != 0) {
    Fail("File not found", where);
  }
  if (lstat(to_host.c_str(), &st) == 0) {
    Fail("File already exists", where);  // the DOS rename never replaces a file
  }
  // The check above gives the message; RENAME_NOREPLACE also refuses a target that appeared since.
  int result = renameat2(AT_FDCWD, from_host.c_str(), AT_FDCWD, to_host.c_str(), RENAME_NOREPLACE);
  if (result != 0 && errno == EINVAL) {
    result = rename(from_host.c_str(), to_host.c_str());  // a file system without NOREPLACE
  }
  if (result == 0) {
    return;
  }
  switch (errno) {
    case EXDEV:
      Fail("Rename across disks", where);
    case ENOENT:
      Fail("File not found", where);
    case ENOTDIR:
      Fail("Path not found", where);
    case EEXIST:
    case ENOTEMPTY:
    case EISDIR:
    case EACCES:
    case EPERM:
    case EROFS:
      Fail("File already exists", where);
    default:
      Fail("Illegal function call", where);
  }
}

// Answers -1 for a name that does not parse, a pattern, a missing file or anything but an ordinary
// file; 0 is a real, empty file.
int64_t ExistingFileSize(std::string_view name) {
  std::optional<PlatformPath> path = ParsePlatformName(name, nullptr);
  if (!path || path->is_pattern) {
    return -1;
  }
  struct stat st;
  if (stat(path->HostPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  return static_cast<int64_t>(st.st_size);
}

}  // namespace qv
