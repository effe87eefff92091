#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// Whether a system error number says there is no room: the disk, the quota or the largest
// file size is full.
bool NoRoomError(int error);

// How writing every byte ended.
enum class WriteOutcome {
  kWritten,
  kNoSpace,  // the disk or the file size limit is full
  kFailed,   // any other error (a closed pipe, a terminal that hung up, an I/O error)
};

// Writes all of bytes to an open descriptor, going on after interrupted and partial writes,
// and waiting where the descriptor was left non-blocking.
WriteOutcome WriteAll(int fd, std::string_view bytes);

// How copying a whole file ended.
enum class CopyOutcome {
  kCopied,
  kNoSpace,     // the disk or the file size limit is full
  kReadFailed,  // the source could not be read
  kWriteFailed,
};

// Copies all of in, from its position to its end, to out at its position: a clone of the
// source's blocks where the file system shares them, else in the kernel, else through a
// buffer; room for size bytes is taken first (0: none asked).
CopyOutcome CopyAll(int in, int out, int64_t size);

}  // namespace qv
