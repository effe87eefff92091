#pragma once

#include <sys/types.h>
#include <zip.h>

#include <string>

namespace qv {

// A libzip source over an archive file that reads and writes in large pieces: libzip's own
// file source asks the system for every 8 KiB read and 4 KiB write, which costs more than the
// copying itself. Writing goes to a temporary file beside the archive, made with the given
// mode and renamed over the archive when libzip commits; a rollback removes it. Returns
// nullptr with *error set when the source cannot be made.
zip_source_t* OpenLargeIoSource(const std::string& path, mode_t mode, zip_error_t* error);

}  // namespace qv
