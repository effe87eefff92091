#include "builder/build_run.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "base/failure.h"
#include "builder/build_chunk.h"
#include "builder/final_clean_up.h"
#include "builder/older_files.h"
#include "builder/run_names.h"
#include "console/console.h"
#include "console/failure_report.h"
#include "host/files.h"
#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/names.h"
#include "planner/plan.h"
#include "zipdir/trimmed_archive.h"
#include "zipdir/zip_format.h"

namespace qv {
namespace {

size_t At(int32_t position) { return static_cast<size_t>(position); }

// The most a central record grows by when its offset needs a ZIP64 field: an extra field
// header and the 8-byte offset.
constexpr int64_t kZip64OffsetGrowth = 12;

// Descriptors the run keeps free for what it opens itself besides the chunks it holds: the
// standard streams, the archive, the locks, the work files, the interpreter's files and the
// proofs'.
constexpr int64_t kDescriptorsForTheRun = 20;

void Say(const std::string& text) { WriteText(text, true); }

void OversizeMessage(std::string_view ZipFileName, const std::string& name, int64_t WorkingMax,
                     int64_t size) {
  WriteText("Inside of ");
  WriteText(ZipFileName);
  WriteText(" there exists a file named ");
  WriteHighlighted(name);
  WriteText(".", true);
  WriteText("In its compressed state (including variable control information), ");
  WriteText(name, true);
  WriteText("is ");
  WriteInColor(kLargerColor, "LARGER");
  WriteText(" than your requested");
  WriteNumber(WorkingMax + kSizeMargin);
  WriteText("byte maxsize. It is");
  WriteNumber(size - EntryOverhead);
  WriteText("in its raw ", true);
  WriteText("compressed state (plus a variable number of control bytes). Aborting.", true);
}

// Names the files under the names of the chunks past the last one made (an earlier split's at
// another size, say), so that nobody takes them for part of this split; they stay as they are.
// Three or more letters in a row read as a range.
void SayOlderFilesPast(std::string_view ChunkBase, int32_t chunk_count, const HeldFolder& folder) {
  if (chunk_count == 0) {
    return;  // no chunk made, no split to be part of
  }
  std::vector<std::string> found;  // as shown, letter by letter
  std::vector<int32_t> letters;
  for (int32_t n = chunk_count + 1; n <= kMostChunks; ++n) {
    const std::string chunk = ChunkNameFor(ChunkBase, n);
    Result<PlatformPath> name = ParsePlatformName(chunk, &folder);
    if (!name) {
      continue;
    }
    for (const std::string& leaf : EntriesNamed(name->Directory(), name->leaf)) {
      Result<FileIdentity> there = IdentityOf(name->Entry(leaf), LinkRule::kNoFollow);
      if (there && !there->directory) {
        found.push_back(chunk.substr(0, chunk.find_last_of("\\/:") + 1) + PrintableName(leaf));
        letters.push_back(n);
      }
    }
  }
  if (found.empty()) {
    return;
  }
  std::vector<std::string> items;
  for (size_t i = 0; i < found.size();) {
    size_t last = i;
    while (last + 1 < found.size() && letters[last + 1] == letters[last] + 1) {
      ++last;
    }
    if (last - i >= 2) {
      items.push_back(found[i] + " to " + found[last]);
    } else {
      items.insert(items.end(), found.begin() + static_cast<std::ptrdiff_t>(i),
                   found.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
    i = last + 1;
  }
  std::string line = items.front();
  for (size_t i = 1; i < items.size(); ++i) {
    line += (i + 1 == items.size() ? " and " : ", ") + items[i];
  }
  const bool one = found.size() == 1;
  Say(line + (one ? " is an older file" : " are older files") + ", not part of this split.");
}

// What each ordered entry takes in a chunk (1-based), and the bound a chunk's entries fill to,
// when WorkingMax is asked for.
struct Sizing {
  std::vector<int64_t> sizes;
  int64_t limit = 0;
};

Sizing SizingFor(int64_t WorkingMax, const std::vector<int64_t>& compressed,
                 const std::vector<size_t>& entry_of, const ArchiveSource& source) {
  // Entries with long names or large extra fields need more than EntryOverhead in a chunk,
  // and the chunk's end more than one EntryOverhead when the archive has a long comment:
  // planned with what they really take, no chunk comes out larger than asked. A chunk that
  // may pass 4 GiB may need a ZIP64 offset field in any central record (12 bytes at most)
  // and, like one that may hold 65,535 entries, a ZIP64 end record and locator.
  const bool offsets_may_need_zip64 = WorkingMax >= zip::kMarker32;
  const auto EntryCount = static_cast<int32_t>(compressed.size()) - 1;
  Sizing sizing;
  sizing.sizes.assign(compressed.size(), 0);
  for (int32_t i = 1; i <= EntryCount; ++i) {
    const ZipEntry& entry = source.directory.entries[entry_of[At(i)]];
    int64_t headers = entry.Cost() - compressed[At(i)];
    if (offsets_may_need_zip64 && entry.zip64_offset_at == 0) {
      headers += kZip64OffsetGrowth;
    }
    sizing.sizes[At(i)] = compressed[At(i)] + std::max<int64_t>(EntryOverhead, headers);
  }
  int64_t end_reserve = source.directory.EndCost();
  if (source.directory.zip64_end_record.empty() &&
      (offsets_may_need_zip64 || EntryCount >= int64_t{zip::kMarker16})) {
    end_reserve += zip::zip64_end::kSize + zip::zip64_locator::kSize;
  }
  sizing.limit = ChunkLimitFor(WorkingMax, end_reserve);
  return sizing;
}

// The smallest size to ask for at which every entry has a chunk and at most 26 chunks do,
// when WorkingMax needs more: found by halving between a size that needs more and one that
// does not, so the size named works and one byte less does not. 0 when no size would do.
int64_t SmallestSizeThatFits(int64_t WorkingMax, const std::vector<int64_t>& compressed,
                             const std::vector<size_t>& entry_of, const ArchiveSource& source) {
  const auto EntryCount = static_cast<int32_t>(compressed.size()) - 1;
  auto fits = [&](int64_t working_max) {
    Sizing sizing = SizingFor(working_max, compressed, entry_of, source);
    return ChunksNeeded(sizing.sizes, EntryCount, sizing.limit, kMostChunks) <= kMostChunks;
  };
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max() - kSizeMargin;
  int64_t low = std::max<int64_t>(WorkingMax, 0);
  int64_t high = low;
  do {
    if (high == kLargest) {
      return 0;
    }
    low = high;
    high = high > kLargest / 2 ? kLargest : std::max<int64_t>(2 * high, 1);
  } while (!fits(high));
  while (high - low > 1) {
    const int64_t middle = low + (high - low) / 2;
    (fits(middle) ? high : low) = middle;
  }
  return high + kSizeMargin;
}

// What a signal that stops the run says it leaves, kept ready while the chunks are made: the
// handler cannot compose it. Once the run has said its own end, a signal says nothing more.
class StoppedLine {
 public:
  explicit StoppedLine(std::string_view ZipFileName)
      : kept_(std::string(ZipFileName) + " is kept."),
        // On the screen it takes its row from the start, over the ^C a command's terminal
        // echoed.
        start_(OutputIsScreen() ? "\r\x1b[K" : "") {
    SayWhenStopped(start_ + "Stopped: no chunk is made; " + kept_);
  }
  ~StoppedLine() { SayWhenStopped({}); }
  StoppedLine(const StoppedLine&) = delete;
  StoppedLine& operator=(const StoppedLine&) = delete;

  // The chunks made so far, by name, in their order.
  void Made(const std::vector<std::string>& names) {
    std::string made = names.front();
    if (names.size() == 2) {
      made += " and " + names.back() + " are made";
    } else if (names.size() > 2) {
      made += " to " + names.back() + " are made";
    } else {
      made += " is made";
    }
    SayWhenStopped(start_ + "Stopped: " + made + "; " + kept_);
  }

 private:
  std::string kept_;
  std::string start_;
};

void SayLeftOut(const ChunkPlan& plan, const std::vector<std::string>& EntryNames,
                const std::vector<int64_t>& compressed) {
  for (int32_t position : plan.left_free) {
    WriteText("Left out (fits in no chunk): ");
    WriteHighlighted(EntryNames[At(position)]);
    WriteText(",");
    WriteNumber(compressed[At(position)]);
    WriteText("bytes", true);
  }
}

// A dry run's report in place of the chunks: each planned chunk with its entry count and the
// size its writer would give it, byte for byte, then the count and how full the chunks are.
Outcome ShowPlan(const ChunkPlan& plan, std::string_view ChunkBase,
                 const std::vector<std::string>& EntryNames,
                 const std::vector<size_t>& EntryIndices, const std::vector<int64_t>& compressed,
                 int64_t requested_size, const ArchiveSource& source) {
  SayLeftOut(plan, EntryNames, compressed);
  int64_t total = 0;
  for (size_t n = 0; n < plan.chunks.size(); ++n) {
    std::vector<size_t> kept;
    for (int32_t position : plan.chunks[n]) {
      kept.push_back(EntryIndices[At(position)]);
    }
    std::sort(kept.begin(), kept.end());  // the writer takes them in directory order
    const int64_t size = TrimmedArchiveSize(source.directory, kept);
    total += size;
    const size_t count = kept.size();
    Say("Planned chunk: " + ChunkNameFor(ChunkBase, static_cast<int32_t>(n + 1)) + ", " +
        std::to_string(count) + (count == 1 ? " entry, " : " entries, ") + std::to_string(size) +
        " bytes");
  }
  // The fill in whole percent, rounded down, so 100% means every chunk as large as asked.
  const auto chunk_count = static_cast<int64_t>(plan.chunks.size());
  if (chunk_count == 0) {
    Say("No chunk would be made. Nothing was written.");
    return Outcome::kStopped;  // every entry left out, as a split would leave them
  }
  const double room = static_cast<double>(chunk_count) * static_cast<double>(requested_size);
  const auto percent =
      room > 0 ? static_cast<int64_t>(std::floor(100.0 * static_cast<double>(total) / room)) : 0;
  Say(std::to_string(chunk_count) + (chunk_count == 1 ? " chunk" : " chunks") + " of " +
      std::to_string(total) + " bytes in all, " + std::to_string(percent) + "% of " +
      std::to_string(chunk_count) + " x " + std::to_string(requested_size) +
      ". Nothing was written.");
  return plan.left_free.empty() ? Outcome::kDone : Outcome::kStopped;
}

}  // namespace

Outcome MakeChunks(std::vector<std::string>& EntryNames, int64_t WorkingMax, int32_t EntryCount,
                   std::vector<int64_t>& EntrySizes, std::vector<size_t>& EntryIndices,
                   std::string_view ZipFileName, std::string_view KeepWord, ArchiveSource& source,
                   ChunkCommands& commands, const ChunkTarget& target) {
  const std::string_view ChunkBase = target.ChunkBase.empty() ? ZipFileName : target.ChunkBase;
  OrderEntries(EntryNames, EntryCount, EntrySizes, EntryIndices);
  std::vector<int64_t> compressed(At(EntryCount) + 1, 0);
  auto compressed_sizes = [&] {
    for (int32_t i = 1; i <= EntryCount; ++i) {
      if (EntryIndices[At(i)] >= source.directory.entries.size()) {
        Fail("Subscript out of range", CallSite::Here());  // every index comes from the directory
      }
      compressed[At(i)] = EntrySizes[At(i)] - EntryOverhead;
    }
  };
  if (int32_t oversize = OversizeEntry(EntrySizes, EntryCount, WorkingMax); oversize > 0) {
    OversizeMessage(ZipFileName, EntryNames[At(oversize)], WorkingMax, EntrySizes[At(oversize)]);
    // As for too many chunks: the size that works, when a size under the archive's does.
    compressed_sizes();
    if (int64_t fits = SmallestSizeThatFits(WorkingMax, compressed, EntryIndices, source);
        fits > 0 && fits < source.identity.size) {
      Say("The smallest size that splits " + std::string(ZipFileName) + " is" + NumberText(fits) +
          ".");
    }
    return Outcome::kRefused;
  }
  compressed_sizes();
  Sizing sizing = SizingFor(WorkingMax, compressed, EntryIndices, source);
  EntrySizes = sizing.sizes;
  const int64_t ChunkLimit = sizing.limit;
  // The plan does not depend on the chunks being built, so it is checked whole before the
  // first file is written: a 27th chunk would have no letter, and a chunk name the name rules
  // refuse would only fail after the commands had run.
  ChunkPlan plan = PlanChunks(EntrySizes, EntryCount, ChunkLimit);
  // A chunk that holds every entry leaves the archiver nothing to delete: it is the archive
  // itself, whole, with whatever else the archive holds (a signing block, gaps, a prefix). When
  // that is more than asked, its last entry gets a chunk of its own, so that both are trimmed.
  const int64_t requested_size = WorkingMax + kSizeMargin;
  if (plan.chunks.size() == 1 && plan.left_free.empty() && plan.chunks.front().size() > 1 &&
      source.identity.size > requested_size) {
    plan.chunks.push_back({plan.chunks.front().back()});
    plan.chunks.front().pop_back();
  }
  const auto chunk_count = static_cast<int32_t>(plan.chunks.size());
  if (chunk_count > kMostChunks) {
    Say(std::string(ZipFileName) + " would need" + NumberText(chunk_count) +
        " chunks; only 26 (A to Z) can be named. Aborting.");
    if (int64_t fits = SmallestSizeThatFits(WorkingMax, compressed, EntryIndices, source);
        fits > 0) {
      Say("The smallest size that needs at most 26 chunks is" + NumberText(fits) + ".");
    }
    return Outcome::kRefused;
  }
  for (int32_t n = 1; n <= chunk_count; ++n) {
    PlatformName(ChunkNameFor(ChunkBase, n));
  }
  if (Result<Done> free_to_work =
          CheckWorkFiles(ZipFileName, ChunkBase, source.folder, chunk_count);
      !free_to_work) {
    Say(std::string(ZipFileName) + " cannot be split here: " + free_to_work.error() +
        ". Aborting.");
    return Outcome::kRefused;
  }
  // Each file under a chunk's name is decided before anything is written: an older chunk of
  // this archive is replaced once its chunk is proven; any other file refuses the run.
  std::vector<size_t> left_out;
  for (int32_t position : plan.left_free) {
    left_out.push_back(EntryIndices[At(position)]);
  }
  Result<std::vector<std::vector<OlderFile>>> older =
      ProveOlderFiles(ZipFileName, ChunkBase, chunk_count, source, left_out);
  if (!older) {
    Say(older.error() + " Aborting.");
    return Outcome::kRefused;
  }
  // A dry run says a user's file under a work file's name as a split would, and removes
  // nothing, not even a leftover of an ended run.
  if (Result<Done> free_names =
          ClaimWorkFileNames(target.dry_run ? Leftovers::kLeave : Leftovers::kRemove);
      !free_names) {
    Say(free_names.error() + ". Aborting.");
    return Outcome::kRefused;
  }
  if (target.dry_run) {
    const Outcome planned =
        ShowPlan(plan, ChunkBase, EntryNames, EntryIndices, compressed, requested_size, source);
    SayOlderFilesPast(ChunkBase, chunk_count, source.folder);
    return planned;
  }
  SayLeftOut(plan, EntryNames, compressed);

  NoteWritingBegins();  // a failure report from here on ends a run that began to write
  // A chunk held open on the file its proof read is not read again before the archive goes,
  // but takes a descriptor: only as many are held as leave the run room for its own files.
  const int64_t chunks_held = OpenFileLimit() - kDescriptorsForTheRun;
  std::vector<BuiltChunk> built;
  StoppedLine stopped(ZipFileName);
  std::vector<std::string> made_names;
  for (int32_t n = 1; n <= chunk_count; ++n) {
    ChunkOrder order;
    order.number = n;
    order.name = ChunkNameFor(ChunkBase, n);
    order.archive_goes = KeepWord != "KEEP" && plan.left_free.empty();
    for (int32_t position : plan.chunks[At(n - 1)]) {
      order.entries.push_back(EntryIndices[At(position)]);
    }
    order.older = std::move((*older)[At(n - 1)]);
    order.on_made = [&stopped, &made_names, name = order.name] {
      made_names.push_back(name);
      stopped.Made(made_names);
    };
    Result<ProvenChunk> made = BuildChunk(order, ZipFileName, source, requested_size, commands);
    if (!made) {
      CloseFile(kArchiveChannel);
      Say("Check failed for chunk " + order.name + ": " + made.error() + ".");
      SayKept(ZipFileName, "the split is incomplete");
      return Outcome::kStopped;
    }
    if (n > chunks_held) {
      made->file = HostFile{};  // read back whole at the end instead, known by its identity
    }
    built.push_back({order.name, order.entries, std::move(*made)});
  }
  SayOlderFilesPast(ChunkBase, chunk_count, source.folder);
  return FinalCleanUp(ZipFileName, KeepWord, built, !plan.left_free.empty(), requested_size,
                      source);
}

}  // namespace qv
