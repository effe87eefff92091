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
#include "console/console.h"
#include "host/host_file.h"
#include "host/names.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

using test::FakeChunkCommands;
using test::FakeFault;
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
constexpr int64_t kWorkingMax = 2100;

// One step of a chunk going wrong, at chunk 1 or 2: what the run says, and what it leaves. Every
// run starts with an older NUMBERSB.ZIP (an earlier split's chunk of C.TXT), which is back
// unless chunk B replaced it, proven.
struct LoopCase {
  const char* name;
  FakeFault fault;
  int32_t chunk;
  bool copy_waits;
  std::string output;
  std::set<std::string> left;
  bool older_back;
};

void PrintTo(const LoopCase& row, std::ostream* os) { *os << row.name; }

const std::string kBuildingA = "Building Chunk: NUMBERSA.ZIP\r\n";
const std::string kBuildingAB = kBuildingA + "Building Chunk: NUMBERSB.ZIP\r\n";
const std::string kIncomplete = "NUMBERS.ZIP is kept: the split is incomplete.\r\n";
const std::string kNoCopy = "the copy of NUMBERS.ZIP to QVTEMP.ZIP was not made";

const LoopCase kLoopCases[] = {
    {"EverythingSound",
     FakeFault::kNone,
     1,
     false,
     kBuildingAB,
     {"NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     false},
    {"EverythingSoundWithTheCopyWaiting",
     FakeFault::kNone,
     1,
     true,
     kBuildingAB,
     {"NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     false},
    {"InterpreterMissingAtTheFirst",
     FakeFault::kInterpreterMissing,
     1,
     false,
     kBuildingA + "RunFailure: Illegal function call",
     {"NUMBERS.ZIP", "NUMBERSB.ZIP"},
     true},
    {"InterpreterMissingAtTheSecond",
     FakeFault::kInterpreterMissing,
     2,
     false,
     kBuildingAB + "RunFailure: Illegal function call",
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"CopyFails",
     FakeFault::kCopyFails,
     2,
     false,
     kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy + ": Access denied.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"WaitingCopyCannotBeMadeWhole",
     FakeFault::kWaitingCopyFails,
     2,
     true,
     kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy + ": Access denied.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ArchiverFailsAndTheWholeCopyIsTooLarge",
     FakeFault::kArchiverFails,
     1,
     false,
     kBuildingA +
         "Check failed for chunk NUMBERSA.ZIP: it has 2480 bytes, more than the 2300 asked for "
         "(the archiver said: error: QVTEMP.ZIP is not usable: it is broken).\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSB.ZIP"},
     true},
    // Without its archiver the chunk would be the whole copy: the cause is said, not its size.
    {"ArchiverMissing",
     FakeFault::kArchiverMissing,
     1,
     false,
     kBuildingA + "Check failed for chunk NUMBERSA.ZIP: the archiver pkzip was not found.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ArchiverMissingWithTheCopyWaiting",
     FakeFault::kArchiverMissing,
     2,
     true,
     kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: the archiver pkzip was not found.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ChunkMissesAnEntry",
     FakeFault::kArchiverDropsEntry,
     2,
     false,
     kBuildingAB +
         "Check failed for chunk NUMBERSB.ZIP: it lacks C.TXT, which was planned for it.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ChunkWrittenFromThePlanMissesAnEntry",
     FakeFault::kArchiverDropsEntry,
     2,
     true,
     kBuildingAB +
         "Check failed for chunk NUMBERSB.ZIP: it lacks C.TXT, which was planned for it.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ChunkHoldsAnEntryOfAnother",
     FakeFault::kArchiverKeepsExtra,
     1,
     false,
     kBuildingA +
         "Check failed for chunk NUMBERSA.ZIP: it holds B.TXT, which was planned for another "
         "chunk.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ArchiverLosesTheCopy",
     FakeFault::kArchiverLosesCopy,
     2,
     false,
     kBuildingAB + "Check failed for chunk NUMBERSB.ZIP: " + kNoCopy + ".\r\n" + kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    // The run's rename must not replace a file that took the chunk's name meanwhile, and the
    // run's copy is removed.
    {"RenameFindsTheNameTaken",
     FakeFault::kChunkNameTaken,
     1,
     false,
     kBuildingA +
         "Check failed for chunk NUMBERSA.ZIP: another file took its name during the run, and "
         "is left as it is.\r\n" +
         kIncomplete,
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     true},
    {"ArchiveChangesBeforeItsDeletion",
     FakeFault::kArchiveGrows,
     1,
     false,
     kBuildingAB + "Check failed for NUMBERS.ZIP: it changed while it was split.\r\n"
                   "NUMBERS.ZIP is kept: its chunks may not hold all of it.\r\n",
     {"NUMBERS.ZIP", "NUMBERSA.ZIP", "NUMBERSB.ZIP"},
     false},
};

class ChunkLoopTest : public testing::TestWithParam<LoopCase> {};

TEST_P(ChunkLoopTest, SaysWhatFailedAndLeavesNoWorkFile) {
  const LoopCase& c = GetParam();
  Workshop shop(ThreeEntries());
  const std::string older = shop.WriteOlderChunk("NUMBERSB.ZIP", {2});
  FakeChunkCommands commands(shop.source(), c.copy_waits, c.fault, c.chunk);
  EXPECT_EQ(c.output, shop.MakeChunksOutput(kWorkingMax, commands));
  EXPECT_EQ(c.left, shop.Files());
  EXPECT_EQ(c.older_back, shop.dir().Read("NUMBERSB.ZIP") == older);
  if (c.fault == FakeFault::kChunkNameTaken && c.chunk == 1) {
    EXPECT_EQ("someone else's", shop.dir().Read("NUMBERSA.ZIP"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkLoopTest, testing::ValuesIn(kLoopCases),
                         [](const auto& row) { return std::string(row.param.name); });

// When another file takes the name of a chunk whose older file was moved aside, the older file
// cannot go back: it stays under its private name beside that file, and the run says where.
TEST(ChunkLoopTest, OlderFileKeptAsideIsSaid) {
  Workshop shop(ThreeEntries());
  const std::string older = shop.WriteOlderChunk("NUMBERSB.ZIP", {2});
  FakeChunkCommands commands(shop.source(), false, FakeFault::kChunkNameTaken, 2);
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
  EXPECT_EQ((std::vector<std::string>{"A.TXT\r\n", "B.TXT\r\nC.TXT\r\n"}), commands.lists());
}

TEST(ChunkLoopTest, IndexOutsideTheDirectoryEndsBeforeAnything) {
  Workshop shop(ThreeEntries());
  FakeChunkCommands commands(shop.source());
  EntryLists lists = EntryListsOf(shop.source().directory);
  lists.EntryIndices[2] = 3;
  ScopedConsoleCapture capture;
  try {
    MakeChunks(lists.EntryNames, kWorkingMax, lists.EntryCount, lists.EntrySizes,
               lists.EntryIndices, "NUMBERS.ZIP", "", shop.source(), commands);
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ("Subscript out of range", failure.what());
  }
  EXPECT_TRUE(commands.lines().empty());
  EXPECT_EQ((std::set<std::string>{"NUMBERS.ZIP"}), shop.Files());
}

}  // namespace
}  // namespace qv
