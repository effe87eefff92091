#include "builder/build_chunk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;

TEST(ChunkNameTest, LetterBeforeTheExtension) {
  EXPECT_EQ("NUMBERSA.ZIP", ChunkNameFor("NUMBERS.ZIP", 1));
  EXPECT_EQ("NUMBERSC.ZIP", ChunkNameFor("NUMBERS.ZIP", 3));
  EXPECT_EQ("KILOZ.ZIP", ChunkNameFor("KILO.ZIP", 26));
  EXPECT_EQ("C:\\DATA\\FROMDADA.ZIP", ChunkNameFor("C:\\DATA\\FROMDAD.ZIP", 1));
}

// The final clean-up over chunks made in a temporary directory.
struct CleanUpCase {
  const char* name;
  std::vector<int> chunk_entries;  // entries each chunk file really holds; -1: no file
  std::vector<int> listed;         // entries listed for each chunk
  int entry_count;
  int64_t requested_size;
  const char* directory_problem;
  bool left_out;
  const char* keep_word;
  bool archive_deleted;
  const char* output;
};

// Rows print as their names in test listings.
void PrintTo(const CleanUpCase& row, std::ostream* os) { *os << row.name; }

const CleanUpCase kCleanUpCases[] = {
    {"EverythingSound", {2, 1}, {2, 1}, 3, 12000, "", false, "", true, ""},
    {"KeepWordKeeps", {2, 1}, {2, 1}, 3, 12000, "", false, "KEEP", false, ""},
    {"KeeperDoesNot", {1}, {1}, 1, 12000, "", false, "KEEPER", true, ""},
    {"MissingChunk",
     {2, -1},
     {2, 1},
     3,
     12000,
     "",
     false,
     "",
     false,
     "Check failed for chunk @B.ZIP: it was not made.\r\n@.ZIP is kept: not every chunk passed "
     "its check.\r\n"},
    {"ChunkHoldsMoreThanListed",
     {3},
     {2},
     3,
     12000,
     "",
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: it holds 3 entries where 2 were listed for it.\r\n@.ZIP is "
     "kept: not every chunk passed its check.\r\n"},
    {"ChunkTooLarge",
     {2},
     {2},
     2,
     100,
     "",
     false,
     "",
     false,
     "Check failed for chunk @A.ZIP: it has 1186 bytes, more than the 100 asked for.\r\n@.ZIP is "
     "kept: not every chunk passed its check.\r\n"},
    {"ChunksMissAnEntry",
     {1},
     {1},
     2,
     12000,
     "",
     false,
     "",
     false,
     "Check failed: the chunks hold 1 entries, @.ZIP 2.\r\n@.ZIP is kept: not every chunk passed "
     "its check.\r\n"},
    {"DirectoryNotCovered",
     {1},
     {1},
     1,
     12000,
     "the directory was not read",
     false,
     "",
     false,
     "Check failed for @.ZIP: the directory was not read.\r\n@.ZIP is kept: not every chunk "
     "passed its check.\r\n"},
    {"EntriesLeftOut",
     {1},
     {1},
     2,
     12000,
     "",
     true,
     "",
     false,
     "@.ZIP is kept: it holds the only copy of the files left out.\r\n"},
};

std::string Expand(std::string text, const std::string& stem) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + stem.size())) {
    text.replace(at, 1, stem);
  }
  return text;
}

class FinalCleanUpTest : public testing::TestWithParam<CleanUpCase> {};

TEST_P(FinalCleanUpTest, DeletesTheArchiveOnlyWhenEveryCheckPasses) {
  const CleanUpCase& c = GetParam();
  test::TempDir dir;
  std::string stem = dir / "NUMBERS";
  dir.Write("NUMBERS.ZIP", ZipBuilder{}.Add("A", 1).Bytes());
  CleanUpFacts facts;
  facts.EntryCount = c.entry_count;
  facts.requested_size = c.requested_size;
  facts.directory_problem = c.directory_problem;
  facts.entries_left_out = c.left_out;
  for (size_t i = 0; i < c.chunk_entries.size(); ++i) {
    BuiltChunk chunk{ChunkNameFor(stem + ".ZIP", static_cast<int32_t>(i + 1)), c.listed[i]};
    if (c.chunk_entries[i] >= 0) {
      ZipBuilder zip;
      for (int k = 0; k < c.chunk_entries[i]; ++k) {
        zip.Add("E" + std::to_string(k), 500);
      }
      zip.Comment(std::string("PK\x05\x06", 4));  // a false record in the comment is passed over
      dir.Write(chunk.name.substr(dir.path().size() + 1), zip.Bytes());
    }
    facts.chunks.push_back(chunk);
  }
  ScopedConsoleCapture capture;
  FinalCleanUp(stem + ".ZIP", c.keep_word, facts);
  EXPECT_EQ(Expand(c.output, stem), capture.text());
  EXPECT_EQ(!c.archive_deleted, dir.Exists("NUMBERS.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Table, FinalCleanUpTest, testing::ValuesIn(kCleanUpCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
