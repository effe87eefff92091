#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "builder/archive_source.h"
#include "host/host_file.h"
#include "host/names.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// Proves that the file named chunk holds exactly the planned entries, byte for byte those of
// the archive, and has no more than requested_size bytes.
Result<Done> ProveChunkFile(const HostName& chunk, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size);

// The same proof of a chunk already open for reading. With read_back, from the writing of this
// very file, the entries that lie where they were read back and compared are not read again.
Result<Done> ProveOpenChunk(const HostFile& file, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size,
                            const ReadBackProof* read_back);

}  // namespace qv
