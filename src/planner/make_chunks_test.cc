/*
 * Checks the ordering, the filling passes and the whole plan on small lists, then the MakeChunks
 * runs that stop before a chunk is built, by comparing the console text they leave. ListsOf turns
 * plain sizes into the 1-based lists the planner expects. OrderEntries has to run before the
 * filling functions, since it sorts the sizes and adds the 288 bytes of overhead that the expected
 * chunks count on.
 */
#include "planner/make_chunks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/failure.h"

namespace qv {
namespace {

// 1-based lists as the reader makes them, from sizes (and names a, b, c, ... unless given).
struct Lists {
  // Both lists start with a filler for slot 0, so the first real entry lands at position 1 and
  // count() leaves the filler out.
  std::vector<std::string> names{""};
  std::vector<int32_t> sizes{0};
  int32_t count() const { return static_cast<int32_t>(sizes.size()) - 1; }
};

Lists ListsOf(const std::vector<int32_t>& sizes, std::vector<std::string> names = {}) {
  Lists lists;
  for (size_t i = 0; i < sizes.size(); ++i) {
    lists.sizes.push_back(sizes[i]);
    lists.names.push_back(i < names.size() ? names[i] : std::string(1, static_cast<char>('a' + i)));
  }
  return lists;
}

// The first gap is 3: a swaps with d and c with f, which puts a before e and e before c. Gap 1
// then swaps only b and f, giving d, f, b, a, e, c, and the reversal gives the names below.
TEST(OrderEntriesTest, EqualSizesEndInTheOrderTheSortLeaves) {
  Lists lists = ListsOf({5, 3, 5, 1, 5, 2});
  std::vector<int32_t> marks = OrderEntries(lists.names, lists.count(), lists.sizes);
  EXPECT_EQ((std::vector<std::string>{"", "c", "e", "a", "b", "f", "d"}), lists.names);
  EXPECT_EQ((std::vector<int32_t>{0, 293, 293, 293, 291, 290, 289}), lists.sizes);
  EXPECT_EQ((std::vector<int32_t>{0, -1, -1, -1, -1, -1, -1}), marks);
}

TEST(OrderEntriesTest, SmallAndEqualLists) {
  Lists none = ListsOf({});
  // Just slot 0 comes back: with no entries the gap starts at 0 and no loop body touches a real
  // position.
  EXPECT_EQ(1u, OrderEntries(none.names, 0, none.sizes).size());
  Lists one = ListsOf({7});
  OrderEntries(one.names, 1, one.sizes);
  EXPECT_EQ(295, one.sizes[1]);
  Lists equal = ListsOf({4, 4, 4, 4});
  OrderEntries(equal.names, 4, equal.sizes);
  EXPECT_EQ((std::vector<std::string>{"", "d", "c", "b", "a"}), equal.names);  // reversed
}

struct PlanCase {
  const char* name;
  int32_t WorkingMax;
  std::vector<int32_t> sizes;  // compressed sizes, already largest first
  std::vector<std::vector<int32_t>> chunks;
  std::vector<int32_t> left_free;
};

// WorkingMax 1800 gives a limit of 1512. In the first case the sizes become 1188, 988, 788, 588
// and 388: 1188 leaves no room for another, 988 + 388 = 1376 and 788 + 588 = 1376. Two of 468 fill
// 756 + 756 = 1512 exactly, and 1224 + 288 reaches it alone. 1300 becomes 1588 and fits nowhere;
// WorkingMax 500 leaves 212, less than the overhead itself.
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
    OrderEntries(lists.names, lists.count(), lists.sizes);
    ChunkPlan plan = PlanChunks(lists.sizes, lists.count(), c.WorkingMax);
    EXPECT_EQ(c.chunks, plan.chunks);
    EXPECT_EQ(c.left_free, plan.left_free);
  }
}

TEST(FillChunkTest, PassesMarkTakenEntriesAndCountChunks) {
  Lists lists = ListsOf({900, 700, 500, 300, 100});
  std::vector<int32_t> marks = OrderEntries(lists.names, 5, lists.sizes);
  int32_t ChunkNumber = 0;
  ASSERT_TRUE(FillChunk(marks, lists.sizes, 5, 1800, ChunkNumber));
  EXPECT_EQ(1, ChunkNumber);
  EXPECT_EQ((std::vector<int32_t>{0, 1, -1, -1, -1, -1}), marks);
  // Stands in for what PlanChunks does between passes; left at 1, the mark would count as taken
  // again.
  marks[1] = -2;
  ASSERT_TRUE(FillChunk(marks, lists.sizes, 5, 1800, ChunkNumber));
  EXPECT_EQ((std::vector<int32_t>{0, -2, 2, -1, -1, 5}), marks);
  marks = {0, -2, -2, -2, -2, -2};
  EXPECT_FALSE(FillChunk(marks, lists.sizes, 5, 1800, ChunkNumber));
  // The pass that took nothing was counted too, so after the last pass the number is one more than
  // the chunks made.
  EXPECT_EQ(3, ChunkNumber);
}

// MakeChunks runs that end before any chunk is built: nothing is written, so they run here.
std::string MakeChunksOutput(Lists lists, int32_t WorkingMax, const std::string& zip_name) {
  // The capture has to exist before MakeChunks writes and until its text is read. The lists come
  // in by value because MakeChunks reorders them.
  ScopedConsoleCapture capture;
  MakeChunks(lists.names, WorkingMax, lists.count(), lists.sizes, zip_name, "", "");
  return capture.text();
}

TEST(MakeChunksTest, OversizeMessageNamesTheLargestEntry) {
  std::string output = MakeChunksOutput(
      ListsOf({500, 11801, 11801}, {"SMALL", "BIG.DAT", "TWIN.DAT"}), 11800, "NUMBERS.ZIP");
  // The two entries of 11801 tie, and the reversal puts the later one first, so TWIN.DAT is the
  // one reported.
  EXPECT_EQ(
      "Inside of NUMBERS.ZIP there exists a file named TWIN.DAT.\r\n"
      "In its compressed state (including variable control information), TWIN.DAT\r\n"
      "is LARGER than your requested 12000 byte maxsize. It is 11801 in its raw \r\n"
      "compressed state (plus a variable number of control bytes). Aborting.\r\n",
      output);
}

TEST(MakeChunksTest, LongNamesStartOnTheNextRow) {
  std::string output =
      MakeChunksOutput(ListsOf({20000}, {"FIFTEEN-CHARS.X"}), 11800, "NUMBERS.ZIP");
  // The text before the name is 66 characters long, so 14 more end exactly at column 80 and 15
  // would pass it.
  EXPECT_NE(std::string::npos, output.find("information), \r\nFIFTEEN-CHARS.X\r\n"));
  output = MakeChunksOutput(ListsOf({20000}, {"FOURTEEN-CHARS"}), 11800, "NUMBERS.ZIP");
  EXPECT_NE(std::string::npos, output.find("information), FOURTEEN-CHARS\r\n"));
}

// With the overhead the entry is 12088, which equals the screening bound of 11800 + 288 but is
// over the filling limit of 11512.
TEST(MakeChunksTest, EntryOfWorkingMaxPassesTheScreeningButIsLeftOut) {
  std::string output = MakeChunksOutput(ListsOf({11800}, {"EXACT.DAT"}), 11800, "NUMBERS.ZIP");
  EXPECT_EQ(std::string::npos, output.find("LARGER"));
  EXPECT_EQ(
      "Left out (fits in no chunk): EXACT.DAT, 11800 bytes\r\n"
      "NUMBERS.ZIP is kept: it holds the only copy of the files left out.\r\n",
      output);
  output = MakeChunksOutput(ListsOf({11801}, {"EXACT.DAT"}), 11800, "NUMBERS.ZIP");
  EXPECT_NE(std::string::npos, output.find("LARGER"));
}

TEST(MakeChunksTest, MoreThanTwentySixChunksEndBeforeAnything) {
  // Each entry counts 1288 against a limit of 1312, so no two share a chunk and 27 entries need 27
  // chunks.
  std::vector<int32_t> sizes(27, 1000);
  std::string output = MakeChunksOutput(ListsOf(sizes), 1600, "NUMBERS.ZIP");
  EXPECT_EQ("NUMBERS.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n",
            output);
}

TEST(MakeChunksTest, ChunkNameTheRulesRefuseEndsBeforeAnything) {
  ScopedConsoleCapture capture;
  // The entry fits easily, 388 against 11512, so the chunk name is what ends this run.
  Lists lists = ListsOf({100});
  try {
    MakeChunks(lists.names, 11800, 1, lists.sizes, "ABCDEFGH.ZIP", "", "");
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ("Bad file name", failure.what());
  }
  EXPECT_EQ("", capture.text());
}

}  // namespace
}  // namespace qv
