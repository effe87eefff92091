#pragma once

#include <string_view>

namespace qv {

// How writing every byte ended.
enum class WriteOutcome {
  kWritten,
  kNoSpace,  // the disk or the file size limit is full
  kFailed,   // any other error (a closed pipe, a terminal that hung up, an I/O error)
};

// Writes all of bytes to an open descriptor, going on after interrupted and partial writes,
// and waiting where the descriptor was left non-blocking.
WriteOutcome WriteAll(int fd, std::string_view bytes);

}  // namespace qv
