#pragma once

#include <cstdint>
#include <optional>

#include "dos/drive.h"

namespace qv {

// How each chunk is made, which decides what the run writes where.
enum class ChunkPath {
  kWrittenOnce,  // inside the program: the chunk alone, written in the current folder
  kWholeCopies,  // through COMSPEC: a whole copy of the archive in the current folder first
};

// A file system without room enough for the split: what it needs there, and has.
struct SpaceShortfall {
  int64_t needed = 0;
  int64_t free = -1;
};

// Weighs the split against the file systems it writes to: the chunks' folder takes about the
// archive's size in chunks; the current folder, where each chunk is made before it moves to
// its folder, one whole copy of the archive (kWholeCopies) or one chunk of at most
// requested_size (kWrittenOnce). On one file system the needs add up, but a chunk written
// once there only changes its name. Returns the first file system (the chunks' first) whose
// free space is below its need or unknown (-1); nullopt when both have room.
std::optional<SpaceShortfall> FindSpaceShortfall(const FolderSpace& chunks,
                                                 const FolderSpace& current, int64_t archive_size,
                                                 int64_t requested_size, ChunkPath path);

// Shows the free-space warning: needed bytes estimated, free_space there. Returns true when
// the user answers Y (either case); any other key, or the end of redirected input, gives false
// and the run ends.
bool ShowSpaceWarning(int64_t needed, int64_t free_space);

}  // namespace qv
