#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "host/file_view.h"
#include "host/folder.h"
#include "host/interrupt_cleanup.h"
#include "host/private_names.h"
#include "host/unique_fd.h"

namespace qv {

// What a file is on its disk: enough to tell whether a name still names the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // last modification, nanoseconds since the epoch
  int64_t changed_ns = 0;   // last change of the file or of what is recorded of it
  uint64_t links = 0;
  uint32_t mode = 0;   // permission bits only
  uint32_t owner = 0;  // the user that owns it
  bool regular = false;
  bool directory = false;

  // The same file, whatever names lead to it.
  bool SameFileAs(const FileIdentity& other) const {
    return device == other.device && inode == other.inode;
  }
  // Same file with the same size and modification time.
  bool SameContentsAs(const FileIdentity& other) const {
    return SameFileAs(other) && size == other.size && modified_ns == other.modified_ns;
  }
  // The same, and nothing of it changed since: its change time moves with every write, cut,
  // rename, link and change of times or permissions.
  bool UnchangedSince(const FileIdentity& other) const {
    return SameContentsAs(other) && changed_ns == other.changed_ns;
  }
};

// What a path that is a symbolic link names: kFollow what it leads to; kNoFollow the link itself
// (refused where a file is opened).
enum class LinkRule { kFollow, kNoFollow };

// How OpenWorkFile treats a work file of the run that is there already.
enum class WorkFileUse {
  kReplace,  // given mode and emptied
  kWrite,    // emptied; mode applies only to a new file
  kAppend,   // kept as it is, written at its end
  // Its blocks let go of, so that it takes no room, as an emptied one, but its length kept, and
  // written from its start; the writer cuts it at its write position once it is done. Emptying a
  // file with bytes and writing it again makes ext4, xfs and btrfs write it to the disk at its
  // close, and its removal then waits for that. Where blocks cannot be let go of, it is emptied.
  kOverwrite,
};

// An open file of the host, reached by its HostName, read at absolute 0-based offsets and
// written from its start onwards; move-only, closed when it goes. Errors come back as
// Error messages: "Disk full" (of the kind kDiskFull) for lack of space, else the system's own
// text.
class HostFile {
 public:
  HostFile() = default;
  ~HostFile();
  HostFile(HostFile&& other) noexcept;
  HostFile& operator=(HostFile&& other) noexcept;
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;

  // An existing ordinary file, for reading; with kNoFollow a symbolic link is refused. Never
  // blocks: a pipe or a device is refused before anything is read from it.
  static Result<HostFile> OpenForReading(const HostName& path, LinkRule links);
  // A file that must not exist yet, made with the given permission bits; never follows a link.
  static Result<HostFile> CreateNew(const HostName& path, uint32_t mode);
  // A new file beside others: the template's trailing XXXXXX become a name nobody has, and
  // the template is updated to it. Made with the given permission bits, and marked as this
  // process's temporary that is to take the name becomes (a leaf name), where the file system
  // keeps marks. While the HostFile lives, a signal that ends the run removes it (see
  // InterruptCleanUp).
  static Result<HostFile> CreateTemporary(std::string& path_template, uint32_t mode,
                                          std::string_view becomes);
  // A work file the run makes and holds: created afresh, never over a file that stands at the
  // name, with mode (less the umask), and marked as this process's work file of that name where
  // the file system keeps marks. While it is held, OpenWorkFile takes it, here and in the
  // helper programs the run starts (see AcceptTheRunsWorkFiles). A refusal's kind is
  // OpenWorkFile's; a file in the way is of kind kOther.
  static Result<HostFile> CreateWorkFile(const HostName& path, uint32_t mode);
  // A work file of the run, opened for writing: the one way every unit of the run opens one, at
  // every chunk. Created afresh with mode (less the umask) where nothing stands at the name; a
  // file that stands there is taken only when it is one the run made and holds
  // (CreateWorkFile), never a file of anyone else, and then treated as use says. Open for
  // reading too, so that what is written to it can be read back. Never blocks; writes block as
  // usual. A refused open's kind says how: kNoDirectory, kTooManyFiles, kReadOnlyMedia, else
  // kOther (another file at the name, a link, a pipe, a device or a directory among them).
  static Result<HostFile> OpenWorkFile(const HostName& path, uint32_t mode,
                                       WorkFileUse use = WorkFileUse::kReplace);
  // The descriptor, now the caller's: the HostFile is closed without closing it.
  UniqueFd Release() &&;

  // An existing ordinary file with one name, for reading and writing in place; never a link.
  static Result<HostFile> OpenForUpdate(const HostName& path);
  // A directory, opened to lock it or to make its entries durable.
  static Result<HostFile> OpenDirectory(const HostName& path);

  bool is_open() const { return fd_ >= 0; }
  // A second handle on the same open file, which stays open when this one is closed.
  Result<HostFile> Duplicate() const;
  // An exclusive lock, held until the file is closed: false when another process holds one.
  Result<bool> TryLock();
  Result<FileIdentity> Identity() const;

  // Exactly size bytes from offset into out; an end of file before them is an error. Small
  // reads near each other are served from one larger read.
  Result<Done> ReadAt(int64_t offset, size_t size, std::string& out) const;
  // The same, in reads of exactly that range: for a caller that knows what it needs, where a
  // read ahead would only bring bytes nobody asked for. Leaves the read ahead as it is.
  Result<Done> ReadExactlyAt(int64_t offset, size_t size, std::string& out) const;
  // The same into out's bytes, all of them: for a caller that fills a buffer of its own.
  Result<Done> ReadExactlyInto(int64_t offset, std::span<char> out) const;
  // Appends bytes at the write position.
  Result<Done> Write(std::string_view bytes);
  // Writes bytes at offset, leaving the write position as it is.
  Result<Done> WriteAt(int64_t offset, std::string_view bytes);
  // Cuts the file to size bytes.
  Result<Done> Truncate(int64_t size);
  // Whether any of the file's blocks are shared with another file (a clone): writing them in
  // place would copy them first.
  Result<bool> SharesExtents() const;
  // Appends length bytes of from, starting at offset there: in the kernel where it can (a
  // file system with shared extents then shares them), else through a buffer.
  Result<Done> CopyFrom(const HostFile& from, int64_t offset, int64_t length);
  // Reserves size bytes on the disk ahead of writing; a file system without it is not an error.
  Result<Done> Reserve(int64_t size);
  Result<Done> SetMode(uint32_t mode);
  Result<Done> Sync();
  // Starts writing the file's data to the disk without waiting, so that a later Sync finds
  // little left to do; a file system that cannot is not an error.
  void StartWriteback();
  // Closes now, so that a late write error is seen.
  Result<Done> Close();

 private:
  friend class FileView;
  friend struct MarkAccess;  // the run's marks are set through the descriptor
  explicit HostFile(int fd) : fd_(fd) {}
  int fd_ = -1;
  bool own_ = false;  // a work file of the run, registered while held
  int64_t written_ = 0;
  InterruptCleanUp temporary_;         // a temporary file's removal should a signal end the run
  mutable std::string window_;         // bytes read ahead for small reads
  mutable int64_t window_at_ = -1;     // their file offset; -1: none
  mutable size_t window_size_ = 4096;  // the size of the next read ahead
  mutable int window_hits_ = 0;        // records the present window served
  mutable int64_t last_read_at_ = -1;  // the last small read's offset and end
  mutable int64_t last_read_end_ = -1;
};

// The identity of whatever a host name names; with kNoFollow a link is described, not its
// target. Error when nothing is there.
Result<FileIdentity> IdentityOf(const HostName& path, LinkRule links);
// Whether two host names lead to the same file, links followed; false when either leads
// nowhere.
bool SameFile(const HostName& a, const HostName& b);

// Removes a name (a link, never its target); false when it could not be removed.
bool RemoveName(const HostName& path);

// In a helper program the run started: the work files the run holds (CreateWorkFile), as it
// passes them on in the environment, may be written as the run's own (OpenWorkFile).
void AcceptTheRunsWorkFiles();

// How many descriptors this process may have open at once: its soft limit, or the largest
// int64_t when it has none.
int64_t OpenFileLimit();

// Whether this process may create files in a host folder, asked without creating any; Error
// gives the system's reason in lower case ("read-only file system", "permission denied").
Result<Done> MayCreateIn(const HostName& host_folder);

// Whether the file belongs to the user this program runs as.
bool OwnedByThisUser(const FileIdentity& identity);

// Whether the file at a host name is read-only for this program: its owner may not write it,
// whoever runs the program, or this process may not. mode: the file's mode bits.
bool IsReadOnly(const HostName& path, uint32_t mode);

}  // namespace qv
