// Whole splits on real archives: every chunk is read back by independent readers, and the
// chunks together must hold exactly the archive's entries, their data byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "read_back.h"
#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ProgramResult;
using test::ReadEntry;
using test::RunProgram;
using test::RunQuorvel;
using test::TempDir;

// The entries of an archive as the independent readers read them back.
std::vector<ReadEntry> EntriesOf(const std::string& path) {
  std::string why;
  std::optional<test::ReadArchive> read = test::ReadBack(path, why);
  EXPECT_TRUE(read) << path << ": " << why;
  return read ? read->entries : std::vector<ReadEntry>();
}

// Runs zip (Info-ZIP) in dir with the given arguments.
void Zip(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "zip");
  test::ProgramOptions options;
  options.cwd = dir.path();
  options.env.emplace("TZ", "UTC");
  ProgramResult result = RunProgram(args, options);
  ASSERT_EQ(0, result.status) << result.out << result.err;
}

std::vector<std::string> ChunkFiles(const std::string& dir, const std::string& stem) {
  std::vector<std::string> chunks;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = stem + letter + ".ZIP";
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) {
      chunks.push_back(name);
    }
  }
  return chunks;
}

// The checks every successful split must pass.
void ExpectSoundSplit(const std::string& dir, const std::string& stem,
                      const std::vector<ReadEntry>& original, int64_t requested) {
  std::vector<std::string> chunks = ChunkFiles(dir, stem);
  ASSERT_FALSE(chunks.empty());
  std::vector<ReadEntry> together;
  for (const std::string& chunk : chunks) {
    std::string path = std::filesystem::path(dir) / chunk;
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), requested) << chunk;
    EXPECT_EQ("", test::ReadersComplaints(path)) << chunk;
    std::vector<ReadEntry> entries = EntriesOf(path);
    EXPECT_FALSE(entries.empty()) << chunk;
    together.insert(together.end(), entries.begin(), entries.end());
  }
  std::vector<ReadEntry> expected = test::Sorted(original);
  together = test::Sorted(together);
  EXPECT_EQ(expected.size(), together.size());
  EXPECT_TRUE(expected == together) << "the chunks do not hold exactly the archive's entries";
}

void ExpectNoWorkFiles(const std::string& dir) {
  for (const char* name : {"QVLIST.$$$", "QVTEMP.ZIP", "NULL", "null"}) {
    EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/" + name)) << name;
  }
}

// An archive by Info-ZIP with the kinds of entries users meet: deflated and stored data,
// directories, an archive comment, names with bytes above 127.
std::string MakeInfoZipArchive(const TempDir& dir, const std::string& name) {
  std::filesystem::create_directories(dir / "src/docs");
  for (int i = 0; i < 14; ++i) {
    dir.Write("src/docs/text" + std::to_string(i) + ".txt",
              std::string(static_cast<size_t>(500 + 300 * i), static_cast<char>('a' + i)) +
                  test::PatternData("t" + std::to_string(i), static_cast<uint32_t>(200 * i)));
  }
  for (int i = 0; i < 6; ++i) {
    dir.Write("src/raw" + std::to_string(i) + ".bin",
              test::PatternData("r" + std::to_string(i), static_cast<uint32_t>(900 + 700 * i)));
  }
  dir.Write("src/caf\xe9 \x84.txt", "name bytes above 127");
  test::ProgramOptions options;
  options.cwd = dir / "src";
  ProgramResult zip = RunProgram({"zip", "-q", "-r", "-n", ".bin", "../" + name, "."}, options);
  EXPECT_EQ(0, zip.status) << zip.err;
  ProgramResult comment =
      RunProgram({"/bin/sh", "-c", "echo 'an archive comment' | zip -q -z \"$0\"", dir / name});
  EXPECT_EQ(0, comment.status) << comment.err;
  std::filesystem::remove_all(dir / "src");
  return dir / name;
}

TEST(SplitTest, InfoZipArchiveSplitsIntoSoundChunks) {
  TempDir dir;
  std::string archive = MakeInfoZipArchive(dir, "numbers.zip");
  std::vector<ReadEntry> original = EntriesOf(archive);
  ProgramResult result = RunQuorvel({"numbers", "12000"}, dir.path());
  EXPECT_EQ(0, result.status);
  EXPECT_NE(std::string::npos, result.out.find("Maximum size wanted per ZIP: 12000 \r\n"));
  EXPECT_NE(std::string::npos, result.out.find("Building Chunk: NUMBERSA.ZIP\r\n")) << result.out;
  ExpectSoundSplit(dir.path(), "NUMBERS", original, 12000);
  ExpectNoWorkFiles(dir.path());
  EXPECT_FALSE(dir.Exists("numbers.zip"));  // deleted once every chunk passed its check
  std::vector<std::string> chunks = ChunkFiles(dir.path(), "NUMBERS");
  EXPECT_GE(chunks.size(), 3u);
  // The comment travels with every chunk.
  zip_t* first = zip_open((dir / chunks.front()).c_str(), ZIP_RDONLY, nullptr);
  ASSERT_NE(nullptr, first);
  EXPECT_STREQ("an archive comment", zip_get_archive_comment(first, nullptr, ZIP_FL_ENC_RAW));
  zip_discard(first);
}

// Through the interpreter COMSPEC names, each chunk starts as a whole copy that the archiver
// trims; without COMSPEC the program's own interpreter writes it once, straight from the
// archive. The chunks must be the same, byte for byte.
TEST(SplitTest, BothWaysOfMakingChunksGiveTheSameBytes) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"INFO.ZIP", TempDir::ReadFile(MakeInfoZipArchive(dir, "info.zip"))},
      {"DESC.ZIP", test::ZipBuilder{}
                       .Add("A.BIN", 3000)
                       .Descriptor()
                       .Add("B.BIN", 2500)
                       .EntryComment("entry")
                       .Add("C.BIN", 2000)
                       .Descriptor(false)
                       .Add("D.BIN", 1500)
                       .Comment("the comment")
                       .Bytes()},
      {"BIG64.ZIP", test::ZipBuilder{}
                        .Add("A.BIN", 3000)
                        .Zip64Central()
                        .Add("B.BIN", 2500)
                        .Add("C.BIN", 2000)
                        .Zip64Central()
                        .Zip64End()
                        .Trailing("appended")
                        .Bytes()},
  };
  for (const auto& [name, bytes] : archives) {
    SCOPED_TRACE(name);
    const std::string stem = name.substr(0, name.size() - 4);
    const std::string inside_dir = dir / ("inside-" + stem);
    const std::string comspec_dir = dir / ("comspec-" + stem);
    for (const std::string& where : {inside_dir, comspec_dir}) {
      std::filesystem::create_directories(where);
      std::ofstream(std::filesystem::path(where) / name, std::ios::binary) << bytes;
    }
    ProgramResult inside = RunQuorvel({stem, "6000"}, inside_dir);
    test::ProgramOptions options;
    options.env["COMSPEC"] = test::BinDir() + "/qvshell";
    ProgramResult through = RunQuorvel({stem, "6000"}, comspec_dir, options);
    EXPECT_EQ(inside.out, through.out);
    std::vector<std::string> chunks = ChunkFiles(inside_dir, stem);
    EXPECT_GE(chunks.size(), 2u) << inside.out;
    EXPECT_EQ(chunks, ChunkFiles(comspec_dir, stem));
    for (const std::string& chunk : chunks) {
      ProgramResult cmp = RunProgram({"cmp", (std::filesystem::path(inside_dir) / chunk).string(),
                                      (std::filesystem::path(comspec_dir) / chunk).string()});
      EXPECT_EQ(0, cmp.status) << chunk << ": " << cmp.out;
    }
  }
}

TEST(SplitTest, DataDescriptorsAndPythonArchives) {
  TempDir dir;
  for (int i = 0; i < 8; ++i) {
    dir.Write("F" + std::to_string(i) + ".DAT",
              test::PatternData("d" + std::to_string(i), static_cast<uint32_t>(1500 + 400 * i)));
  }
  Zip(dir, {"-q", "-fd", "DESC.ZIP", "F0.DAT", "F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT", "F5.DAT",
            "F6.DAT", "F7.DAT"});
  ProgramResult python =
      RunProgram({"python3", "-c",
                  "import sys, zipfile\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                  "  for i in range(30):\n"
                  "    z.writestr('p/%02d.txt' % i, ('line %d\\n' % i) * (10 * i + 5),\n"
                  "               zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)\n"
                  "  z.writestr('empty/', '')\n",
                  dir / "PY.ZIP"});
  ASSERT_EQ(0, python.status) << python.err;
  for (const char* stem : {"DESC", "PY"}) {
    SCOPED_TRACE(stem);
    std::vector<ReadEntry> original = EntriesOf(dir / (std::string(stem) + ".ZIP"));
    ProgramResult result = RunQuorvel({stem, "6000", "keep"}, dir.path());
    EXPECT_EQ(0, result.status);
    ExpectSoundSplit(dir.path(), stem, original, 6000);
    EXPECT_TRUE(dir.Exists(std::string(stem) + ".ZIP"));  // keep, in any case
  }
  ExpectNoWorkFiles(dir.path());
}

TEST(SplitTest, KeepWordAndRepeatedRuns) {
  struct KeepCase {
    const char* word;
    bool kept;
  };
  for (const KeepCase& c : {KeepCase{"KEEP", true}, KeepCase{"keep", true},
                            KeepCase{"KEEPER", false}, KeepCase{"", false}}) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    dir.Write("KILO.ZIP", test::ZipBuilder{}.Add("A", 700).Add("B", 600).Add("C", 500).Bytes());
    std::vector<std::string> args = {"kilo", "1600"};
    if (*c.word != '\0') {
      args.emplace_back(c.word);
    }
    ProgramResult result = RunQuorvel(args, dir.path());
    EXPECT_EQ(c.kept, dir.Exists("KILO.ZIP")) << result.out;
    EXPECT_EQ(3u, ChunkFiles(dir.path(), "KILO").size());
  }
  // A second run replaces the chunks of the first.
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Add("A", 700).Add("B", 600).Add("C", 500).Bytes();
  dir.Write("KILO.ZIP", bytes);
  dir.Write("KILOA.ZIP", "an old chunk");
  ASSERT_EQ(0, RunQuorvel({"kilo", "1600", "keep"}, dir.path()).status);
  std::string first = dir.Read("KILOA.ZIP");
  ProgramResult again = RunQuorvel({"kilo", "1600", "keep"}, dir.path());
  EXPECT_EQ(std::string::npos, again.out.find(" in module ")) << again.out;
  EXPECT_EQ(first, dir.Read("KILOA.ZIP"));
  ExpectSoundSplit(dir.path(), "KILO", EntriesOf(dir / "KILO.ZIP"), 1600);
}

TEST(SplitTest, ChunksGoBesideAnArchiveInAnotherDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Data/In");
  dir.Write("Data/In/bravo3.zip",
            test::ZipBuilder{}.Add("X1", 900).Add("X2", 800).Add("X3", 700).Bytes());
  std::vector<ReadEntry> original = EntriesOf(dir / "Data/In/bravo3.zip");
  std::filesystem::create_directories(dir / "work");
  ProgramResult relative = RunQuorvel({"../data/in/bravo3", "2000", "keep"}, dir / "work");
  EXPECT_EQ(0, relative.status);
  ExpectSoundSplit(dir / "Data/In", "BRAVO3", original, 2000);
  ExpectNoWorkFiles(dir / "work");
  for (const std::string& chunk : ChunkFiles(dir / "Data/In", "BRAVO3")) {
    std::filesystem::remove(dir / ("Data/In/" + chunk));
  }
  ProgramResult absolute = RunQuorvel({dir / "data/in/bravo3.zip", "2000"}, dir / "work");
  EXPECT_EQ(0, absolute.status) << absolute.out;
  ExpectSoundSplit(dir / "Data/In", "BRAVO3", original, 2000);
  EXPECT_FALSE(dir.Exists("Data/In/bravo3.zip"));
}

TEST(SplitTest, ExampleNames) {
  for (const char* stem : {"NUMBERS", "KILO", "BRAVO3", "DUREVOR"}) {
    SCOPED_TRACE(stem);
    TempDir dir;
    dir.Write(std::string(stem) + ".ZIP",
              test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Add("THREE", 1000).Bytes());
    ProgramResult result = RunQuorvel({stem, "5000", "KEEP"}, dir.path());
    EXPECT_NE(std::string::npos, result.out.find("Building Chunk: " + std::string(stem) + "A.ZIP"));
    ExpectSoundSplit(dir.path(), stem, EntriesOf(dir / (std::string(stem) + ".ZIP")), 5000);
  }
}

TEST(SplitTest, EightCharacterNameStopsBeforeAnythingIsWritten) {
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Bytes();
  dir.Write("ABCDEFGH.ZIP", bytes);
  dir.Write("ABCDEFGA.ZIP", "a neighbour that must stay");
  ProgramResult result = RunQuorvel({"abcdefgh", "3500"}, dir.path());
  EXPECT_EQ(0, result.status);
  EXPECT_NE(std::string::npos, result.out.find("\r\nBad file name in module QUORV121 at address "))
      << result.out;
  EXPECT_EQ(std::string::npos, result.out.find("Building Chunk"));
  EXPECT_EQ(bytes, dir.Read("ABCDEFGH.ZIP"));
  EXPECT_EQ("a neighbour that must stay", dir.Read("ABCDEFGA.ZIP"));
  ExpectNoWorkFiles(dir.path());
}

TEST(SplitTest, NameTooLongForACommandLineStopsBeforeAnythingIsWritten) {
  TempDir dir;
  std::string deep = "aaaaaaaaaa/bbbbbbbbbb/cccccccccc/dddddddddd/eeeeeeeeee";
  std::filesystem::create_directories(dir / deep);
  std::string bytes = test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Bytes();
  dir.Write(deep + "/kilo.zip", bytes);
  // 64 characters: the first command line, "if exist NAME del NAME", would have 144.
  ProgramResult result = RunQuorvel({deep + "/kilo", "3500"}, dir.path());
  EXPECT_NE(std::string::npos,
            result.out.find("\r\nIllegal function call in module QUORV121 at address "))
      << result.out;
  EXPECT_EQ(bytes, dir.Read(deep + "/kilo.zip"));
  EXPECT_TRUE(ChunkFiles(dir / deep, "KILO").empty());
  ExpectNoWorkFiles(dir.path());
}

TEST(SplitTest, EntryThatFitsNoChunkKeepsTheArchive) {
  TempDir dir;
  // With 1800 asked for: 1500 passes the screening but fits no chunk.
  dir.Write("LEFT.ZIP", test::ZipBuilder{}
                            .Add("HUGE", 1500)
                            .Add("SMALL", 100)
                            .Comment(std::string(300, 'c'))
                            .Bytes());
  ProgramResult result = RunQuorvel({"left", "2000"}, dir.path());
  EXPECT_NE(std::string::npos, result.out.find("Left out (fits in no chunk): HUGE, 1500 bytes\r\n"))
      << result.out;
  EXPECT_NE(std::string::npos,
            result.out.find("LEFT.ZIP is kept: it holds the only copy of the files left out."));
  EXPECT_TRUE(dir.Exists("LEFT.ZIP"));
  ASSERT_EQ(1u, ChunkFiles(dir.path(), "LEFT").size());
  EXPECT_EQ(1u, EntriesOf(dir / "LEFTA.ZIP").size());
}

TEST(SplitTest, ArchiveWithoutEntriesIsKept) {
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Comment("padding so the archive is large enough").Bytes();
  dir.Write("NONE.ZIP", bytes);
  ProgramResult result = RunQuorvel({"none", "10"}, dir.path());
  EXPECT_NE(std::string::npos,
            result.out.find("\r\nNONE.ZIP holds no entries: nothing to split. Aborting.\r\n"))
      << result.out;
  EXPECT_TRUE(ChunkFiles(dir.path(), "NONE").empty());
  EXPECT_EQ(bytes, dir.Read("NONE.ZIP"));
}

}  // namespace
}  // namespace qv
