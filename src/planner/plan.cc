#include "planner/plan.h"

#include <algorithm>
#include <utility>

namespace qv {
namespace {

size_t At(int32_t position) { return static_cast<size_t>(position); }

void ShellSort(std::vector<std::string>& EntryNames, int32_t EntryCount,
               std::vector<int64_t>& EntrySizes, std::vector<size_t>& EntryIndices) {
  // Followed step by step: the order it leaves equal sizes in decides the chunks. The names
  // and indices travel as positions and are put in place once at the end.
  std::vector<int32_t> origin(At(EntryCount) + 1);
  for (int32_t i = 0; i <= EntryCount; ++i) {
    origin[At(i)] = i;
  }
  for (int32_t gap = EntryCount / 2; gap > 0; gap /= 2) {
    for (int32_t k = gap + 1; k <= EntryCount; ++k) {
      int32_t j = k - gap;
      while (j > 0) {
        if (EntrySizes[At(j)] > EntrySizes[At(j + gap)]) {
          std::swap(EntrySizes[At(j)], EntrySizes[At(j + gap)]);
          std::swap(origin[At(j)], origin[At(j + gap)]);
          j -= gap;
        } else {
          j = 0;
        }
      }
    }
  }
  std::vector<std::string> sorted(At(EntryCount) + 1);
  std::vector<size_t> sorted_indices(At(EntryCount) + 1, 0);
  for (int32_t i = 1; i <= EntryCount; ++i) {
    sorted[At(i)] = std::move(EntryNames[At(origin[At(i)])]);
    sorted_indices[At(i)] = EntryIndices[At(origin[At(i)])];
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    EntryNames[At(i)] = std::move(sorted[At(i)]);
    EntryIndices[At(i)] = sorted_indices[At(i)];
  }
}

}  // namespace

std::vector<int32_t> OrderEntries(std::vector<std::string>& EntryNames, int32_t EntryCount,
                                  std::vector<int64_t>& EntrySizes,
                                  std::vector<size_t>& EntryIndices) {
  ShellSort(EntryNames, EntryCount, EntrySizes, EntryIndices);
  std::vector<int64_t> size_work(At(EntryCount) + 1, 0);
  std::vector<std::string> name_work(At(EntryCount) + 1);
  int32_t j = 0;
  for (int32_t i = EntryCount; i >= 1; --i) {
    ++j;
    size_work[At(j)] = EntrySizes[At(i)] + EntryOverhead;
    name_work[At(j)] = EntryNames[At(i)];
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    std::swap(size_work[At(i)], EntrySizes[At(i)]);
    std::swap(EntryNames[At(i)], name_work[At(i)]);
  }
  std::reverse(EntryIndices.begin() + 1, EntryIndices.begin() + 1 + EntryCount);
  // The size work list, all free, is the ChunkMark; marks are positions and stay 32 bits.
  std::vector<int32_t> ChunkMark{0};  // slot 0 is never used
  ChunkMark.resize(At(EntryCount) + 1, kMarkFree);
  return ChunkMark;
}

int32_t OversizeEntry(const std::vector<int64_t>& EntrySizes, int32_t EntryCount,
                      int64_t WorkingMax) {
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // Compared less the overhead: WorkingMax + 288 may be past the largest value.
    if (EntrySizes[At(i)] - EntryOverhead > WorkingMax) {
      return i;
    }
  }
  return 0;
}

int64_t ChunkLimitFor(int64_t WorkingMax, int64_t end_reserve) {
  return WorkingMax - std::max<int64_t>(EntryOverhead, end_reserve);
}

bool FillChunk(std::vector<int32_t>& ChunkMark, const std::vector<int64_t>& EntrySizes,
               int32_t EntryCount, int64_t ChunkLimit, int32_t& ChunkNumber) {
  ++ChunkNumber;
  int64_t ChunkFill = 0;
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // Compared as room left, which cannot overflow as a sum near the largest size could.
    if (ChunkMark[At(i)] == kMarkFree && EntrySizes[At(i)] <= ChunkLimit - ChunkFill) {
      ChunkFill += EntrySizes[At(i)];
      ChunkMark[At(i)] = i;
    }
  }
  bool EntryTaken = false;
  for (int32_t i = 1; i <= EntryCount; ++i) {
    if (ChunkMark[At(i)] > 0) {
      EntryTaken = true;
    }
  }
  return EntryTaken;
}

ChunkPlan PlanChunks(const std::vector<int64_t>& EntrySizes, int32_t EntryCount,
                     int64_t ChunkLimit) {
  ChunkPlan plan;
  std::vector<int32_t> marks(At(EntryCount) + 1, kMarkFree);
  int32_t ChunkNumber = 0;
  while (FillChunk(marks, EntrySizes, EntryCount, ChunkLimit, ChunkNumber)) {
    std::vector<int32_t>& chunk = plan.chunks.emplace_back();
    for (int32_t i = 1; i <= EntryCount; ++i) {
      if (marks[At(i)] > 0) {
        chunk.push_back(i);
        marks[At(i)] = kMarkWritten;
      }
    }
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    if (marks[At(i)] == kMarkFree) {
      plan.left_free.push_back(i);
    }
  }
  return plan;
}

int32_t ChunksNeeded(const std::vector<int64_t>& EntrySizes, int32_t EntryCount, int64_t ChunkLimit,
                     int32_t most) {
  for (int32_t i = 1; i <= EntryCount; ++i) {
    if (EntrySizes[At(i)] > ChunkLimit) {
      return most + 1;
    }
  }
  // Every entry fits an empty chunk, so the passes end only when every entry is taken.
  std::vector<int32_t> marks(At(EntryCount) + 1, kMarkFree);
  int32_t ChunkNumber = 0;
  int32_t chunks = 0;
  while (chunks <= most && FillChunk(marks, EntrySizes, EntryCount, ChunkLimit, ChunkNumber)) {
    ++chunks;
    for (int32_t& mark : marks) {
      if (mark > 0) {
        mark = kMarkWritten;
      }
    }
  }
  return chunks;
}

}  // namespace qv
