/*
 * Splits an archive's entries over chunks of bounded size by first fit, largest first. MakeChunks
 * orders the lists in place, rejects an oversize entry and tries the filling out through
 * PlanChunks, on marks of its own, so that the chunk count and names are checked first. It then
 * repeats the same FillChunk passes on ChunkMark and hands each result to BuildChunk. Sizes carry
 * EntryOverhead from OrderEntries onward, so the messages subtract it again.
 */
#include "planner/make_chunks.h"

#include <utility>

#include "builder/build_chunk.h"
#include "platform/console.h"
#include "platform/names.h"

namespace qv {
namespace {

size_t At(int32_t position) { return static_cast<size_t>(position); }

void ShellSort(std::vector<std::string>& EntryNames, int32_t EntryCount,
               std::vector<int32_t>& EntrySizes) {
  // Followed step by step: the order it leaves equal sizes in decides the chunks. The names
  // travel as positions and are put in place once at the end.
  std::vector<int32_t> origin(At(EntryCount) + 1);
  for (int32_t i = 0; i <= EntryCount; ++i) {
    origin[At(i)] = i;
  }
  for (int32_t gap = EntryCount / 2; gap > 0; gap /= 2) {
    for (int32_t k = gap + 1; k <= EntryCount; ++k) {
      int32_t j = k - gap;
      // Carries a smaller size down in steps of gap until the one below is no larger. Equal sizes
      // are not swapped with each other, yet a swap across a gap can carry one past its equals:
      // sizes 5, 3, 5, 1, 5, 2 named a to f end as d, f, b, a, e, c.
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
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // origin[i] is the old position of the entry now at i. Writing straight into EntryNames could
    // overwrite a name that has not been moved yet.
    sorted[At(i)] = std::move(EntryNames[At(origin[At(i)])]);
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    EntryNames[At(i)] = std::move(sorted[At(i)]);
  }
}

void OversizeMessage(std::string_view ZipFileName, const std::string& name, int32_t WorkingMax,
                     int32_t size) {
  WriteText("Inside of ");
  WriteText(ZipFileName);
  WriteText(" there exists a file named ");
  SetTextColor(14, 0);
  WriteText(name);
  SetTextColor(7, 0);
  WriteText(".", true);
  WriteText("In its compressed state (including variable control information), ");
  WriteText(name, true);
  WriteText("is ");
  SetTextColor(29, 0);
  WriteText("LARGER");
  SetTextColor(7, 0);
  WriteText(" than your requested");
  WriteNumber(int64_t{WorkingMax} + 200);
  WriteText("byte maxsize. It is");
  WriteNumber(int64_t{size} - EntryOverhead);
  WriteText("in its raw ", true);
  WriteText("compressed state (plus a variable number of control bytes). Aborting.", true);
}

}  // namespace

std::vector<int32_t> OrderEntries(std::vector<std::string>& EntryNames, int32_t EntryCount,
                                  std::vector<int32_t>& EntrySizes) {
  ShellSort(EntryNames, EntryCount, EntrySizes);
  std::vector<int32_t> size_work(At(EntryCount) + 1, 0);
  std::vector<std::string> name_work(At(EntryCount) + 1);
  int32_t j = 0;
  for (int32_t i = EntryCount; i >= 1; --i) {
    ++j;
    size_work[At(j)] = EntrySizes[At(i)] + EntryOverhead;
    name_work[At(j)] = EntryNames[At(i)];
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    std::swap(size_work[At(i)], EntrySizes[At(i)]);
    // After the swap this slot holds an old size nobody needs, so the list is reused for the
    // marks. Slot 0 keeps its 0, neither free nor taken.
    size_work[At(i)] = -1;
    std::swap(EntryNames[At(i)], name_work[At(i)]);
  }
  return size_work;  // all -1: the ChunkMark
}

bool FillChunk(std::vector<int32_t>& ChunkMark, const std::vector<int32_t>& EntrySizes,
               int32_t EntryCount, int32_t WorkingMax, int32_t& ChunkNumber) {
  ++ChunkNumber;
  int64_t ChunkLimit = int64_t{WorkingMax} - EntryOverhead;
  int64_t ChunkFill = 0;
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // An entry too large for the room left is passed over and the pass goes on: with a limit of
    // 1512 and 988 taken, sizes 788 and 588 are skipped and 388 still goes in.
    if (ChunkMark[At(i)] == -1 && ChunkFill + EntrySizes[At(i)] <= ChunkLimit) {
      ChunkFill += EntrySizes[At(i)];
      ChunkMark[At(i)] = i;
    }
  }
  // Looks for any positive mark, not just those set above, so a finished chunk's marks must be
  // changed before the next pass or the passes would never end.
  bool EntryTaken = false;
  for (int32_t i = 1; i <= EntryCount; ++i) {
    if (ChunkMark[At(i)] > 0) {
      EntryTaken = true;
    }
  }
  return EntryTaken;
}

ChunkPlan PlanChunks(const std::vector<int32_t>& EntrySizes, int32_t EntryCount,
                     int32_t WorkingMax) {
  ChunkPlan plan;
  std::vector<int32_t> marks(At(EntryCount) + 1, -1);
  int32_t ChunkNumber = 0;
  while (FillChunk(marks, EntrySizes, EntryCount, WorkingMax, ChunkNumber)) {
    std::vector<int32_t>& chunk = plan.chunks.emplace_back();
    for (int32_t i = 1; i <= EntryCount; ++i) {
      if (marks[At(i)] > 0) {
        chunk.push_back(i);
        marks[At(i)] = -2;
      }
    }
  }
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // Still free after a pass that took nothing, so the entry is over the limit even for an empty
    // chunk.
    if (marks[At(i)] == -1) {
      plan.left_free.push_back(i);
    }
  }
  return plan;
}

void MakeChunks(std::vector<std::string>& EntryNames, int32_t WorkingMax, int32_t EntryCount,
                std::vector<int32_t>& EntrySizes, std::string_view ZipFileName,
                std::string_view KeepWord, const std::string& directory_problem) {
  std::vector<int32_t> ChunkMark = OrderEntries(EntryNames, EntryCount, EntrySizes);
  for (int32_t i = 1; i <= EntryCount; ++i) {
    // Sizes include the overhead by now, so this compares the raw size with WorkingMax. FillChunk
    // is stricter: for 11800 it takes raw sizes up to 11224, and those from 11225 to 11800 pass
    // here but are left out.
    if (EntrySizes[At(i)] > int64_t{WorkingMax} + EntryOverhead) {
      OversizeMessage(ZipFileName, EntryNames[At(i)], WorkingMax, EntrySizes[At(i)]);
      return;
    }
  }
  // The plan does not depend on the chunks being built, so it is checked whole before the
  // first file is written: a 27th chunk would have no letter, and a chunk name the name rules
  // refuse would only fail after the commands had run.
  ChunkPlan plan = PlanChunks(EntrySizes, EntryCount, WorkingMax);
  int32_t chunk_count = static_cast<int32_t>(plan.chunks.size());
  if (chunk_count > kMostChunks) {
    WriteText(std::string(ZipFileName) + " would need" + NumberText(chunk_count) +
                  " chunks; only 26 (A to Z) can be named. Aborting.",
              true);
    return;
  }
  for (int32_t n = 1; n <= chunk_count; ++n) {
    // Called for its check alone: a name the rules refuse throws here, and the result is dropped.
    PlatformName(ChunkNameFor(ZipFileName, n));
  }
  for (int32_t position : plan.left_free) {
    WriteText("Left out (fits in no chunk): ");
    SetTextColor(14, 0);
    WriteText(EntryNames[At(position)]);
    SetTextColor(7, 0);
    WriteText(",");
    WriteNumber(int64_t{EntrySizes[At(position)]} - EntryOverhead);
    WriteText("bytes", true);
  }

  CleanUpFacts facts;
  facts.EntryCount = EntryCount;
  facts.requested_size = int64_t{WorkingMax} + 200;
  facts.directory_problem = directory_problem;
  facts.entries_left_out = !plan.left_free.empty();
  int32_t ChunkNumber = 0;
  // Repeats the planned passes from marks that are all free again. Within this loop only
  // BuildChunk can change the positive marks, and the loop ends when none is left.
  while (FillChunk(ChunkMark, EntrySizes, EntryCount, WorkingMax, ChunkNumber)) {
    facts.chunks.push_back(BuildChunk(ChunkNumber, ChunkMark, EntryNames, EntryCount, ZipFileName));
  }
  // Also reached when no chunk was built, because the list is empty or every entry was left out.
  FinalCleanUp(ZipFileName, KeepWord, facts);
}

}  // namespace qv
