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

}  // namespace
}  // namespace qv
