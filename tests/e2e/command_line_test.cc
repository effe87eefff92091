// Whole runs for what people and scripts type: the words as the shell passes them, options,
// sizes with units, names in other alphabets and with drives. Each case runs the real binaries
// in a fresh directory and reads the chunks back with independent readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "read_back.h"
#include "run_output.h"
#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ProgramResult;
using test::ReadArchive;
using test::RunQuorvel;
using test::TempDir;

// Three entries of 988, 888 and 788 bytes with their headers: at 1600 each is a chunk of its
// own.
std::string ThreeEntries() {
  return test::ZipBuilder{}.Add("A", 700).Add("B", 600).Add("C", 500).Bytes();
}

ReadArchive ReadArchiveAt(const std::string& path) {
  std::string why;
  std::optional<ReadArchive> read = test::ReadBack(path, why);
  EXPECT_TRUE(read) << path << ": " << why;
  return read.value_or(ReadArchive());
}

// The chunk files stem + A.ZIP ... in folder, in order.
std::vector<std::string> ChunksIn(const std::string& folder, const std::string& stem) {
  std::vector<std::string> chunks;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = stem + letter + ".ZIP";
    if (std::filesystem::exists(std::filesystem::path(folder) / name)) {
      chunks.push_back(name);
    }
  }
  return chunks;
}

// The chunks in folder hold exactly the entries of original, each chunk tested clean by every
// reader and no larger than requested.
void ExpectChunksHold(const std::string& folder, const std::string& stem,
                      const ReadArchive& original, int64_t requested, size_t count) {
  std::vector<std::string> chunks = ChunksIn(folder, stem);
  EXPECT_EQ(count, chunks.size());
  std::vector<test::ReadEntry> together;
  for (const std::string& chunk : chunks) {
    const std::string path = (std::filesystem::path(folder) / chunk).string();
    SCOPED_TRACE(path);
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), requested);
    EXPECT_EQ("", test::ReadersComplaints(path));
    ReadArchive read = ReadArchiveAt(path);
    together.insert(together.end(), read.entries.begin(), read.entries.end());
  }
  EXPECT_TRUE(test::Sorted(original.entries) == test::Sorted(together))
      << "the chunks do not hold exactly the archive's entries";
}

void ExpectNoWorkFiles(const std::string& dir) {
  for (const char* name : {"QVLIST.$$$", "QVTEMP.ZIP", "NULL", "null"}) {
    EXPECT_FALSE(std::filesystem::exists(dir + "/" + name)) << name;
  }
}

// KEEP in every way a person or a script passes it, and the words that are not KEEP.
TEST(CommandLineTest, KeepAsTypedAndAsScriptsPassIt) {
  struct KeepCase {
    const char* name;
    std::vector<std::string> args;
    bool kept;
  };
  const KeepCase cases[] = {
      // A script's "$SIZE $KEEP" is one argument: its blank separates the words.
      {"KeepInTheSizesArgument", {"kilo", "1600 KEEP"}, true},
      {"KeepAfterBlanksInTheSizesArgument", {"kilo", "1600   keep"}, true},
      {"NoKeepInTheSizesArgument", {"kilo", "1600 KEEPS"}, false},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("KILO.ZIP", ThreeEntries());
    const ReadArchive original = ReadArchiveAt(dir / "KILO.ZIP");
    ProgramResult result = RunQuorvel(c.args, dir.path());
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(test::SplitOutput("KILO", 1600, 3, 3), result.out);
    EXPECT_EQ(c.kept, dir.Exists("KILO.ZIP"));
    if (c.kept) {
      EXPECT_TRUE(dir.Read("KILO.ZIP") == ThreeEntries()) << "kept, byte for byte";
    }
    ExpectChunksHold(dir.path(), "KILO", original, 1600, 3);
    ExpectNoWorkFiles(dir.path());
  }
}

// The name keeps the blanks inside its argument while the size's argument is split into words.
TEST(CommandLineTest, NameWithBlanksAndKeepInTheSizesArgument) {
  TempDir dir;
  std::filesystem::create_directories(dir / "My Documents");
  dir.Write("My Documents/kilo.zip", ThreeEntries());
  const ReadArchive original = ReadArchiveAt(dir / "My Documents/kilo.zip");
  ProgramResult result = RunQuorvel({"My Documents/kilo", "1600 keep"}, dir.path());
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(test::SplitOutput("MY DOCUMENTS/KILO", 1600, 3, 3), result.out);
  EXPECT_TRUE(dir.Exists("My Documents/kilo.zip"));
  ExpectChunksHold(dir / "My Documents", "KILO", original, 1600, 3);
}

// Names as people write them: letters beyond ASCII counted as characters, a drive before the
// name. Each splits, its chunks named as the run shows them.
TEST(CommandLineTest, NamesAsPeopleWriteThemSplit) {
  struct NameCase {
    const char* name;
    std::string file;   // the archive in the test's directory
    std::string typed;  // its name on the command line
    std::string stem;   // the chunks' names before their letter
    std::string shown;  // the same as the chunk lines show it
  };
  const NameCase cases[] = {
      // Six characters in eight bytes; only a-z change case, so the chunks keep the accents.
      {"SixCharactersInUtf8", "r\xC3\xA9sum\xC3\xA9.zip", "r\xC3\xA9sum\xC3\xA9",
       "R\xC3\xA9SUM\xC3\xA9", "R\xC3\xA9SUM\xC3\xA9"},
      {"SevenCharactersInUtf8",
       "donn\xC3\xA9"
       "es.zip",
       "donn\xC3\xA9"
       "es.zip",
       "DONN\xC3\xA9"
       "ES",
       "DONN\xC3\xA9"
       "ES"},
      {"DriveAndName", "numbers.zip", "c:numbers", "NUMBERS", "C:NUMBERS"},
      {"DriveAndNameInCapitals", "NUMBERS.ZIP", "C:NUMBERS.ZIP", "NUMBERS", "C:NUMBERS"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write(c.file, ThreeEntries());
    const ReadArchive original = ReadArchiveAt(dir / c.file);
    ProgramResult result = RunQuorvel({c.typed, "1600"}, dir.path());
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(test::SplitOutput(c.shown, 1600, 3, 3), result.out);
    EXPECT_EQ("", result.err);
    EXPECT_FALSE(dir.Exists(c.file));
    ExpectChunksHold(dir.path(), c.stem, original, 1600, 3);
    ExpectNoWorkFiles(dir.path());
  }
}

// What the run refuses before it reads anything, with the archive and the folder as they were.
TEST(CommandLineTest, RefusedBeforeAnythingIsRead) {
  struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  const RefusalCase cases[] = {
      // Without the refusal, MB would be the third word and the archive deleted.
      {"UnitAsAWordOfItsOwn",
       {"kilo", "10", "MB"},
       2,
       "10 MB: write the unit right after the number, as 10MB. Aborting.\r\n"},
      {"LetterUnitAsAWord",
       {"kilo", "10", "M"},
       2,
       "10 M: write the unit right after the number, as 10M. Aborting.\r\n"},
      {"UnitAsTyped",
       {"kilo", "1.5 gib"},
       2,
       "1.5 gib: write the unit right after the number, as 1.5gib. Aborting.\r\n"},
      // 10MiB is 10,485,760 bytes, more than the archive holds.
      {"MebibytesAreRead",
       {"kilo", "10MiB"},
       4,
       "KILO.ZIP is only 2056 bytes! It already falls under your\r\n"
       "requested MaxSize of 10485760. Aborting.\r\n"},
      {"VolumeOfASplitSet",
       {"vol.zip.001", "1M"},
       3,
       "vol.zip.001 is one volume of a split set: join the volumes into one archive first (cat "
       "vol.zip.0* > vol.zip), then split that. Aborting.\r\n"},
      {"VolumeOfAZipSplitSet",
       {"vol.z01", "1M"},
       3,
       "vol.z01 is one volume of a split set: join the volumes into one archive first (zip -s 0 "
       "vol.zip --out whole.zip), then split that. Aborting.\r\n"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("KILO.ZIP", ThreeEntries());
    dir.Write("vol.zip.001", "PK\x07\x08 the first volume");
    dir.Write("vol.z01", "PK\x07\x08 the first volume");
    const std::set<std::string> before = test::NamesIn(dir.path());
    ProgramResult result = RunQuorvel(c.args, dir.path());
    EXPECT_EQ(c.status, result.status);
    EXPECT_EQ(c.output, result.out);
    EXPECT_EQ("", result.err);
    EXPECT_EQ(before, test::NamesIn(dir.path()));
    EXPECT_TRUE(dir.Read("KILO.ZIP") == ThreeEntries());
  }
}

// A unit is read after the number: the banner shows the bytes understood, and the chunks keep
// under them.
TEST(CommandLineTest, BinaryUnitSplits) {
  TempDir dir;
  dir.Write("KILO.ZIP", ThreeEntries());
  const ReadArchive original = ReadArchiveAt(dir / "KILO.ZIP");
  ProgramResult result = RunQuorvel({"kilo", "2KiB", "keep"}, dir.path());
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(test::SplitOutput("KILO", 2048, 3, 3), result.out);
  ExpectChunksHold(dir.path(), "KILO", original, 2048, 3);
}

}  // namespace
}  // namespace qv
