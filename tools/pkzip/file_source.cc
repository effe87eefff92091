/*
 * Feeds libzip from an archive file and takes back its rewritten form, turning many small requests
 * into system calls of about 1 MiB. libzip drives everything through Callback, which hands each
 * command to a LargeIoSource holding separate read and write positions, buffers and descriptors.
 * Reads come from the archive itself while writes collect in a temporary file, so both can be
 * under way at once. A write has to begin before data arrives, and ends in a commit that renames
 * the temporary file over the archive, or in a rollback that deletes it.
 */
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace qv {
namespace {

constexpr size_t kPiece = size_t{1} << 20;

struct LargeIoSource {
  std::string path;
  mode_t mode = 0644;
  zip_error_t error{};
  // Taken once by stat when the source is made; reads stop at this offset, and seeks and
  // ZIP_SOURCE_STAT use it too.
  int64_t size = 0;
  time_t mtime = 0;

  int read_fd = -1;
  int64_t read_pos = 0;
  std::vector<uint8_t> read_buffer;
  int64_t buffer_start = 0;  // file offset of read_buffer[0]

  std::string temp_path;
  int write_fd = -1;
  std::vector<uint8_t> write_buffer;
  int64_t buffer_offset = 0;  // file offset where write_buffer goes
  int64_t write_pos = 0;

  // Keeps the error for a later ZIP_SOURCE_ERROR and returns -1, so a caller can fail in one
  // statement.
  zip_int64_t Fail(int zip_code, int system_error) {
    zip_error_set(&error, zip_code, system_error);
    return -1;
  }

  // Writes the whole buffer at buffer_offset, resuming after short writes. On failure it returns
  // false with the cause in errno, and buffer and offset stay as they were.
  bool Flush() {
    size_t done = 0;
    while (done < write_buffer.size()) {
      ssize_t n = pwrite(write_fd, write_buffer.data() + done, write_buffer.size() - done,
                         buffer_offset + static_cast<int64_t>(done));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        if (n == 0) {
          // A zero return sets no errno, yet callers report errno, so a cause is supplied here.
          errno = ENOSPC;
        }
        return false;
      }
      done += static_cast<size_t>(n);
    }
    // Moving the offset as the buffer empties keeps their sum unchanged, so Write still sees the
    // next sequential write as contiguous.
    buffer_offset += static_cast<int64_t>(write_buffer.size());
    write_buffer.clear();
    return true;
  }

  // Can be called in any state: the descriptor and the name are each checked and then reset, so a
  // second call does nothing.
  void DropTemp() {
    if (write_fd >= 0) {
      close(write_fd);
      write_fd = -1;
    }
    if (!temp_path.empty()) {
      unlink(temp_path.c_str());
      temp_path.clear();
    }
    write_buffer.clear();
  }

  // Copies from the buffered piece and refills it when read_pos lies outside. With bytes 0 to
  // 1048575 buffered, a 20-byte read at 1048570 copies 6 bytes, refills from 1048576 and copies
  // the other 14.
  zip_int64_t Read(void* data, zip_uint64_t length) {
    auto* out = static_cast<uint8_t*>(data);
    zip_uint64_t done = 0;
    while (done < length && read_pos < size) {
      int64_t buffered_end = buffer_start + static_cast<int64_t>(read_buffer.size());
      if (read_pos < buffer_start || read_pos >= buffered_end) {
        read_buffer.resize(kPiece);
        ssize_t n = pread(read_fd, read_buffer.data(), kPiece, read_pos);
        if (n < 0 && errno == EINTR) {
          continue;
        }
        if (n < 0) {
          return Fail(ZIP_ER_READ, errno);
        }
        read_buffer.resize(static_cast<size_t>(n));
        buffer_start = read_pos;
        // The file ended before the recorded size; the caller gets the shorter count instead of an
        // endless loop.
        if (n == 0) {
          break;
        }
        continue;
      }
      auto within = static_cast<size_t>(read_pos - buffer_start);
      size_t take = std::min<size_t>(read_buffer.size() - within, length - done);
      std::memcpy(out + done, read_buffer.data() + within, take);
      done += take;
      read_pos += static_cast<int64_t>(take);
    }
    return static_cast<zip_int64_t>(done);
  }

  zip_int64_t Write(const void* data, zip_uint64_t length) {
    int64_t buffered_end = buffer_offset + static_cast<int64_t>(write_buffer.size());
    if (write_pos != buffered_end) {
      // A seek went elsewhere: what is buffered goes out first.
      if (!Flush()) {
        return Fail(ZIP_ER_WRITE, errno);
      }
      // Flush left buffer_offset just past the old bytes. With 100 bytes buffered from 0 and
      // write_pos at 10, it is 100 here and must become 10.
      buffer_offset = write_pos;
    }
    const auto* in = static_cast<const uint8_t*>(data);
    write_buffer.insert(write_buffer.end(), in, in + length);
    write_pos += static_cast<int64_t>(length);
    if (write_buffer.size() >= kPiece && !Flush()) {
      return Fail(ZIP_ER_WRITE, errno);
    }
    return static_cast<zip_int64_t>(length);
  }

  zip_int64_t BeginWrite() {
    temp_path = path + ".XXXXXX";
    // mkostemp replaces the X's in temp_path itself, so the string then holds the real name for
    // the later rename or unlink. Being beside the archive keeps the rename within one directory.
    write_fd = mkostemp(temp_path.data(), O_CLOEXEC);
    if (write_fd < 0) {
      // No file was made, so the name must not remain for DropTemp to unlink.
      temp_path.clear();
      return Fail(ZIP_ER_TMPOPEN, errno);
    }
    // mkostemp creates the file with owner-only access, so the wanted mode is set explicitly,
    // unaffected by the umask.
    if (fchmod(write_fd, mode) != 0) {
      // The close and unlink in DropTemp may overwrite errno, so it is saved first.
      int saved = errno;
      DropTemp();
      return Fail(ZIP_ER_TMPOPEN, saved);
    }
    // Write flushes only after appending, so the buffer can pass kPiece by one write; the slack
    // lets writes of up to 64 KiB fit without reallocation.
    write_buffer.reserve(kPiece + 65536);
    buffer_offset = 0;
    write_pos = 0;
    return 0;
  }

  zip_int64_t CommitWrite() {
    if (!Flush()) {
      int saved = errno;
      DropTemp();
      return Fail(ZIP_ER_WRITE, saved);
    }
    int fd = write_fd;
    // Cleared before closing, so that DropTemp cannot close the same descriptor number again if
    // close fails.
    write_fd = -1;
    if (close(fd) != 0) {
      int saved = errno;
      DropTemp();
      return Fail(ZIP_ER_WRITE, saved);
    }
    if (rename(temp_path.c_str(), path.c_str()) != 0) {
      int saved = errno;
      DropTemp();
      return Fail(ZIP_ER_RENAME, saved);
    }
    // The name no longer belongs to a temporary file; clearing it turns the DropTemp on
    // ZIP_SOURCE_FREE into a no-op.
    temp_path.clear();
    return 0;
  }

  zip_int64_t Command(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        read_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (read_fd < 0) {
          return Fail(ZIP_ER_OPEN, errno);
        }
        read_pos = 0;
        read_buffer.clear();
        buffer_start = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return Read(data, length);
      case ZIP_SOURCE_CLOSE:
        if (read_fd >= 0) {
          close(read_fd);
          read_fd = -1;
        }
        read_buffer.clear();
        read_buffer.shrink_to_fit();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
        if (st == nullptr) {
          return -1;
        }
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(size);
        st->mtime = mtime;
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error, data, length);
      case ZIP_SOURCE_SEEK: {
        zip_int64_t to =
            zip_source_seek_compute_offset(static_cast<zip_uint64_t>(read_pos),
                                           static_cast<zip_uint64_t>(size), data, length, &error);
        if (to < 0) {
          return -1;
        }
        // The buffer is kept, so a seek within the loaded piece costs no new system call.
        read_pos = to;
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return read_pos;
      case ZIP_SOURCE_BEGIN_WRITE:
        return BeginWrite();
      case ZIP_SOURCE_WRITE:
        return Write(data, length);
      case ZIP_SOURCE_SEEK_WRITE: {
        int64_t end =
            std::max(write_pos, buffer_offset + static_cast<int64_t>(write_buffer.size()));
        zip_int64_t to =
            zip_source_seek_compute_offset(static_cast<zip_uint64_t>(write_pos),
                                           static_cast<zip_uint64_t>(end), data, length, &error);
        if (to < 0) {
          return -1;
        }
        // Only the position moves; the next Write notices the gap and flushes.
        write_pos = to;
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return write_pos;
      case ZIP_SOURCE_COMMIT_WRITE:
        return CommitWrite();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        DropTemp();
        return 0;
      case ZIP_SOURCE_REMOVE:
        if (unlink(path.c_str()) != 0) {
          return Fail(ZIP_ER_REMOVE, errno);
        }
        return 0;
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }
};

zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<LargeIoSource*>(state);
  zip_int64_t result = source->Command(data, length, command);
  if (command == ZIP_SOURCE_FREE) {
    // Removes the temporary file if a write was begun but neither committed nor rolled back.
    source->DropTemp();
    if (source->read_fd >= 0) {
      close(source->read_fd);
    }
    zip_error_fini(&source->error);
    std::unique_ptr<LargeIoSource> owned(source);  // libzip is done with it
  }
  return result;
}

}  // namespace

zip_source_t* OpenLargeIoSource(const std::string& path, mode_t mode, zip_error_t* error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    zip_error_set(error, errno == ENOENT ? ZIP_ER_NOENT : ZIP_ER_OPEN, errno);
    return nullptr;
  }
  // The unique_ptr owns the state until libzip accepts it, so a failed creation frees it here.
  auto source = std::make_unique<LargeIoSource>();
  source->path = path;
  source->mode = mode;
  source->size = st.st_size;
  source->mtime = st.st_mtime;
  zip_error_init(&source->error);
  zip_source_t* made = zip_source_function_create(Callback, source.get(), error);
  if (made != nullptr) {
    (void)source.release();  // freed by ZIP_SOURCE_FREE
  }
  return made;
}

}  // namespace qv
