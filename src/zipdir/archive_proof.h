#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// The archive's entries by name, hashed: every chunk's proof looks up each of its entries. The
// run refuses archives with two entries of one name.
using EntryIndex = std::unordered_map<std::string, size_t>;
EntryIndex IndexEntries(const ArchiveDirectory& directory);

// Proves that chunk holds only entries of the archive, each byte for byte as the archive holds
// it: the central record apart from its local offset, the local header, the data and the data
// descriptor. Reads both files and decompresses nothing. Returns the archive indices of the
// chunk's entries in the chunk's directory order; Error says what differs, naming the entry.
// With read_back, from the writing of this very chunk, the bytes of an entry that lies where
// they were read back and compared are not read again: what that comparison showed stands.
Result<std::vector<size_t>> ProveChunk(const HostFile& archive, const ArchiveDirectory& directory,
                                       const EntryIndex& index, const HostFile& chunk,
                                       const ReadBackProof* read_back = nullptr);

}  // namespace qv
