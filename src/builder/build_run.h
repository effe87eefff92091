#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "builder/archive_source.h"
#include "builder/build_chunk.h"
#include "builder/chunk_commands.h"
#include "builder/final_clean_up.h"

namespace qv {

// Where the chunks go, and whether they are made.
struct ChunkTarget {
  // The name the chunks are named after (ChunkNameFor): the archive's name in the folder they
  // go to; empty: ZipFileName, so they go beside the archive.
  std::string ChunkBase;
  // Plan only: every refusal before the first chunk is said, then, in place of the chunks, a
  // line for each (its name, its entry count, its size in bytes) and one for them all. Nothing
  // is written; kDone, or kStopped when entries would be left out.
  bool dry_run = false;
};

// Orders and screens the entries, plans every chunk, then builds and proves one chunk after
// another and cleans up. Ends the run with a message, before any file is written, when an
// entry is larger than WorkingMax, when more than 26 chunks would be needed, or when a name
// the run works with is not its own; and through RunFailure when a chunk name breaks the
// name rules. At the first chunk that fails its proof the run stops, that chunk removed and
// the archive kept. The archive is deleted, unless KeepWord is exactly "KEEP", only once it
// has been proven unchanged and every one of its entries, byte for byte, in exactly one chunk.
// Lists are 1-based (slot 0 unused), as EntryListsOf makes them: EntryIndices index
// source.directory.entries, and the chunks are built and proven from them; one out of range
// throws RunFailure ("Subscript out of range"). Each chunk's lines go to commands. Returns how
// the run ended: kRefused for a stop before the first chunk, kStopped for one after it.
// target says where the chunks go, and whether they are made at all.
Outcome MakeChunks(std::vector<std::string>& EntryNames, int64_t WorkingMax, int32_t EntryCount,
                   std::vector<int64_t>& EntrySizes, std::vector<size_t>& EntryIndices,
                   std::string_view ZipFileName, std::string_view KeepWord, ArchiveSource& source,
                   ChunkCommands& commands, const ChunkTarget& target = {});

}  // namespace qv
