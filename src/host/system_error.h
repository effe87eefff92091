#pragma once

#include <cstring>

#include "base/result.h"
#include "base/write_all.h"

namespace qv {

// The Error of a refused system call, from its error number: "Disk full" (of the kind
// kDiskFull) for lack of room, else the system's own text.
inline Error SystemError(int error) {
  if (NoRoomError(error)) {
    return DiskFull();
  }
  return Error{std::strerror(error)};
}

}  // namespace qv
