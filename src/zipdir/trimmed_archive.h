#pragma once

#include <csignal>
#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "host/host_file.h"
#include "zipdir/archive_directory.h"

namespace qv {

// What writing a chunk showed of its entries' bytes, read back from the chunk file in the same
// pass and compared with the archive's: where each entry compared lies in the chunk.
struct ReadBackProof {
  std::unordered_map<size_t, int64_t> compared;  // archive directory index -> chunk offset
  std::unordered_set<size_t> different;          // compared, and not read back as written
  // The local headers as they were read back, by chunk offset, for the proof to parse.
  HeldHeaders headers;
};

// The buffer a chunk read back as it is written goes through, unless its writer says otherwise:
// small enough that the buffer and what is read back stay in the processor's cache between the
// write, the read back and the comparison (1 MiB pieces took twice the time).
inline constexpr size_t kReadBackBuffer = size_t{128} << 10;

// Writes into out, from its start, the archive that deleting every other entry from source
// leaves: the kept entries (directory indices, ascending) in directory order, each local
// header, data and data descriptor copied raw; their central records as CentralRecordAt gives
// them; the end record as stored with new counts, size and offset, and the archive's comment.
// A ZIP64 end record and locator (the archive's, else new ones) come before it exactly when
// NeedsZip64End says so; the end record's fields then hold the marker where the archive's do
// or where the value needs it (without one, its disk numbers are 0). With nothing kept, a bare
// end record and the comment. A non-zero *stop (set by a signal handler) ends the writing with
// "Operation cancelled". With read_back, the entries go through a buffer of buffer_size bytes
// (at least 1), and each piece written is read back from out (open for reading too) and
// compared with the archive's in the same pass; read_back then says what that showed
// (nothing, when out cannot be read back).
Result<Done> WriteTrimmedArchive(const HostFile& source, const ArchiveDirectory& directory,
                                 std::span<const size_t> kept, HostFile& out,
                                 const volatile std::sig_atomic_t* stop = nullptr,
                                 ReadBackProof* read_back = nullptr,
                                 size_t buffer_size = kReadBackBuffer);

// The same archive made from file itself, moving each kept entry down to its place and cutting
// what is left, so nothing is written twice. Needs the kept entries to lie in the file in
// directory order (Error otherwise, the file then untouched). Any other failure leaves the file
// damaged: only for a throwaway copy.
Result<Done> TrimInPlace(HostFile& file, const ArchiveDirectory& directory,
                         std::span<const size_t> kept,
                         const volatile std::sig_atomic_t* stop = nullptr);

// The size WriteTrimmedArchive gives for these kept entries; -1 when it would fail.
int64_t TrimmedArchiveSize(const ArchiveDirectory& directory, std::span<const size_t> kept);

// Whether an archive's end needs the ZIP64 end record: an entry count, directory size or
// directory offset its end record cannot hold (the field's marker value included).
bool NeedsZip64End(uint64_t count, uint64_t directory_size, uint64_t directory_offset);

// The central record of directory's entry with its local header at offset in a chunk: the
// record as stored with only the offset changed, in the fixed field or in the ZIP64 extra
// where the record keeps it there. An offset the fixed field cannot hold that the record has no
// ZIP64 field for gets one, placed as readers look for it: after the sizes the ZIP64 extra holds,
// or in a ZIP64 extra of its own at the end of the extra field; the fixed field then holds the
// marker. Error when the extra field has no room left for it.
Result<std::string> CentralRecordAt(const ArchiveDirectory& directory, const ZipEntry& entry,
                                    uint64_t offset);

}  // namespace qv
