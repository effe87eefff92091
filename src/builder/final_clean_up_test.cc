#include "builder/final_clean_up.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "builder/run_names.h"
#include "builder/test_archive.h"
#include "console/console.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::Archive;
using test::Expand;
using test::ZipBuilder;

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

void PrintTo(const CleanUpCase& row, std::ostream* os) { *os << row.name; }

void Append(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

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

INSTANTIATE_TEST_SUITE_P(Table, FinalCleanUpTest, testing::ValuesIn(kCleanUpCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
