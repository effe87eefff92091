/*
 * Checks the planner's arithmetic without a console or any files: the order of equal sizes, the
 * filling passes, the limit and the oversize screening. ListsOf builds 1-based names, sizes and
 * directory indices that OrderEntries must keep in step. The filling tests then pass the ordered
 * sizes on with a limit from ChunkLimitFor, while the screening takes WorkingMax itself.
 */
#include "planner/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// 1-based lists as the reader makes them, from sizes (and names a, b, c, ... unless given);
// entry i has directory index 10 * i.
struct Lists {
  // Slot 0 of each list is a filler that the planner skips, so the three lists must start with one
  // element each.
  std::vector<std::string> names{""};
  std::vector<int64_t> sizes{0};
  std::vector<size_t> indices{0};
  int32_t count() const { return static_cast<int32_t>(sizes.size()) - 1; }
};

Lists ListsOf(const std::vector<int64_t>& sizes, std::vector<std::string> names = {}) {
  Lists lists;
  for (size_t i = 0; i < sizes.size(); ++i) {
    lists.sizes.push_back(sizes[i]);
    lists.names.push_back(i < names.size() ? names[i] : std::string(1, static_cast<char>('a' + i)));
    // Multiples of ten differ from the positions 1, 2, 3, so a mix-up of position and directory
    // index shows in the results.
    lists.indices.push_back(10 * (i + 1));
  }
  return lists;
}

TEST(OrderEntriesTest, EqualSizesEndInTheOrderTheSortLeaves) {
  Lists lists = ListsOf({5, 3, 5, 1, 5, 2});
  std::vector<int32_t> marks = OrderEntries(lists.names, lists.count(), lists.sizes, lists.indices);
  EXPECT_EQ((std::vector<std::string>{"", "c", "e", "a", "b", "f", "d"}), lists.names);
  EXPECT_EQ((std::vector<int64_t>{0, 293, 293, 293, 291, 290, 289}), lists.sizes);
  // The index list is sorted through the same origin positions as the names but reversed by a
  // separate call, so it needs its own check: c was third and brings 30 to the front.
  EXPECT_EQ((std::vector<size_t>{0, 30, 50, 10, 20, 60, 40}), lists.indices);  // with the names
  EXPECT_EQ((std::vector<int32_t>{0, -1, -1, -1, -1, -1, -1}), marks);
}

TEST(OrderEntriesTest, SmallAndEqualLists) {
  Lists none = ListsOf({});
  EXPECT_EQ(1u, OrderEntries(none.names, 0, none.sizes, none.indices).size());
  Lists one = ListsOf({7});
  OrderEntries(one.names, 1, one.sizes, one.indices);
  EXPECT_EQ(295, one.sizes[1]);
  Lists equal = ListsOf({4, 4, 4, 4});
  OrderEntries(equal.names, 4, equal.sizes, equal.indices);
  EXPECT_EQ((std::vector<std::string>{"", "d", "c", "b", "a"}), equal.names);  // reversed
  // No equal pair is swapped, so this order comes from the reversal alone.
  EXPECT_EQ((std::vector<size_t>{0, 40, 30, 20, 10}), equal.indices);
}

struct PlanCase {
  const char* name;
  int64_t WorkingMax;
  std::vector<int64_t> sizes;  // compressed sizes, already largest first
  std::vector<std::vector<int32_t>> chunks;
  std::vector<int32_t> left_free;
};

// These are raw sizes, and OrderEntries adds 288 to each. For 1800 the limit is 1512, so 1224 is
// the largest raw size that fits and 1300 is left free. For 500 the limit is 212, below the
// overhead of even an empty entry.
const PlanCase kPlanCases[] = {
    {"Passes", 1800, {900, 700, 500, 300, 100}, {{1}, {2, 5}, {3, 4}}, {}},
    {"FillsExactlyToTheLimit", 1800, {468, 468, 10}, {{1, 2}, {3}}, {}},
    {"OneEntryAtTheLimit", 1800, {1224}, {{1}}, {}},
    {"FitsNoChunk", 1800, {1300, 100}, {{2}}, {1}},
    {"NoEntries", 1800, {}, {}, {}},
    {"LimitBelowOverheadPlansNothing", 500, {1, 2}, {}, {1, 2}},
};

TEST(PlanChunksTest, FirstFitLargestFirst) {
  for (const PlanCase& c : kPlanCases) {
    SCOPED_TRACE(c.name);
    Lists lists = ListsOf(c.sizes);
    OrderEntries(lists.names, lists.count(), lists.sizes, lists.indices);
    ChunkPlan plan = PlanChunks(lists.sizes, lists.count(), ChunkLimitFor(c.WorkingMax));
    EXPECT_EQ(c.chunks, plan.chunks);
    EXPECT_EQ(c.left_free, plan.left_free);
  }
}

TEST(FillChunkTest, PassesMarkTakenEntriesAndCountChunks) {
  Lists lists = ListsOf({900, 700, 500, 300, 100});
  std::vector<int32_t> marks = OrderEntries(lists.names, 5, lists.sizes, lists.indices);
  int32_t ChunkNumber = 0;
  ASSERT_TRUE(FillChunk(marks, lists.sizes, 5, ChunkLimitFor(1800), ChunkNumber));
  EXPECT_EQ(1, ChunkNumber);
  // A taken entry's mark is its own position. The first entry counts 1188 and leaves 324, too
  // little for the smallest, which counts 388.
  EXPECT_EQ((std::vector<int32_t>{0, 1, -1, -1, -1, -1}), marks);
  marks[1] = -2;
  ASSERT_TRUE(FillChunk(marks, lists.sizes, 5, ChunkLimitFor(1800), ChunkNumber));
  // After 988 there are 524 bytes left: 788 and 588 are passed over, and 388 at position 5 is
  // taken.
  EXPECT_EQ((std::vector<int32_t>{0, -2, 2, -1, -1, 5}), marks);
  marks = {0, -2, -2, -2, -2, -2};
  EXPECT_FALSE(FillChunk(marks, lists.sizes, 5, ChunkLimitFor(1800), ChunkNumber));
  // The counter rises on the failing pass as well, so it is not the number of chunks made.
  EXPECT_EQ(3, ChunkNumber);
}

TEST(PlanChunksTest, EndReserveAboveTheOverheadLowersTheLimit) {
  // 288 is the floor: a smaller end changes nothing, a larger one takes from every chunk.
  EXPECT_EQ(1512, ChunkLimitFor(1800));
  EXPECT_EQ(1512, ChunkLimitFor(1800, 22));
  EXPECT_EQ(1300, ChunkLimitFor(1800, 500));
  Lists lists = ListsOf({468, 468, 10});
  OrderEntries(lists.names, lists.count(), lists.sizes, lists.indices);
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{1, 2}, {3}}),
            PlanChunks(lists.sizes, 3, ChunkLimitFor(1800, 288)).chunks);
  // One byte less is enough to part the equal pair: 756 + 756 = 1512 is over 1511, so the second
  // is passed over and the small entry, 298, joins the first.
  EXPECT_EQ((std::vector<std::vector<int32_t>>{{1, 3}, {2}}),
            PlanChunks(lists.sizes, 3, ChunkLimitFor(1800, 289)).chunks);
}

TEST(OversizeEntryTest, ReportsTheFirstEntryAboveWorkingMax) {
  Lists lists = ListsOf({500, 11801, 11801}, {"SMALL", "BIG.DAT", "TWIN.DAT"});
  OrderEntries(lists.names, 3, lists.sizes, lists.indices);
  // The result is a position in the ordered lists, not in the input: SMALL came first but is now
  // last.
  EXPECT_EQ(1, OversizeEntry(lists.sizes, 3, 11800));
  EXPECT_EQ("TWIN.DAT", lists.names[1]);
  EXPECT_EQ(0, OversizeEntry(lists.sizes, 3, 11801));  // equal to WorkingMax passes
  // With no entries 0 means that none is too large, even for a WorkingMax of 0.
  EXPECT_EQ(0, OversizeEntry(lists.sizes, 0, 0));
}

}  // namespace
}  // namespace qv
