#include "driver/space_warning.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace qv {
namespace {

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
constexpr FolderSpace kSmallDisk{150'000, 1};
constexpr FolderSpace kBigDisk{100'000'000, 2};
constexpr FolderSpace kUnknown{-1, 0};

struct ShortfallCase {
  const char* name;
  FolderSpace chunks;
  FolderSpace current;
  int64_t archive_size;
  int64_t requested_size;
  ChunkPath path;
  std::optional<SpaceShortfall> expected;
};

const ShortfallCase kShortfallCases[] = {
    // Written once, the chunks take about the archive's size where they go, and the chunk made
    // in the current folder only changes its name there.
    {"OnceOnOneDiskHoldingTheArchive", kSmallDisk, kSmallDisk, 120'000, 40'000,
     ChunkPath::kWrittenOnce, std::nullopt},
    {"OnceOnOneDiskTooSmall", kSmallDisk, kSmallDisk, 160'000, 40'000, ChunkPath::kWrittenOnce,
     SpaceShortfall{160'000, 150'000}},
    // The small disk is the chunks' although the run starts on a big one.
    {"OnceChunksOnTheSmallDisk", kSmallDisk, kBigDisk, 160'000, 40'000, ChunkPath::kWrittenOnce,
     SpaceShortfall{160'000, 150'000}},
    // The current folder on a disk of its own holds one chunk at a time, at most the archive.
    {"OnceCurrentFolderHoldsOneChunk", kBigDisk, FolderSpace{50'000, 3}, 120'000, 40'000,
     ChunkPath::kWrittenOnce, std::nullopt},
    {"OnceCurrentFolderTooSmallForAChunk", kBigDisk, FolderSpace{30'000, 3}, 120'000, 40'000,
     ChunkPath::kWrittenOnce, SpaceShortfall{40'000, 30'000}},
    {"OnceAskedForMoreThanTheArchive", kBigDisk, FolderSpace{30'000, 3}, 20'000, 90'000,
     ChunkPath::kWrittenOnce, std::nullopt},
    // Through the interpreter a whole copy comes first, beside the chunks when on one disk.
    {"CopiesOnOneDisk", kSmallDisk, kSmallDisk, 80'000, 40'000, ChunkPath::kWholeCopies,
     SpaceShortfall{160'000, 150'000}},
    {"CopiesChunksElsewhere", kSmallDisk, kBigDisk, 80'000, 40'000, ChunkPath::kWholeCopies,
     std::nullopt},
    {"CopiesInASmallCurrentFolder", kBigDisk, kSmallDisk, 160'000, 40'000, ChunkPath::kWholeCopies,
     SpaceShortfall{160'000, 150'000}},
    // A file system that cannot be asked always warns; two unknown ones are never taken for one.
    {"ChunksFolderUnknown", kUnknown, kBigDisk, 100, 40'000, ChunkPath::kWrittenOnce,
     SpaceShortfall{100, -1}},
    {"CurrentFolderUnknown", kBigDisk, kUnknown, 100, 40'000, ChunkPath::kWholeCopies,
     SpaceShortfall{100, -1}},
    // Past 4 GiB, and past what 64 bits hold, the need never wraps to a small figure.
    {"PastFourGiB", FolderSpace{int64_t{9} << 30, 1}, FolderSpace{int64_t{9} << 30, 1},
     int64_t{5} << 30, 1'000'000, ChunkPath::kWholeCopies,
     SpaceShortfall{int64_t{10} << 30, int64_t{9} << 30}},
    {"LargestSizes", FolderSpace{kLargest - 1, 1}, FolderSpace{kLargest - 1, 1}, kLargest / 2 + 1,
     kLargest, ChunkPath::kWholeCopies, SpaceShortfall{kLargest, kLargest - 1}},
};

class ShortfallTest : public testing::TestWithParam<ShortfallCase> {};

TEST_P(ShortfallTest, WeighsWhereTheRunWrites) {
  const ShortfallCase& c = GetParam();
  std::optional<SpaceShortfall> got =
      FindSpaceShortfall(c.chunks, c.current, c.archive_size, c.requested_size, c.path);
  ASSERT_EQ(c.expected.has_value(), got.has_value());
  if (got) {
    EXPECT_EQ(c.expected->needed, got->needed);
    EXPECT_EQ(c.expected->free, got->free);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ShortfallTest, testing::ValuesIn(kShortfallCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
