#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// Bytes reserved for each entry's headers, and once more for each chunk's end.
inline constexpr int32_t EntryOverhead = 288;

// Bytes of the requested size that are never planned: WorkingMax is the requested size less
// this margin.
inline constexpr int32_t kSizeMargin = 200;

// The most chunks that can be named: A to Z.
inline constexpr int32_t kMostChunks = 26;

// ChunkMark values besides a taken entry's own position (always greater than 0).
inline constexpr int32_t kMarkFree = -1;     // in no chunk yet
inline constexpr int32_t kMarkWritten = -2;  // in an earlier chunk

// Lists are 1-based: slot 0 of EntryNames, EntrySizes, EntryIndices and ChunkMark is never
// used. EntryIndices holds each entry's index (0-based) in the archive's directory, which is
// what the chunks are built and proven from; the names only go to the screen and the list file.

// Orders the entries largest first, each name and index with its size, by Shell's sort and a
// reversal, and adds EntryOverhead to every size. Returns ChunkMark with every entry free.
std::vector<int32_t> OrderEntries(std::vector<std::string>& EntryNames, int32_t EntryCount,
                                  std::vector<int64_t>& EntrySizes,
                                  std::vector<size_t>& EntryIndices);

// The position of the entry the size screening reports: the first whose size less
// EntryOverhead is greater than WorkingMax; 0 when every entry passes. Expects ordered lists.
int32_t OversizeEntry(const std::vector<int64_t>& EntrySizes, int32_t EntryCount,
                      int64_t WorkingMax);

// The bound a chunk's entries fill to: WorkingMax less what each chunk's end needs, which is
// at least EntryOverhead.
int64_t ChunkLimitFor(int64_t WorkingMax, int64_t end_reserve = EntryOverhead);

// One filling pass: adds 1 to ChunkNumber, takes largest first every free entry that still
// fits under ChunkLimit (its mark becomes its position) and returns EntryTaken: whether any
// entry was taken.
bool FillChunk(std::vector<int32_t>& ChunkMark, const std::vector<int64_t>& EntrySizes,
               int32_t EntryCount, int64_t ChunkLimit, int32_t& ChunkNumber);

// The whole plan of ordered entries: the filling passes run to their end, each chunk's entry
// positions in order, and the positions that fit no chunk.
struct ChunkPlan {
  std::vector<std::vector<int32_t>> chunks;
  std::vector<int32_t> left_free;
};
ChunkPlan PlanChunks(const std::vector<int64_t>& EntrySizes, int32_t EntryCount,
                     int64_t ChunkLimit);

// How many chunks the filling passes make, counted only up to most + 1; most + 1 too when an
// entry fits no chunk.
int32_t ChunksNeeded(const std::vector<int64_t>& EntrySizes, int32_t EntryCount, int64_t ChunkLimit,
                     int32_t most);

}  // namespace qv
