#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// The archive's entries by their names, for lookups by name: every chunk's proof looks up each
// of its entries. Holds directory indices only, so it is used with the directory it was made
// for. The run refuses archives with two entries of one name.
class EntryIndex {
 public:
  EntryIndex() = default;
  explicit EntryIndex(const ArchiveDirectory& directory);

  // The first entry (in directory order) of this name; nullopt when there is none.
  std::optional<size_t> Find(const ArchiveDirectory& directory, std::string_view name) const;
  // The first entry (in directory order) whose name an entry before it has; nullopt when the
  // names are all different.
  std::optional<size_t> FirstRepeated(const ArchiveDirectory& directory) const;

 private:
  // Open addressing by the names' hash, a lookup a probe or two where a search through the
  // names in order took a cache miss at each of its steps: a slot holds a directory index plus
  // one, 0 when free. Filled in directory order, so the first entry of a name is met first.
  std::vector<uint32_t> slots_;
  std::optional<size_t> first_repeated_;
};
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
