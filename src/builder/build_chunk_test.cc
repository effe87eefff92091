#include "builder/build_chunk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/failure.h"
#include "builder/build_run.h"
#include "builder/fake_chunk_commands.h"
#include "console/console.h"
#include "planner/plan.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

using test::ZipBuilder;

TEST(ChunkNameTest, LetterBeforeTheExtension) {
  EXPECT_EQ("NUMBERSA.ZIP", ChunkNameFor("NUMBERS.ZIP", 1));
  EXPECT_EQ("NUMBERSC.ZIP", ChunkNameFor("NUMBERS.ZIP", 3));
  EXPECT_EQ("KILOZ.ZIP", ChunkNameFor("KILO.ZIP", 26));
  EXPECT_EQ("C:\\DATA\\FROMDADA.ZIP", ChunkNameFor("C:\\DATA\\FROMDAD.ZIP", 1));
  // Only the null file's name passes through LowerCase; the other two work files appear as their
  // constants spell them.
  EXPECT_EQ("pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null", DeleteCommand);
}

// An archive in a temporary directory, read as the run reads it, with the 1-based lists the
// directory scan would give (entry 1 the last record).
class Archive {
 public:
  explicit Archive(const ZipBuilder& zip) {
    dir_.Write("NUMBERS.ZIP", zip.Bytes());
    Reread();
  }
  // ASSERT_TRUE returns from the function it stands in, which a constructor does not allow, so the
  // reading has a method of its own. The lists are rebuilt last, from the source just stored, so
  // that both describe the same directory.
  void Reread() {
    Result<HostFile> file = HostFile::OpenForReading(path(), LinkRule::kFollow);
    EXPECT_TRUE(file) << file.error();
    Result<ArchiveSource> read = ReadArchiveSource(std::move(*file), path());
    ASSERT_TRUE(read) << read.error();
    source_ = std::move(*read);
    lists_ = EntryListsOf(source_.directory);
  }
  // MakeChunks as the run calls it, for runs that end before a chunk is built: no line may run.
  std::string MakeChunksOutput(int64_t WorkingMax, const std::string& zip_name = "NUMBERS.ZIP") {
    ScopedConsoleCapture capture;
    test::FakeChunkCommands commands(source_);
    MakeChunks(lists_.EntryNames, WorkingMax, lists_.EntryCount, lists_.EntrySizes,
               lists_.EntryIndices, zip_name, "", source_, commands);
    // BuildChunk runs its first line before it announces the chunk, so an empty list shows that no
    // chunk was begun.
    EXPECT_TRUE(commands.lines().empty());
    return capture.text();
  }
  // The chunk of these directory indices, written as the archiver writes it.
  void WriteChunk(const std::string& file_name, const std::vector<size_t>& kept) {
    // kept holds 0-based indices in directory order, not slots of the 1-based lists: with A.TXT,
    // B.TXT and C.TXT added in turn, {2} writes C.TXT alone.
    Result<HostFile> out = HostFile::CreateNew(dir_ / file_name, 0644);
    ASSERT_TRUE(out) << out.error();
    Result<Done> written = WriteTrimmedArchive(source_.file, source_.directory, kept, *out);
    ASSERT_TRUE(written) << written.error();
  }
  std::string path() const { return dir_ / "NUMBERS.ZIP"; }
  std::string stem() const { return dir_ / "NUMBERS"; }
  const test::TempDir& dir() const { return dir_; }
  ArchiveSource& source() { return source_; }

 private:
  test::TempDir dir_;
  ArchiveSource source_;
  EntryLists lists_;
};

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

// The text up to the name takes 66 columns. Fourteen characters more fill a row of 80 exactly and
// stay on it; fifteen would make 81, so the name moves to the next row.
TEST(MakeChunksTest, LongNamesStartOnTheNextRow) {
  Archive fifteen(ZipBuilder{}.Add("FIFTEEN-CHARS.X", 20000));
  EXPECT_NE(std::string::npos,
            fifteen.MakeChunksOutput(11800).find("information), \r\nFIFTEEN-CHARS.X\r\n"));
  Archive fourteen(ZipBuilder{}.Add("FOURTEEN-CHARS", 20000));
  EXPECT_NE(std::string::npos,
            fourteen.MakeChunksOutput(11800).find("information), FOURTEEN-CHARS\r\n"));
}

// The screening refuses only sizes above WorkingMax, so 11800 passes it. The plan then weighs the
// entry as 11800 + 288 = 12088 against a limit of 11800 - 288 = 11512, and leaves it out without
// ending in the oversize message.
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
  // A ZIP local header takes 30 bytes plus the name and a central record 46 plus the name, so this
  // entry needs 676 bytes for the two, well over 288.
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

// At a WorkingMax of 1600 the limit for a chunk is 1600 - 288 = 1312. Two entries of 1288 cannot
// share that, so 27 entries need 27 chunks.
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
    // Returned as a temporary, the object is built in place and needs no copy or move. Each call
    // makes a new archive in a directory of its own.
    return Archive(zip.Add("SMALL", 10));
  };
  const std::string refused =
      "NUMBERS.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n"
      "The smallest size that needs at most 26 chunks is 2074.\r\n";
  EXPECT_EQ(refused, archive().MakeChunksOutput(1600));
  // One byte below the size named, the limit is 2073 - 200 - 288 = 1585, one short of the 1288 +
  // 298 = 1586 that the small entry needs to share a chunk.
  EXPECT_EQ(refused, archive().MakeChunksOutput(2073 - 200));
  // There are 28 slots for 27 entries because slot 0 is unused; the small entry is in the last
  // one.
  std::vector<int64_t> sizes(28, 1288);
  sizes[27] = 298;
  EXPECT_EQ(26, ChunksNeeded(sizes, 27, 2074 - 200 - EntryOverhead, kMostChunks));
  EXPECT_EQ(27, ChunksNeeded(sizes, 27, 2073 - 200 - EntryOverhead, kMostChunks));
}

TEST(MakeChunksTest, ChunkNameTheRulesRefuseEndsBeforeAnything) {
  Archive archive(ZipBuilder{}.Add("A", 100));
  ScopedConsoleCapture capture;
  try {
    // The chunk letter would make nine characters before the dot, ABCDEFGHA.ZIP. Only the name
    // passed in differs here; the archive on disk is still NUMBERS.ZIP.
    archive.MakeChunksOutput(11800, "ABCDEFGH.ZIP");
    ADD_FAILURE() << "no failure";
  } catch (const RunFailure& failure) {
    EXPECT_STREQ("Bad file name", failure.what());
  }
  EXPECT_EQ("", capture.text());
}

std::string Expand(std::string text, const std::string& stem) {
  // The search goes on behind the inserted stem, so an @ within the directory's own path is not
  // replaced again and the loop ends.
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + stem.size())) {
    text.replace(at, 1, stem);
  }
  return text;
}

// A file under a chunk's name before the run decides it: an older chunk of the archive is
// replaced later; anything else refuses the run before anything is written.
struct OlderFileCase {
  const char* name;
  const char* file_name;               // in the archive's folder
  std::function<std::string()> bytes;  // what it holds
  bool read_only;
  const char* output;  // @ stands for the archive's path without ".ZIP", # for its folder's
};

void PrintTo(const OlderFileCase& row, std::ostream* os) { *os << row.name; }

const OlderFileCase kOlderFileCases[] = {
    {"UnrelatedArchive", "NUMBERSA.ZIP", [] { return ZipBuilder{}.Add("NOTES.TXT", 300).Bytes(); },
     false,
     "@A.ZIP is not a chunk of @.ZIP: it holds NOTES.TXT, which is not in the archive; move it "
     "away or rename it, then run again. Aborting.\r\n"},
    {"SameNameOtherBytes", "NUMBERSA.ZIP",
     [] { return ZipBuilder{}.AddData("A.TXT", std::string(400, 'x')).Bytes(); }, false,
     "@A.ZIP is not a chunk of @.ZIP: the central record of A.TXT is not the archive's; move it "
     "away or rename it, then run again. Aborting.\r\n"},
    {"NotAZipInLowerCase", "numbersb.zip", [] { return std::string("my notes"); }, false,
     "#numbersb.zip is not a chunk of @.ZIP: it is not a ZIP archive that reads (it has no end "
     "record); move it away or rename it, then run again. Aborting.\r\n"},
    {"ReadOnlyOlderChunk", "NUMBERSA.ZIP", [] { return ZipBuilder{}.Add("C.TXT", 200).Bytes(); },
     true,
     "@A.ZIP is read-only, so this split cannot replace it: make it writable or move it away, "
     "then run again. Aborting.\r\n"},
};

class OlderFileTest : public testing::TestWithParam<OlderFileCase> {};

TEST_P(OlderFileTest, RefusedBeforeAnythingIsWritten) {
  const OlderFileCase& c = GetParam();
  Archive archive(ZipBuilder{}.Add("A.TXT", 400).Add("B.TXT", 300).Add("C.TXT", 200));
  const std::string bytes = c.bytes();
  archive.dir().Write(c.file_name, bytes);
  if (c.read_only) {
    std::filesystem::permissions(archive.dir() / c.file_name, std::filesystem::perms::owner_read);
  }
  // A chunk for each entry.
  std::string output = Expand(c.output, archive.stem());
  if (size_t at = output.find('#'); at != std::string::npos) {
    output.replace(at, 1, archive.dir().path() + "/");
  }
  EXPECT_EQ(output, archive.MakeChunksOutput(1200, archive.stem() + ".ZIP"));
  EXPECT_TRUE(bytes == archive.dir().Read(c.file_name));
}

INSTANTIATE_TEST_SUITE_P(Table, OlderFileTest, testing::ValuesIn(kOlderFileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An entry the split leaves out is held by no chunk: an older file that holds it is not
// replaced, though it is a chunk of the archive.
TEST(OlderFileTest, OneThatHoldsAnEntryLeftOutIsRefused) {
  Archive archive(ZipBuilder{}.Add("EXACT.DAT", 11800).Add("SMALL", 100));
  archive.WriteChunk("NUMBERSA.ZIP", {0});
  EXPECT_EQ(Expand("@A.ZIP holds EXACT.DAT, which this split leaves out: move it away or rename "
                   "it, then run again. Aborting.\r\n",
                   archive.stem()),
            archive.MakeChunksOutput(11800, archive.stem() + ".ZIP"));
}

enum class Held { kNo, kOpen, kIdentityOnly };

// The final clean-up over chunks written by the archiver's own writer, then tampered with.
struct CleanUpCase {
  const char* name;
  std::vector<std::vector<size_t>> written;  // entries each chunk file holds
  std::vector<std::vector<size_t>> planned;  // entries planned for each chunk
  std::function<void(Archive&)> tamper;      // after the chunks are written; may be empty
  int64_t requested_size;
  bool left_out;
  const char* keep_word;
  bool archive_deleted;
  const char* output;  // @ stands for the archive's path without ".ZIP"
  // How the run knows each chunk: held open on the file its proof read; or, past the
  // descriptors it may hold, by that file's identity alone; or not at all (read back whole).
  Held held;
  const char* chunks_left;  // the letters of the chunks there afterwards
};

// GoogleTest finds this overload by the argument's namespace and prints the row's name in place of
// its raw bytes.
void PrintTo(const CleanUpCase& row, std::ostream* os) { *os << row.name; }

void Append(const std::string& path, const std::string& bytes) {
  // The temporary stream closes at the end of the statement, so the bytes have reached the file
  // before the clean-up looks at it.
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// Opening for both reading and writing keeps the old contents. The second seek is needed twice
// over: the read moved the position on, and a file stream requires one between reading and
// writing. Flipping the lowest bit changes the byte whatever it was, and the file keeps its
// length.
void FlipByte(const std::string& path, std::streamoff at) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekg(at);
  char c = 0;
  file.get(c);
  file.seekp(at);
  file.put(static_cast<char>(c ^ 1));
}

// Sets a file's modification time back to what it was, as a tool that hides a change does.
void KeepingTheTime(const std::string& path, const std::function<void()>& change) {
  const std::filesystem::file_time_type before = std::filesystem::last_write_time(path);
  change();
  std::filesystem::last_write_time(path, before);
}

const CleanUpCase kCleanUpCases[] = {
    {"EverythingSound",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     {},
     12000,
     false,
     "",
     true,
     "",
     Held::kOpen,
     "AB"},
    {"KeepWordKeeps",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     {},
     12000,
     false,
     "KEEP",
     false,
     "",
     Held::kOpen,
     "AB"},
    {"KeeperDoesNot",
     {{0, 1, 2}},
     {{0, 1, 2}},
     {},
     12000,
     false,
     "KEEPER",
     true,
     "",
     Held::kOpen,
     "A"},
    {"EntriesLeftOut",
     {{0, 1}},
     {{0, 1}},
     {},
     12000,
     true,
     "",
     false,
     "@.ZIP is kept: it holds the only copy of the files left out.\r\n",
     Held::kOpen,
     "A"},
    {"MissingChunk",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) { std::filesystem::remove(a.stem() + "B.ZIP"); },
     12000,
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: it cannot be read back (No such file or directory).\r\n"
     "@.ZIP is kept: the split is incomplete.\r\n",
     Held::kOpen,
     "A"},
    // Read back whole, a chunk the run cannot show to be its own is never removed.
    {"ChunkHoldsAnEntryOfAnother",
     {{0, 1, 2}, {2}},
     {{0, 1}, {2}},
     {},
     12000,
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: it holds C.TXT, which was planned for another chunk.\r\n"
     "@.ZIP is kept: @A.ZIP is left as it is and the split is incomplete.\r\n",
     Held::kNo,
     "AB"},
    {"ChunkTooLarge",
     {{0, 1, 2}},
     {{0, 1, 2}},
     {},
     1000,
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: it has 1180 bytes, more than the 1000 asked for.\r\n"
     "@.ZIP is kept: @A.ZIP is left as it is and the split is incomplete.\r\n",
     Held::kNo,
     "A"},
    // The run's own chunk, unchanged since its proof, that holds an entry another chunk holds.
    {"EntryInTwoChunks",
     {{0, 1}, {1, 2}},
     {{0, 1}, {1, 2}},
     {},
     12000,
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: it holds B.TXT, which another chunk holds too.\r\n"
     "@.ZIP is kept: @B.ZIP is removed and the split is incomplete.\r\n",
     Held::kOpen,
     "A"},
    {"EntryInNoChunk",
     {{0, 1}},
     {{0, 1}},
     {},
     12000,
     false,
     "",
     false,
     "Check failed: C.TXT is in no chunk.\r\n@.ZIP is kept: the split is incomplete.\r\n",
     Held::kOpen,
     "A"},
    // Written into after its proof, by whoever: read back whole, and left as it is.
    {"DataByteFlipped",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) { FlipByte(a.stem() + "B.ZIP", 45); },
     12000,
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: the stored bytes of C.TXT are not the archive's.\r\n"
     "@.ZIP is kept: @B.ZIP is left as it is and the split is incomplete.\r\n",
     Held::kOpen,
     "AB"},
    {"OnlyAnEndRecordWithTheRightCount",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) {
       // These 22 bytes are an end record that counts one entry, as planned for chunk B, with no
       // directory before it; a check of the count alone would pass it. The length 12 is given
       // because the literal holds NULs.
       a.dir().Write("NUMBERSB.ZIP",
                     std::string("PK\x05\x06\0\0\0\0\1\0\1\0", 12) + std::string(10, '\0'));
     },
     12000,
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: it is not a ZIP archive that reads (the central directory "
     "is too short for its 1 entries).\r\n"
     "@.ZIP is kept: @B.ZIP is left as it is and the split is incomplete.\r\n",
     Held::kOpen,
     "AB"},
    // The user's own file moved over a chunk the run made: it stays, whatever it holds.
    {"ChunkNameTakenByAnotherFile",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) {
       a.dir().Write("MINE.ZIP", "the user's own");
       std::filesystem::rename(a.dir() / "MINE.ZIP", a.stem() + "A.ZIP");
     },
     12000,
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: another file took its name after it was made, and is left "
     "as it is.\r\n"
     "@.ZIP is kept: the split is incomplete.\r\n",
     Held::kOpen,
     "AB"},
    {"ArchiveAppendedTo",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) { Append(a.path(), "more"); },
     12000,
     false,
     "",
     false,
     "Check failed for @.ZIP: it changed while it was split.\r\n"
     "@.ZIP is kept: its chunks may not hold all of it.\r\n",
     Held::kOpen,
     "AB"},
    // A name in the directory changed in place, the size and the time as they were.
    {"ArchiveDirectoryChangedInPlace",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) {
       KeepingTheTime(a.path(),
                      [&] { FlipByte(a.path(), a.source().directory.directory_at + 46); });
     },
     12000,
     false,
     "",
     false,
     "Check failed for @.ZIP: it changed while it was split.\r\n"
     "@.ZIP is kept: its chunks may not hold all of it.\r\n",
     Held::kOpen,
     "AB"},
    {"ArchiveReplaced",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) {
       a.dir().Write("OTHER.ZIP", ZipBuilder{}.Add("A.TXT", 400).Add("B.TXT", 300).Bytes());
       // The rename puts another file under the archive's name, while the source's handle stays on
       // the old one. Only looking at the name again can show the change.
       std::filesystem::rename(a.dir() / "OTHER.ZIP", a.path());
     },
     12000,
     false,
     "",
     false,
     "Check failed for @.ZIP: it changed while it was split.\r\n"
     "@.ZIP is kept: its chunks may not hold all of it.\r\n",
     Held::kOpen,
     "AB"},
    // Past the descriptors it may hold, a chunk is known by its identity: the same rules.
    {"ChunkNameTakenByAnotherFileBeyondTheDescriptors",
     {{0, 1}, {2}},
     {{0, 1}, {2}},
     [](Archive& a) {
       a.dir().Write("MINE.ZIP", "the user's own");
       std::filesystem::rename(a.dir() / "MINE.ZIP", a.stem() + "A.ZIP");
     },
     12000,
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: another file took its name after it was made, and is left "
     "as it is.\r\n"
     "@.ZIP is kept: the split is incomplete.\r\n",
     Held::kIdentityOnly,
     "AB"},
    {"EntryInTwoChunksBeyondTheDescriptors",
     {{0, 1}, {1, 2}},
     {{0, 1}, {1, 2}},
     {},
     12000,
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: it holds B.TXT, which another chunk holds too.\r\n"
     "@.ZIP is kept: @B.ZIP is removed and the split is incomplete.\r\n",
     Held::kIdentityOnly,
     "A"},
};

class FinalCleanUpTest : public testing::TestWithParam<CleanUpCase> {};

TEST_P(FinalCleanUpTest, DeletesTheArchiveOnlyOnceEveryEntryIsProven) {
  const CleanUpCase& c = GetParam();
  Archive archive(ZipBuilder{}.Add("A.TXT", 400).Add("B.TXT", 300).Add("C.TXT", 200));
  std::vector<BuiltChunk> chunks;
  for (size_t i = 0; i < c.written.size(); ++i) {
    std::string name = ChunkNameFor(archive.stem() + ".ZIP", static_cast<int32_t>(i + 1));
    archive.WriteChunk(std::filesystem::path(name).filename(), c.written[i]);
    ProvenChunk proven;
    if (c.held != Held::kNo) {
      Result<HostFile> file = HostFile::OpenForReading(name, LinkRule::kNoFollow);
      ASSERT_TRUE(file) << file.error();
      Result<FileIdentity> identity = file->Identity();
      ASSERT_TRUE(identity) << identity.error();
      proven = {std::move(*file), *identity};
      if (c.held == Held::kIdentityOnly) {
        proven.file = HostFile{};
      }
    }
    chunks.push_back({name, c.planned[i], std::move(proven)});
  }
  if (c.tamper) {
    c.tamper(archive);
  }
  ScopedConsoleCapture capture;
  FinalCleanUp(archive.stem() + ".ZIP", c.keep_word, chunks, c.left_out, c.requested_size,
               archive.source());
  EXPECT_EQ(Expand(c.output, archive.stem()), capture.text());
  EXPECT_EQ(!c.archive_deleted, std::filesystem::exists(archive.path()));
  std::string left;
  for (char letter : std::string("ABC")) {
    if (std::filesystem::exists(archive.stem() + letter + ".ZIP")) {
      left.push_back(letter);
    }
  }
  EXPECT_EQ(c.chunks_left, left);
}

// The row's name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FinalCleanUpTest, testing::ValuesIn(kCleanUpCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
