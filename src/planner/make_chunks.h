#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Bytes reserved for each entry's headers, and once more for each chunk's end.
inline constexpr int32_t EntryOverhead = 288;

// The most chunks that can be named: A to Z.
inline constexpr int32_t kMostChunks = 26;

// Lists are 1-based: slot 0 of EntryNames, EntrySizes and ChunkMark is never used.

// Orders the entries largest first, each name with its size, by Shell's sort and a reversal,
// and adds EntryOverhead to every size. Returns ChunkMark with every entry free (-1).
std::vector<int32_t> OrderEntries(std::vector<std::string>& EntryNames, int32_t EntryCount,
                                  std::vector<int32_t>& EntrySizes);

// One filling pass: adds 1 to ChunkNumber, takes largest first every free entry that still
// fits under WorkingMax - EntryOverhead (its mark becomes its position) and returns
// EntryTaken: whether any entry was taken.
bool FillChunk(std::vector<int32_t>& ChunkMark, const std::vector<int32_t>& EntrySizes,
               int32_t EntryCount, int32_t WorkingMax, int32_t& ChunkNumber);

// The whole plan of ordered entries: each chunk's entry positions in order, and the
// positions that fit no chunk.
struct ChunkPlan {
  std::vector<std::vector<int32_t>> chunks;
  std::vector<int32_t> left_free;
};
ChunkPlan PlanChunks(const std::vector<int32_t>& EntrySizes, int32_t EntryCount,
                     int32_t WorkingMax);

// Orders and screens the entries, then fills and builds one chunk after another and cleans
// up. Ends the run with a message when an entry is larger than WorkingMax, when more than 26
// chunks would be needed, or (through RunFailure) when a chunk name breaks the name rules;
// all of these before any file is written. directory_problem is what the directory check
// found (empty: none); the archive is then kept.
void MakeChunks(std::vector<std::string>& EntryNames, int32_t WorkingMax, int32_t EntryCount,
                std::vector<int32_t>& EntrySizes, std::string_view ZipFileName,
                std::string_view KeepWord, const std::string& directory_problem);

}  // namespace qv
