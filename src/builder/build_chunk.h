#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Work files of one chunk, in the current directory.
inline constexpr char kListFile[] = "QVLIST.$$$";
inline constexpr char kTempArchive[] = "QVTEMP.ZIP";
inline constexpr char kNullFile[] = "NULL";
inline constexpr char DeleteCommand[] = "pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null";

// The archive's channel and the one the chunk check reads a chunk on.
inline constexpr int32_t kArchiveChannel = 1;
inline constexpr int32_t kListChannel = 2;
inline constexpr int32_t kCheckChannel = 3;

// The name of chunk ChunkNumber: ZipFileName without ".ZIP", the letter of code 64 +
// ChunkNumber, ".ZIP". A directory in front stays in front.
std::string ChunkNameFor(std::string_view ZipFileName, int32_t ChunkNumber);

// A chunk that was built and the number of names its list file held.
struct BuiltChunk {
  std::string name;
  int32_t listed = 0;
};

// Builds chunk ChunkNumber from the entries whose ChunkMark (slot 0 unused) is greater than 0:
// removes an older file of its name, lists the entries largest first, copies the archive,
// lets the archiver delete every other entry and renames the copy. The marks become -2.
BuiltChunk BuildChunk(int32_t ChunkNumber, std::vector<int32_t>& ChunkMark,
                      const std::vector<std::string>& EntryNames, int32_t EntryCount,
                      std::string_view ZipFileName);

// What the final clean-up weighs before it deletes the archive.
struct CleanUpFacts {
  std::vector<BuiltChunk> chunks;
  int32_t EntryCount = 0;
  int64_t requested_size = 0;     // WorkingMax + 200
  std::string directory_problem;  // empty when the scan read the whole directory
  bool entries_left_out = false;
};

// Closes the archive and deletes it unless KeepWord is exactly "KEEP" — and only when every
// chunk is there, holds exactly the entries listed for it, all of them add up to EntryCount,
// none is larger than the requested size and nothing was left out. Otherwise says why the
// archive is kept.
void FinalCleanUp(std::string_view ZipFileName, std::string_view KeepWord,
                  const CleanUpFacts& facts);

}  // namespace qv
