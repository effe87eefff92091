#include "builder/build_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "builder/archive_source.h"
#include "builder/fake_chunk_commands.h"
#include "builder/test_archive.h"
#include "console/console.h"
#include "host/host_file.h"
#include "host/names.h"
#include "planner/plan.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

using test::Archive;
using test::FakeChunkCommands;
using test::FakeFault;
using test::FakeSetup;
using test::ZipBuilder;

// A run's current directory with NUMBERS.ZIP in it, entered for the test (the work files are
// made in the current directory) and left afterwards.
class Workshop {
 public:
  explicit Workshop(const ZipBuilder& zip) : before_(std::filesystem::current_path()) {
    dir_.Write("NUMBERS.ZIP", zip.Bytes());
    std::filesystem::current_path(dir_.path());
    const HostName path = PlatformName("NUMBERS.ZIP").HostPath();
    Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kFollow);
    EXPECT_TRUE(file) << file.error();
    Result<ArchiveSource> read = ReadArchiveSource(std::move(*file), path);
    EXPECT_TRUE(read) << read.error();
    source_ = std::move(*read);
  }
  ~Workshop() { std::filesystem::current_path(before_); }
  Workshop(const Workshop&) = delete;
  Workshop& operator=(const Workshop&) = delete;

  // MakeChunks as the run calls it; what it said, and the failure that ended it, if one did.
  std::string MakeChunksOutput(int64_t WorkingMax, ChunkCommands& commands) {
    EntryLists lists = EntryListsOf(source_.directory);
    ScopedConsoleCapture capture;
    try {
      MakeChunks(lists.EntryNames, WorkingMax, lists.EntryCount, lists.EntrySizes,
                 lists.EntryIndices, "NUMBERS.ZIP", "", source_, commands);
    } catch (const RunFailure& failure) {
      return capture.text() + "RunFailure: " + failure.what();
    }
    return capture.text();
  }
  // The names in the directory.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      names.insert(entry.path().filename());
    }
    return names;
  }
  // A chunk of these directory indices left by an earlier split, as the archiver writes one;
  // its bytes.
  std::string WriteOlderChunk(const std::string& file_name, const std::vector<size_t>& kept) {
    Result<HostFile> out = HostFile::CreateNew(dir_ / file_name, 0644);
    EXPECT_TRUE(out) << out.error();
    Result<Done> written = WriteTrimmedArchive(source_.file, source_.directory, kept, *out);
    EXPECT_TRUE(written) << written.error();
    return dir_.Read(file_name);
  }
  const test::TempDir& dir() const { return dir_; }
  ArchiveSource& source() { return source_; }

 private:
  // Members are destroyed in reverse order, so source_, which holds the archive open, goes before
  // dir_.
  test::TempDir dir_;
  std::filesystem::path before_;
  ArchiveSource source_;
};

// Three entries that make two chunks at a requested size of 2300 (WorkingMax 2100, chunk limit
// 1812): A.TXT alone (1288 with its overhead), then B.TXT and C.TXT (988 + 788). The archive
// itself is larger than 2300.
ZipBuilder ThreeEntries() {
  return ZipBuilder{}.Add("A.TXT", 1000).Add("B.TXT", 700).Add("C.TXT", 500);
}
// Some rows rest on this number: the untouched copy has 2480 bytes, so at 2280 or more it would no
// longer exceed the requested size (2280 + 200).
constexpr int64_t kWorkingMax = 2100;

// One step of a chunk going wrong, at chunk 1 or 2: what the run says, and what it leaves. Every
// run starts with an older NUMBERSB.ZIP (an earlier split's chunk of C.TXT), which is back
// unless chunk B replaced it, proven.
struct LoopCase {
  const char* name;
  FakeSetup fake = {};  // by default every step sound, the copy made at once
  std::string output;
  std::set<std::string> left;  // the files in the folder afterwards
  bool older_back = true;      // NUMBERSB.ZIP is the older file again
};

// GoogleTest finds this by argument lookup and prints the row's name when a test fails, not its
// raw bytes.
void PrintTo(const LoopCase& row, std::ostream* os) { *os << row.name; }

const std::string kBuildingA = "Building Chunk: NUMBERSA.ZIP\r\n";
// Built from the string above and used by the table below, so the order of these definitions
// matters.
const std::string kBuildingAB = kBuildingA + "Building Chunk: NUMBERSB.ZIP\r\n";
const std::string kIncomplete = "NUMBERS.ZIP is kept: the split is incomplete.\r\n";
const std::string kNoCopy = "the copy of NUMBERS.ZIP to QVTEMP.ZIP was not made";

const LoopCase kLoopCases[] = {
    {.name = "EverythingSound",
     .output = kBuildingAB,
     .left = {"NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     .older_back = false},
    {.name = "EverythingSoundWithTheCopyWaiting",
     .fake = {.copy_waits = true},
     .output = kBuildingAB,
     .left = {"NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     .older_back = false},
    {.name = "InterpreterMissingAtTheFirst",
     .fake = {.fault = FakeFault::kInterpreterMissing},
     .output = kBuildingA + "RunFailure: Illegal function call",
     .left = {"NUMBERS.ZIP", "NUMBERSB.ZIP"}},
    {.name = "InterpreterMissingAtTheSecond",
     .fake = {.fault = FakeFault::kInterpreterMissing, .chunk = 2},
     .output = kBuildingAB + "RunFailure: Illegal function call",
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "CopyFails",
     .fake = {.fault = FakeFault::kCopyFails, .chunk = 2},
     .output = kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy +
               ": Access denied.\r\n" + kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "WaitingCopyCannotBeMadeWhole",
     .fake = {.copy_waits = true, .fault = FakeFault::kWaitingCopyFails, .chunk = 2},
     .output = kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy +
               ": Access denied.\r\n" + kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ArchiverFailsAndTheWholeCopyIsTooLarge",
     .fake = {.fault = FakeFault::kArchiverFails},
     .output =
         kBuildingA +
         "Check failed for chunk NUMBERSA.ZIP: it has 2480 bytes, more than the 2300 asked for "
         "(the archiver said: error: QVTEMP.ZIP is not usable: it is broken).\r\n" +
         kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSB.ZIP"}},
    // Without its archiver the chunk would be the whole copy: the cause is said, not its size.
    {.name = "ArchiverMissing",
     .fake = {.fault = FakeFault::kArchiverMissing},
     .output = kBuildingA +
               "Check failed for chunk NUMBERSA.ZIP: the archiver pkzip was not found.\r\n" +
               kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ArchiverMissingWithTheCopyWaiting",
     .fake = {.copy_waits = true, .fault = FakeFault::kArchiverMissing, .chunk = 2},
     .output = kBuildingAB +
               "Check failed for chunk NUMBERSB.ZIP: the archiver pkzip was not found.\r\n" +
               kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ChunkMissesAnEntry",
     .fake = {.fault = FakeFault::kArchiverDropsEntry, .chunk = 2},
     .output =
         kBuildingAB +
         "Check failed for chunk NUMBERSB.ZIP: it lacks C.TXT, which was planned for it.\r\n" +
         kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ChunkWrittenFromThePlanMissesAnEntry",
     .fake = {.copy_waits = true, .fault = FakeFault::kArchiverDropsEntry, .chunk = 2},
     .output =
         kBuildingAB +
         "Check failed for chunk NUMBERSB.ZIP: it lacks C.TXT, which was planned for it.\r\n" +
         kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ChunkHoldsAnEntryOfAnother",
     .fake = {.fault = FakeFault::kArchiverKeepsExtra},
     .output = kBuildingA +
               "Check failed for chunk NUMBERSA.ZIP: it holds B.TXT, which was planned for another "
               "chunk.\r\n" +
               kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ArchiverLosesTheCopy",
     .fake = {.fault = FakeFault::kArchiverLosesCopy, .chunk = 2},
     .output =
         kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy + ".\r\n" + kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    // The run's rename must not replace a file that took the chunk's name meanwhile, and the
    // run's copy is removed.
    {.name = "RenameFindsTheNameTaken",
     .fake = {.fault = FakeFault::kChunkNameTaken},
     .output =
         kBuildingA +
         "Check failed for chunk NUMBERSA.ZIP: another file took its name during the run, and "
         "is left as it is.\r\n" +
         kIncomplete,
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"}},
    {.name = "ArchiveChangesBeforeItsDeletion",
     .fake = {.fault = FakeFault::kArchiveGrows},
     .output = kBuildingAB + "Check failed for NUMBERS.ZIP: it changed while it was split.\r\n"
                             "NUMBERS.ZIP is kept: its chunks may not hold all of it.\r\n",
     .left = {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     .older_back = false},
};

class ChunkLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(ChunkLoopTest, SaysWhatFailedAndLeavesNoWorkFile) {
  const LoopCase& c = GetParam();
  Workshop shop(ThreeEntries());
  const std::string older = shop.WriteOlderChunk("NUMBERSB.ZIP", {2});
  FakeChunkCommands commands(shop.source(), c.fake);
  EXPECT_EQ(c.output, shop.MakeChunksOutput(kWorkingMax, commands));
  EXPECT_EQ(c.left, shop.Files());
  EXPECT_EQ(c.older_back, shop.dir().Read("NUMBERSB.ZIP") == older);
  if (c.fake.fault == FakeFault::kChunkNameTaken && c.fake.chunk == 1) {
    EXPECT_EQ("someone else's", shop.dir().Read("NUMBERSA.ZIP"));
  }
}

// The row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, ChunkLoopTest, testing::ValuesIn(kLoopCases),
                         [](const auto& row) { return std::string(row.param.name); });

// When another file takes the name of a chunk whose older file was moved aside, the older file
// cannot go back: it stays under its private name beside that file, and the run says where.
TEST(ChunkLoopTest, OlderFileKeptAsideIsSaid) {
  Workshop shop(ThreeEntries());
  const std::string older = shop.WriteOlderChunk("NUMBERSB.ZIP", {2});
  FakeChunkCommands commands(shop.source(), {.fault = FakeFault::kChunkNameTaken, .chunk = 2});
  const std::string output = shop.MakeChunksOutput(kWorkingMax, commands);
  EXPECT_EQ("someone else's", shop.dir().Read("NUMBERSB.ZIP"));
  std::string aside;
  for (const std::string& name : shop.Files()) {
    if (name.starts_with("NUMBERSB.ZIP.")) {
      aside = name;
    }
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_TRUE(older == shop.dir().Read(aside));
  EXPECT_EQ(kBuildingAB + "The older NUMBERSB.ZIP is kept as " + aside +
                ": another file has taken its name.\r\n"
                "Check failed for chunk NUMBERSB.ZIP: another file took its name during the run, "
                "and is left as it is.\r\n" +
                kIncomplete,
            output);
}

// Files under the names of chunks past the last one made are named after it and left as they
// are; only a file there counts, in any case.
TEST(ChunkLoopTest, OlderFilesPastTheLastChunkAreNamed) {
  struct Row {
    std::vector<std::string> files;
    std::string line;
  };
  const Row rows[] = {
      {{}, ""},
      {{"NUMBERSD.ZIP"}, "NUMBERSD.ZIP is an older file, not part of this split.\r\n"},
      {{"NUMBERSC.ZIP", "NUMBERSD.ZIP"},
       "NUMBERSC.ZIP and NUMBERSD.ZIP are older files, not part of this split.\r\n"},
      {{"NUMBERSC.ZIP", "NUMBERSD.ZIP", "numbersE.zip", "NUMBERSG.ZIP", "NUMBERSZ.ZIP"},
       "NUMBERSC.ZIP to numbersE.zip, NUMBERSG.ZIP and NUMBERSZ.ZIP are older files, not part "
       "of this split.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    Workshop shop(ThreeEntries());
    for (const std::string& file : row.files) {
      shop.dir().Write(file, "an older split's");
    }
    std::filesystem::create_directory(shop.dir() / "NUMBERSY.ZIP");  // a folder is no file
    FakeChunkCommands commands(shop.source());
    EXPECT_EQ(kBuildingAB + row.line, shop.MakeChunksOutput(kWorkingMax, commands));
    for (const std::string& file : row.files) {
      EXPECT_EQ("an older split's", shop.dir().Read(file));
    }
  }
}

TEST(ChunkLoopTest, LinesAndListFilesLargestFirst) {
  Workshop shop(ThreeEntries());
  FakeChunkCommands commands(shop.source());
  shop.MakeChunksOutput(kWorkingMax, commands);
  EXPECT_EQ((std::vector<std::string>{
                "if exist NUMBERSA.ZIP del NUMBERSA.ZIP",
                "copy NUMBERS.ZIP QVTEMP.ZIP > null",
                "pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null",
                "if exist NUMBERSB.ZIP del NUMBERSB.ZIP",
                "copy NUMBERS.ZIP QVTEMP.ZIP > null",
                "pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null",
            }),
            commands.lines());
  // The lists name what stays, as -x exempts them from the deletion. A.TXT and C.TXT would take
  // 1288 + 788 = 2076, over the limit of 1812, but B.TXT and C.TXT take 988 + 788 = 1776 and share
  // a chunk.
  EXPECT_EQ((std::vector<std::string>{"A.TXT\r\n", "B.TXT\r\nC.TXT\r\n"}), commands.lists());
}

TEST(ChunkLoopTest, IndexOutsideTheDirectoryEndsBeforeAnything) {
  Workshop shop(ThreeEntries());
  FakeChunkCommands commands(shop.source());
  EntryLists lists = EntryListsOf(shop.source().directory);
  // The directory has entries 0 to 2, so 3 is the first index past its end. MakeChunks is called
  // directly because the Workshop's helper makes its own lists.
  lists.EntryIndices[2] = 3;
  ScopedConsoleCapture capture;
  try {
    MakeChunks(lists.EntryNames, kWorkingMax, lists.EntryCount, lists.EntrySizes,
               lists.EntryIndices, "NUMBERS.ZIP", "", shop.source(), commands);
    // Without this, a run that returned normally would skip the check in the handler.
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ("Subscript out of range", failure.what());
  }
  // The indices are checked before planning, so no command has been issued and no file made.
  EXPECT_TRUE(commands.lines().empty());
  EXPECT_EQ((std::set<std::string>{"NUMBERS.ZIP"}), shop.Files());
}

// The refusals before the first chunk, on an archive read as the run reads it.

TEST(MakeChunksTest, OversizeMessageNamesTheLargestEntry) {
  Archive archive(ZipBuilder{}.Add("TWIN.DAT", 11801).Add("BIG.DAT", 11801).Add("SMALL", 500));
  EXPECT_EQ(
      "Inside of NUMBERS.ZIP there exists a file named TWIN.DAT.\r\n"
      "In its compressed state (including variable control information), TWIN.DAT\r\n"
      "is LARGER than your requested 12000 byte maxsize. It is 11801 in its raw \r\n"
      "compressed state (plus a variable number of control bytes). Aborting.\r\n"
      "The smallest size that splits NUMBERS.ZIP is 12577.\r\n",
      archive.MakeChunksOutput(11800));
  // No line when only a size past the archive's own would do: nothing to split then.
  Archive alone(ZipBuilder{}.Add("TWIN.DAT", 11801).Add("SMALL", 100));
  EXPECT_EQ(std::string::npos, alone.MakeChunksOutput(11800).find("The smallest size"));
}

TEST(MakeChunksTest, LongNamesStartOnTheNextRow) {
  Archive fifteen(ZipBuilder{}.Add("FIFTEEN-CHARS.X", 20000));
  EXPECT_NE(std::string::npos,
            fifteen.MakeChunksOutput(11800).find("information), \r\nFIFTEEN-CHARS.X\r\n"));
  Archive fourteen(ZipBuilder{}.Add("FOURTEEN-CHARS", 20000));
  EXPECT_NE(std::string::npos,
            fourteen.MakeChunksOutput(11800).find("information), FOURTEEN-CHARS\r\n"));
}

TEST(MakeChunksTest, EntryOfWorkingMaxPassesTheScreeningButIsLeftOut) {
  Archive exact(ZipBuilder{}.Add("EXACT.DAT", 11800));
  EXPECT_EQ(
      "Left out (fits in no chunk): EXACT.DAT, 11800 bytes\r\n"
      "NUMBERS.ZIP is kept: it holds the only copy of the files left out.\r\n",
      exact.MakeChunksOutput(11800));
  Archive over(ZipBuilder{}.Add("EXACT.DAT", 11801));
  EXPECT_NE(std::string::npos, over.MakeChunksOutput(11800).find("LARGER"));
}

TEST(MakeChunksTest, RealHeaderSizesLeaveOutWhatThe288WouldHaveLetIn) {
  // 1224 bytes of data fill a chunk of 1800 with 288 bytes for their headers (as the planner's
  // own tests show); a 300-byte name needs more, and the entry then fits no chunk.
  const std::string name(300, 'N');
  Archive long_name(ZipBuilder{}.Add(name, 1224));
  // A name that long never fits a row: it starts one, and what follows starts the next.
  EXPECT_EQ("Left out (fits in no chunk): \r\n" + name + "\r\n, 1224 bytes\r\n" +
                "NUMBERS.ZIP is kept: it holds the only copy of the files left out.\r\n",
            long_name.MakeChunksOutput(1800));
  // The screening still weighs the compressed size alone: the message names the entry and
  // its real compressed size, whatever its headers take.
  Archive oversize(ZipBuilder{}.Add(name, 1801).Add("SMALL", 10));
  EXPECT_EQ("Inside of NUMBERS.ZIP there exists a file named \r\n" + name + "\r\n.\r\n" +
                "In its compressed state (including variable control information), \r\n" + name +
                "\r\nis LARGER than your requested 2000 byte maxsize. It is 1801 in its raw \r\n"
                "compressed state (plus a variable number of control bytes). Aborting.\r\n",
            oversize.MakeChunksOutput(1800));
}

TEST(MakeChunksTest, MoreThanTwentySixChunksEndBeforeAnything) {
  ZipBuilder zip;
  for (int i = 0; i < 27; ++i) {
    zip.Add("E" + std::to_string(i), 1000);
  }
  Archive archive(zip);
  // Two entries of 1288 in the plan share a chunk from 2 * 1288 + 288 + 200 on.
  EXPECT_EQ(
      "NUMBERS.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n"
      "The smallest size that needs at most 26 chunks is 3064.\r\n",
      archive.MakeChunksOutput(1600));
}

TEST(MakeChunksTest, TheSizeNamedIsTheFirstThatNeedsTwentySixChunks) {
  // 26 entries of 1288 in the plan and one of 298: from a chunk limit of 1586 on, the small
  // one shares the first chunk, which makes 26; below it every entry has a chunk of its own.
  auto archive = [] {
    ZipBuilder zip;
    for (int i = 0; i < 26; ++i) {
      zip.Add("E" + std::to_string(i), 1000);
    }
    return Archive(zip.Add("SMALL", 10));
  };
  const std::string refused =
      "NUMBERS.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n"
      "The smallest size that needs at most 26 chunks is 2074.\r\n";
  EXPECT_EQ(refused, archive().MakeChunksOutput(1600));
  EXPECT_EQ(refused, archive().MakeChunksOutput(2073 - 200));
  std::vector<int64_t> sizes(28, 1288);
  sizes[27] = 298;
  EXPECT_EQ(26, ChunksNeeded(sizes, 27, 2074 - 200 - EntryOverhead, kMostChunks));
  EXPECT_EQ(27, ChunksNeeded(sizes, 27, 2073 - 200 - EntryOverhead, kMostChunks));
}

TEST(MakeChunksTest, ChunkNameTheRulesRefuseEndsBeforeAnything) {
  Archive archive(ZipBuilder{}.Add("A", 100));
  ScopedConsoleCapture capture;
  try {
    archive.MakeChunksOutput(11800, "ABCDEFGH.ZIP");
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ("Bad file name", failure.what());
  }
  EXPECT_EQ("", capture.text());
}

}  // namespace
}  // namespace qv
