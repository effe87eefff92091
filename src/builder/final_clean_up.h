#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/outcome.h"
#include "builder/archive_source.h"
#include "builder/build_chunk.h"

namespace qv {

// A chunk that was built and the entries (archive directory indices) planned for it.
struct BuiltChunk {
  BuiltChunk(std::string chunk_name, std::vector<size_t> chunk_entries,
             ProvenChunk chunk_proven = {})
      : name(std::move(chunk_name)),
        entries(std::move(chunk_entries)),
        proven(std::move(chunk_proven)) {}

  std::string name;  // the chunk's file name
  std::vector<size_t> entries;
  ProvenChunk proven;  // the file its proof read, still open; none: read back whole again
};

// Closes the archive and, unless KeepWord is exactly "KEEP", deletes it once it is proven:
// the same file as when the run began, its directory unchanged, and every entry in exactly
// one of the chunks, byte for byte. Otherwise says why the archive is kept; a chunk that fails
// is removed. With entries_left_out the archive is always kept and the split is incomplete:
// kStopped, as for a failed proof; kDone only for a whole split.
Outcome FinalCleanUp(std::string_view ZipFileName, std::string_view KeepWord,
                     const std::vector<BuiltChunk>& chunks, bool entries_left_out,
                     int64_t requested_size, const ArchiveSource& source);

// Says that the archive is kept, and why: "ZIP is kept: why."
void SayKept(std::string_view ZipFileName, const std::string& why);

}  // namespace qv
