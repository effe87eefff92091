// Whole splits on real archives: every chunk is read back by independent readers, and the
// chunks together must hold exactly the archive's entries, their data byte for byte. Each
// chunk holds the entries the plan gives it: largest first (each with 288 bytes for its
// headers), each chunk filled first-fit up to the size asked less 200 and less 288 for its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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
using test::ReadEntry;
using test::RunProgram;
using test::RunQuorvel;
using test::SplitOutput;
using test::TempDir;

// The entry names of each chunk, chunk A's first.
using Plan = std::vector<std::vector<std::string>>;

// An archive as the independent readers read it back.
ReadArchive ReadArchiveAt(const std::string& path) {
  std::string why;
  std::optional<ReadArchive> read = test::ReadBack(path, why);
  EXPECT_TRUE(read) << path << ": " << why;
  return read.value_or(ReadArchive());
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

// The run ended with exactly this output and exit status (0: a whole split).
void ExpectOutput(const std::string& output, const ProgramResult& result, int status = 0) {
  EXPECT_EQ(status, result.status);
  EXPECT_EQ(output, test::MaskLocation(result.out));
  EXPECT_EQ("", result.err);
}

// The checks every successful split must pass: exactly the planned chunks, each no larger than
// asked, tested clean by every reader, with the archive's comment and the planned entries, and
// together exactly the archive's entries.
void ExpectSoundSplit(const std::string& dir, const std::string& stem, const ReadArchive& original,
                      int64_t requested, const Plan& plan) {
  std::vector<std::string> planned;
  for (size_t i = 0; i < plan.size(); ++i) {
    planned.push_back(stem + static_cast<char>('A' + i) + ".ZIP");
  }
  ASSERT_EQ(planned, ChunkFiles(dir, stem));
  std::vector<ReadEntry> together;
  for (size_t i = 0; i < plan.size(); ++i) {
    const std::string path = std::filesystem::path(dir) / planned[i];
    SCOPED_TRACE(planned[i]);
    EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), requested);
    EXPECT_EQ("", test::ReadersComplaints(path));
    ReadArchive chunk = ReadArchiveAt(path);
    EXPECT_TRUE(chunk.comment == original.comment) << "the archive's comment is not the chunk's";
    EXPECT_EQ(test::InArchiveOrder(plan[i], original.entries), test::NamesOf(chunk.entries));
    together.insert(together.end(), chunk.entries.begin(), chunk.entries.end());
  }
  EXPECT_TRUE(test::Sorted(original.entries) == test::Sorted(together))
      << "the chunks do not hold exactly the archive's entries";
}

void ExpectNoWorkFiles(const std::string& dir) {
  for (const char* name : {"QVLIST.$$$", "QVTEMP.ZIP", "NULL", "null"}) {
    EXPECT_FALSE(std::filesystem::exists(std::string(dir) + "/" + name)) << name;
  }
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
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

// The 22 entries of MakeInfoZipArchive, stored (raw*.bin) or deflated to a little over their
// patterned part (docs/*.txt).
constexpr int kInfoZipEntries = 22;

TEST(SplitTest, InfoZipArchiveSplitsIntoSoundChunks) {
  TempDir dir;
  std::string archive = MakeInfoZipArchive(dir, "numbers.zip");
  const ReadArchive original = ReadArchiveAt(archive);
  ASSERT_EQ("an archive comment", original.comment);
  ProgramResult result = RunQuorvel({"numbers", "12000"}, dir.path());
  ExpectOutput(SplitOutput("NUMBERS", 12000, kInfoZipEntries, 4), result);
  ExpectSoundSplit(
      dir.path(), "NUMBERS", original, 12000,
      {{"raw5.bin", "raw4.bin", "docs/text12.txt"},
       {"raw3.bin", "docs/text13.txt", "raw2.bin", "docs/text11.txt"},
       {"docs/text10.txt", "docs/text9.txt", "docs/text8.txt", "raw1.bin", "docs/text7.txt",
        "docs/text5.txt"},
       {"docs/text6.txt", "raw0.bin", "docs/text4.txt", "docs/text3.txt", "docs/text2.txt",
        "docs/text1.txt", "caf\xe9 \x84.txt", "docs/text0.txt", "docs/"}});
  ExpectNoWorkFiles(dir.path());
  EXPECT_FALSE(dir.Exists("numbers.zip"));  // deleted once every chunk passed its check
}

// Through the interpreter COMSPEC names, each chunk starts as a whole copy that the archiver
// trims; without COMSPEC the program's own interpreter writes it once, straight from the
// archive. The chunks must be the same, byte for byte.
TEST(SplitTest, BothWaysOfMakingChunksGiveTheSameBytes) {
  TempDir dir;
  struct Way {
    std::string name;
    std::string bytes;
    int entries;
    Plan plan;
  };
  const std::vector<Way> archives = {
      {.name = "INFO.ZIP",
       .bytes = TempDir::ReadFile(MakeInfoZipArchive(dir, "info.zip")),
       .entries = kInfoZipEntries,
       .plan = {{"raw5.bin", "docs/text2.txt"},
                {"raw4.bin", "docs/text5.txt"},
                {"raw3.bin", "docs/text9.txt"},
                {"docs/text13.txt", "docs/text10.txt"},
                {"docs/text12.txt", "raw2.bin"},
                {"docs/text11.txt", "docs/text8.txt", "docs/text3.txt"},
                {"raw1.bin", "docs/text7.txt", "docs/text6.txt", "caf\xe9 \x84.txt"},
                {"raw0.bin", "docs/text4.txt", "docs/text1.txt", "docs/text0.txt", "docs/"}}},
      {.name = "DESC.ZIP",
       .bytes = test::ZipBuilder{}
                    .Add("A.BIN", 3000)
                    .Descriptor()
                    .Add("B.BIN", 2500)
                    .EntryComment("entry")
                    .Add("C.BIN", 2000)
                    .Descriptor(false)
                    .Add("D.BIN", 1500)
                    .Comment("the comment")
                    .Bytes(),
       .entries = 4,
       .plan = {{"A.BIN", "D.BIN"}, {"B.BIN", "C.BIN"}}},
      {.name = "BIG64.ZIP",
       .bytes = test::ZipBuilder{}
                    .Add("A.BIN", 3000)
                    .Zip64Central()
                    .Add("B.BIN", 2500)
                    .Add("C.BIN", 2000)
                    .Zip64Central()
                    .Zip64End()
                    .Trailing("appended")
                    .Bytes(),
       .entries = 3,
       .plan = {{"A.BIN"}, {"B.BIN", "C.BIN"}}},
  };
  for (const Way& way : archives) {
    SCOPED_TRACE(way.name);
    const std::string stem = way.name.substr(0, way.name.size() - 4);
    const std::string inside_dir = dir / ("inside-" + stem);
    const std::string comspec_dir = dir / ("comspec-" + stem);
    for (const std::string& where : {inside_dir, comspec_dir}) {
      std::filesystem::create_directories(where);
      TempDir::WriteFile(where + "/" + way.name, way.bytes);
    }
    const ReadArchive original = ReadArchiveAt(inside_dir + "/" + way.name);
    ProgramResult inside = RunQuorvel({stem, "6000"}, inside_dir);
    test::ProgramOptions options;
    options.env["COMSPEC"] = test::BinDir() + "/qvshell";
    ProgramResult through = RunQuorvel({stem, "6000"}, comspec_dir, options);
    const std::string output =
        SplitOutput(stem, 6000, way.entries, static_cast<int>(way.plan.size()));
    ExpectOutput(output, inside);
    ExpectOutput(output, through);
    ExpectSoundSplit(inside_dir, stem, original, 6000, way.plan);
    const std::vector<std::string> chunks = ChunkFiles(inside_dir, stem);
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
  struct Archive {
    const char* stem;
    int entries;
    Plan plan;
  };
  const std::vector<Archive> archives = {
      {.stem = "DESC",
       .entries = 8,
       .plan = {{"F7.DAT"},
                {"F6.DAT"},
                {"F5.DAT"},
                {"F0.DAT", "F4.DAT"},
                {"F1.DAT", "F3.DAT"},
                {"F2.DAT"}}},
      // The stored entries are the large ones; every deflated one and the directory fit in
      // the last chunk.
      {.stem = "PY",
       .entries = 31,
       .plan = {{"p/02.txt", "p/26.txt", "p/28.txt"},
                {"p/10.txt", "p/22.txt", "p/24.txt"},
                {"p/16.txt", "p/18.txt", "p/20.txt"},
                {"p/00.txt", "p/04.txt", "p/06.txt", "p/08.txt", "p/12.txt", "p/14.txt"},
                {"p/01.txt", "p/03.txt", "p/05.txt", "p/07.txt", "p/09.txt", "p/11.txt", "p/13.txt",
                 "p/15.txt", "p/17.txt", "p/19.txt", "p/21.txt", "p/23.txt", "p/25.txt", "p/27.txt",
                 "p/29.txt", "empty/"}}},
  };
  for (const Archive& archive : archives) {
    SCOPED_TRACE(archive.stem);
    const std::string name = std::string(archive.stem) + ".ZIP";
    const std::string bytes = dir.Read(name);
    const ReadArchive original = ReadArchiveAt(dir / name);
    ProgramResult result = RunQuorvel({archive.stem, "6000", "keep"}, dir.path());
    ExpectOutput(
        SplitOutput(archive.stem, 6000, archive.entries, static_cast<int>(archive.plan.size())),
        result);
    ExpectSoundSplit(dir.path(), archive.stem, original, 6000, archive.plan);
    EXPECT_TRUE(dir.Read(name) == bytes) << "kept, byte for byte";
  }
  ExpectNoWorkFiles(dir.path());
}

TEST(SplitTest, KeepWordAndRepeatedRuns) {
  const std::string bytes = test::ZipBuilder{}.Add("A", 700).Add("B", 600).Add("C", 500).Bytes();
  // 988, 888 and 788 bytes with their headers: no two fit the 1112 a chunk of 1600 may fill.
  const Plan plan = {{"A"}, {"B"}, {"C"}};
  const std::string output = SplitOutput("KILO", 1600, 3, 3);
  struct KeepCase {
    const char* word;
    bool kept;
  };
  for (const KeepCase& c : {KeepCase{"KEEP", true}, KeepCase{"keep", true},
                            KeepCase{"KEEPER", false}, KeepCase{"", false}}) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    dir.Write("KILO.ZIP", bytes);
    const ReadArchive original = ReadArchiveAt(dir / "KILO.ZIP");
    std::vector<std::string> args = {"kilo", "1600"};
    if (*c.word != '\0') {
      args.emplace_back(c.word);
    }
    ProgramResult result = RunQuorvel(args, dir.path());
    ExpectOutput(output, result);
    EXPECT_EQ(c.kept, dir.Exists("KILO.ZIP"));
    if (c.kept) {
      EXPECT_TRUE(dir.Read("KILO.ZIP") == bytes) << "kept, byte for byte";
    }
    ExpectSoundSplit(dir.path(), "KILO", original, 1600, plan);
  }
  // A second run replaces the chunks of the first; one at another size replaces those whose
  // names its chunks take, and names the one left over.
  TempDir dir;
  dir.Write("KILO.ZIP", bytes);
  ExpectOutput(output, RunQuorvel({"kilo", "1600", "keep"}, dir.path()));
  std::string first = dir.Read("KILOA.ZIP");
  ExpectOutput(output, RunQuorvel({"kilo", "1600", "keep"}, dir.path()));
  EXPECT_EQ(first, dir.Read("KILOA.ZIP"));
  ExpectSoundSplit(dir.path(), "KILO", ReadArchiveAt(dir / "KILO.ZIP"), 1600, plan);
  const std::string older_c = dir.Read("KILOC.ZIP");
  ExpectOutput(
      SplitOutput("KILO", 2200, 3, 2) + "KILOC.ZIP is an older file, not part of this split.\r\n",
      RunQuorvel({"kilo", "2200"}, dir.path()));
  EXPECT_FALSE(dir.Exists("KILO.ZIP"));
  EXPECT_EQ((std::vector<std::string>{"A"}),
            test::NamesOf(ReadArchiveAt(dir / "KILOA.ZIP").entries));
  EXPECT_EQ((std::vector<std::string>{"B", "C"}),
            test::NamesOf(ReadArchiveAt(dir / "KILOB.ZIP").entries));
  EXPECT_TRUE(dir.Read("KILOC.ZIP") == older_c);
}

TEST(SplitTest, ChunksGoBesideAnArchiveInAnotherDirectory) {
  TempDir dir;
  std::filesystem::create_directories(dir / "Data/In");
  dir.Write("Data/In/bravo3.zip",
            test::ZipBuilder{}.Add("X1", 900).Add("X2", 800).Add("X3", 700).Bytes());
  const ReadArchive original = ReadArchiveAt(dir / "Data/In/bravo3.zip");
  const Plan plan = {{"X1"}, {"X2"}, {"X3"}};
  std::filesystem::create_directories(dir / "work");
  // The chunk lines name the chunks as the archive was named, in upper case.
  ProgramResult relative = RunQuorvel({"../data/in/bravo3", "2000", "keep"}, dir / "work");
  ExpectOutput(test::Banner(2000) + test::Counted(3) + test::Building("../DATA/IN/BRAVO3", 3),
               relative);
  ExpectSoundSplit(dir / "Data/In", "BRAVO3", original, 2000, plan);
  ExpectNoWorkFiles(dir / "work");
  for (const std::string& chunk : ChunkFiles(dir / "Data/In", "BRAVO3")) {
    std::filesystem::remove(dir / ("Data/In/" + chunk));
  }
  ProgramResult absolute = RunQuorvel({dir / "data/in/bravo3.zip", "2000"}, dir / "work");
  ExpectOutput(test::Banner(2000) + test::Counted(3) +
                   test::Building(UpperCase(dir.path()) + "/DATA/IN/BRAVO3", 3),
               absolute);
  ExpectSoundSplit(dir / "Data/In", "BRAVO3", original, 2000, plan);
  EXPECT_FALSE(dir.Exists("Data/In/bravo3.zip"));
}

TEST(SplitTest, ExampleNames) {
  for (const char* stem : {"NUMBERS", "KILO", "BRAVO3", "DUREVOR"}) {
    SCOPED_TRACE(stem);
    TempDir dir;
    dir.Write(std::string(stem) + ".ZIP",
              test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Add("THREE", 1000).Bytes());
    ProgramResult result = RunQuorvel({stem, "5000", "KEEP"}, dir.path());
    ExpectOutput(SplitOutput(stem, 5000, 3, 2), result);
    ExpectSoundSplit(dir.path(), stem, ReadArchiveAt(dir / (std::string(stem) + ".ZIP")), 5000,
                     {{"ONE"}, {"TWO", "THREE"}});
  }
}

TEST(SplitTest, EightCharacterNameStopsBeforeAnythingIsRead) {
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Bytes();
  dir.Write("ABCDEFGH.ZIP", bytes);
  dir.Write("ABCDEFGA.ZIP", "a neighbour that must stay");
  ProgramResult result = RunQuorvel({"abcdefgh", "3500"}, dir.path());
  ExpectOutput(
      "ABCDEFGH.ZIP: the name before .ZIP has more than 7 characters, so its chunks cannot be "
      "named. Rename it, for example to ABCDEFG.ZIP. Aborting.\r\n",
      result, 3);
  EXPECT_EQ(bytes, dir.Read("ABCDEFGH.ZIP"));
  EXPECT_EQ("a neighbour that must stay", dir.Read("ABCDEFGA.ZIP"));
  ExpectNoWorkFiles(dir.path());
}

// Scripts, file managers and cron jobs pass long absolute paths, folders have blanks, and
// ".." after a linked folder goes up from where the link leads: each archive is reached as
// every other program reaches it, by the program's own interpreter and through COMSPEC.
TEST(SplitTest, ArchivesAreReachedByThePathsUsersHave) {
  const std::string bytes = test::ZipBuilder{}.Add("X1", 900).Add("X2", 800).Add("X3", 700).Bytes();
  const Plan plan = {{"X1"}, {"X2"}, {"X3"}};
  struct PathCase {
    const char* name;
    std::string folder;  // where the archive lies, in the test's directory
    bool absolute;       // typed from the root rather than from the current directory
    std::string typed;   // the path after that, up to the archive's own name
    std::string shown;   // the chunks' path in their lines, after the test's directory
  };
  // Eight nested folders of 24 characters each.
  std::string deep;
  for (char letter = 'a'; letter <= 'h'; ++letter) {
    deep += (deep.empty() ? "" : "/") + std::string(24, letter);
  }
  const PathCase cases[] = {
      {"LongAbsolutePath", deep, true, deep + "/bravo3", UpperCase(deep) + "/BRAVO3"},
      {"BlanksInTwoFolders", "My Documents/Summer Trip", false, "My Documents/Summer Trip/bravo3",
       "MY DOCUMENTS/SUMMER TRIP/BRAVO3"},
      {"DotDotAfterALinkedFolder", "real", false, "lnk/../bravo3", "LNK/../BRAVO3"},
  };
  for (const PathCase& c : cases) {
    for (bool comspec : {false, true}) {
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (comspec ? " through COMSPEC" : "") +
                     (keep ? " KEEP" : ""));
        TempDir dir;
        std::filesystem::create_directories(dir / "real/sub");
        std::filesystem::create_directory_symlink("real/sub", dir / "lnk");
        std::filesystem::create_directories(dir / c.folder);
        dir.Write(c.folder + "/bravo3.zip", bytes);
        // What lnk/../ would be if ".." took the element before it off the text.
        dir.Write("BRAVO3.ZIP", "not the archive named");
        dir.Write("BRAVO3A.ZIP", "the user's own file");
        const ReadArchive original = ReadArchiveAt(dir / (c.folder + "/bravo3.zip"));
        std::string typed = c.absolute ? dir / c.typed : c.typed;
        ASSERT_TRUE(!c.absolute || typed.size() > 200);
        test::ProgramOptions options;
        if (comspec) {
          options.env["COMSPEC"] = test::BinDir() + "/qvshell";
        }
        std::vector<std::string> args = {typed, "2000"};
        if (keep) {
          args.emplace_back("keep");
        }
        ProgramResult result = RunQuorvel(args, dir.path(), options);
        const std::string shown = c.absolute ? UpperCase(dir.path()) + "/" + c.shown : c.shown;
        // A name that would pass the 80th column starts a line of its own.
        std::string building = test::Building(shown, 3);
        if (shown.size() > 80) {
          building.clear();
          for (char letter : {'A', 'B', 'C'}) {
            building += "Building Chunk: \r\n" + shown + letter + ".ZIP\r\n";
          }
        }
        ExpectOutput(test::Banner(2000) + test::Counted(3) + building, result);
        ExpectSoundSplit(dir / c.folder, "BRAVO3", original, 2000, plan);
        EXPECT_EQ(keep, dir.Exists(c.folder + "/bravo3.zip"));
        EXPECT_EQ("not the archive named", dir.Read("BRAVO3.ZIP"));
        EXPECT_EQ("the user's own file", dir.Read("BRAVO3A.ZIP"));
        ExpectNoWorkFiles(dir.path());
      }
    }
  }
}

// Folders are found as archives are: at each element the folder spelled as typed, else its only
// other spelling; several others and none as typed stop the run before anything is written.
// Through COMSPEC the lines name the folder in capitals, which the interpreter places for itself:
// a typed folder that is not the one those capitals reach is refused too.
TEST(SplitTest, FoldersAreFoundByCaseAsArchivesAre) {
  const std::string bytes = test::ZipBuilder{}.Add("X1", 900).Add("X2", 800).Add("X3", 700).Bytes();
  const std::string other = test::ZipBuilder{}.Add("Y1", 900).Add("Y2", 800).Bytes();
  const Plan plan = {{"X1"}, {"X2"}, {"X3"}};
  struct FolderCase {
    const char* name;
    std::vector<std::string> others;  // folders beside the archive's, each with its own T.ZIP
    std::string folder;               // the archive's
    std::string typed;
    bool comspec;
    std::string refusal;  // empty: split in folder
  };
  const FolderCase cases[] = {
      {"TypedSpellingWins", {"ARC"}, "arc", "arc/t", false, ""},
      {"TypedSpellingWinsInTheMiddle", {"Top/ARC", "Top/Arc"}, "Top/arc", "Top/arc/t", false, ""},
      {"OnlyOtherSpelling", {}, "Arc", "ARC/t", false, ""},
      {"OnlyOtherSpellingThroughComspec", {}, "Arc", "arc/t", true, ""},
      {"SeveralOthersNoneAsTyped",
       {"ARC"},
       "arc",
       "Arc/t",
       false,
       "ARC/T.ZIP is ambiguous: the folders ARC and arc differ only in case, and none is spelled "
       "as typed. Aborting.\r\n"},
      {"ThroughComspecTheCapitalsReachAnother",
       {"ARC"},
       "arc",
       "arc/t",
       true,
       "ARC/T.ZIP: the folder typed is not the one the interpreter COMSPEC names reaches by the "
       "name in capitals (folders that differ only in case): run without COMSPEC, or rename one "
       "of them. Aborting.\r\n"},
  };
  for (const FolderCase& c : cases) {
    for (bool keep : {false, true}) {
      if (keep && !c.refusal.empty()) {
        continue;  // a refusal comes before the words after the name count
      }
      SCOPED_TRACE(std::string(c.name) + (keep ? " KEEP" : ""));
      TempDir dir;
      for (const std::string& folder : c.others) {
        std::filesystem::create_directories(dir / folder);
        dir.Write(folder + "/T.ZIP", other);
      }
      std::filesystem::create_directories(dir / c.folder);
      dir.Write(c.folder + "/T.ZIP", bytes);
      const ReadArchive original = ReadArchiveAt(dir / (c.folder + "/T.ZIP"));
      test::ProgramOptions options;
      if (c.comspec) {
        options.env["COMSPEC"] = test::BinDir() + "/qvshell";
      }
      std::vector<std::string> args = {c.typed, "2000"};
      if (keep) {
        args.emplace_back("keep");
      }
      const std::set<std::string> before = test::NamesIn(dir / c.folder);
      ProgramResult result = RunQuorvel(args, dir.path(), options);
      for (const std::string& folder : c.others) {
        EXPECT_EQ(std::set<std::string>{"T.ZIP"}, test::NamesIn(dir / folder)) << folder;
        EXPECT_EQ(other, dir.Read(folder + "/T.ZIP")) << folder;
      }
      ExpectNoWorkFiles(dir.path());
      if (!c.refusal.empty()) {
        ExpectOutput(c.refusal, result, 3);
        EXPECT_EQ(before, test::NamesIn(dir / c.folder));
        EXPECT_EQ(bytes, dir.Read(c.folder + "/T.ZIP"));
        continue;
      }
      std::string typed_folder = c.typed.substr(0, c.typed.rfind('/'));
      ExpectOutput(
          test::Banner(2000) + test::Counted(3) + test::Building(UpperCase(typed_folder) + "/T", 3),
          result);
      ExpectSoundSplit(dir / c.folder, "T", original, 2000, plan);
      EXPECT_EQ(keep, dir.Exists(c.folder + "/T.ZIP"));
    }
  }
}

// A folder that is there but cannot be held open is said as such, never passed over for a
// lookup that would only say "Invalid path".
TEST(SplitTest, FolderThatCannotBeHeldIsSaid) {
  TempDir dir;
  std::filesystem::create_directory_symlink("loop", dir / "loop");
  const std::set<std::string> before = test::NamesIn(dir.path());
  ProgramResult result = RunQuorvel({"loop/t", "2000"}, dir.path());
  ExpectOutput(
      "LOOP/T.ZIP: its folder cannot be opened (Too many levels of symbolic links). Aborting.\r\n",
      result, 3);
  EXPECT_EQ(before, test::NamesIn(dir.path()));
}

// An archive named through a symbolic link is split as the file it leads to, its chunks named
// after the link and made beside it. At the end only the link goes, as removing that name
// removes it: the file it leads to stays, and the run says so.
TEST(SplitTest, ArchiveNamedThroughALinkLosesOnlyTheLink) {
  const std::string bytes = test::ZipBuilder{}.Add("X1", 900).Add("X2", 800).Add("X3", 700).Bytes();
  const Plan plan = {{"X1"}, {"X2"}, {"X3"}};
  struct LinkCase {
    const char* name;
    std::string real;    // the file, in the test's directory
    std::string target;  // what the link says
  };
  const LinkCase cases[] = {
      {"BesideIt", "REAL.ZIP", "REAL.ZIP"},
      {"InAnotherFolder", "store/real.zip", "store/real.zip"},
  };
  for (const LinkCase& c : cases) {
    for (bool comspec : {false, true}) {
      for (bool keep : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (comspec ? " through COMSPEC" : "") +
                     (keep ? " KEEP" : ""));
        TempDir dir;
        std::filesystem::create_directories(dir / "store");
        dir.Write(c.real, bytes);
        std::filesystem::create_symlink(c.target, dir / "LINKED.ZIP");
        const ReadArchive original = ReadArchiveAt(dir / c.real);
        test::ProgramOptions options;
        if (comspec) {
          options.env["COMSPEC"] = test::BinDir() + "/qvshell";
        }
        std::vector<std::string> args = {"linked", "2000"};
        if (keep) {
          args.emplace_back("keep");
        }
        ProgramResult result = RunQuorvel(args, dir.path(), options);
        const std::string gone = keep ? ""
                                      : "LINKED.ZIP is a symbolic link: the link is removed, and "
                                        "the file it leads to (" +
                                            c.target + ") is kept.\r\n";
        ExpectOutput(test::SplitOutput("LINKED", 2000, 3, 3) + gone, result);
        ExpectSoundSplit(dir.path(), "LINKED", original, 2000, plan);
        EXPECT_EQ(bytes, dir.Read(c.real));
        EXPECT_EQ(keep, std::filesystem::is_symlink(dir / "LINKED.ZIP"));
        ExpectNoWorkFiles(dir.path());
      }
    }
  }
}

TEST(SplitTest, PathTheFileSystemRefusesStopsBeforeAnythingIsWritten) {
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Bytes();
  dir.Write("kilo.zip", bytes);
  std::string typed = std::string(300, 'd') + "/kilo";
  ProgramResult result = RunQuorvel({typed, "3500"}, dir.path());
  ExpectOutput(UpperCase(typed) +
                   ".ZIP: the path is longer than the file system takes (File name too long). "
                   "Aborting.\r\n",
               result, 3);
  EXPECT_EQ(bytes, dir.Read("kilo.zip"));
  ExpectNoWorkFiles(dir.path());
}

TEST(SplitTest, ArchiveWithoutZipInItsNameIsNamed) {
  TempDir dir;
  dir.Write("guava.jar", test::ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Bytes());
  ProgramResult result = RunQuorvel({"guava.jar", "3500"}, dir.path());
  ExpectOutput(
      "File not found: GUAVA.JAR.ZIP. guava.jar is there, but only names that end in .ZIP are "
      "split. Rename it, for example to GUAVA.ZIP. Aborting.\r\n",
      result, 3);
  ExpectNoWorkFiles(dir.path());
}

// Photo collections, source trees and Java archives hold tens of thousands of entries; past
// 65,535 the count is in a ZIP64 end record, as Python's zipfile writes it.
TEST(SplitTest, ArchivesOfManyEntriesSplit) {
  struct CountCase {
    int entries;
    int64_t requested;
    std::vector<int> per_chunk;  // each entry 200 bytes, 488 in the plan
  };
  const CountCase cases[] = {
      {.entries = 16384, .requested = 4000000, .per_chunk = {8195, 8189}},
      {.entries = 20000, .requested = 5000000, .per_chunk = {10244, 9756}},
      {.entries = 70000, .requested = 17100000, .per_chunk = {35039, 34961}},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.entries);
    TempDir dir;
    ProgramResult python =
        RunProgram({"python3", "-c",
                    std::string("import sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                "  for i in range(int(sys.argv[2])):\n"
                                "    z.writestr('d%d/f%05d' % (i % 7, i), b'%08d' % i * 25)\n"),
                    dir / "MANY.ZIP", std::to_string(c.entries)});
    ASSERT_EQ(0, python.status) << python.err;
    const ReadArchive original = ReadArchiveAt(dir / "MANY.ZIP");
    ASSERT_EQ(static_cast<size_t>(c.entries), original.entries.size());
    ProgramResult result = RunQuorvel({"many", std::to_string(c.requested)}, dir.path());
    EXPECT_EQ(0, result.status) << result.err;
    // Megabytes of progress lines: compared whole, shown only by their end.
    EXPECT_TRUE(result.out ==
                SplitOutput("MANY", c.requested, c.entries, static_cast<int>(c.per_chunk.size())))
        << result.out.substr(result.out.size() - std::min<size_t>(result.out.size(), 400));
    std::vector<std::string> chunks = ChunkFiles(dir.path(), "MANY");
    ASSERT_EQ(c.per_chunk.size(), chunks.size());
    std::vector<ReadEntry> together;
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(chunks[i]);
      const std::string path = dir / chunks[i];
      EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), c.requested);
      EXPECT_EQ("", test::ReadersComplaints(path));
      ReadArchive chunk = ReadArchiveAt(path);
      EXPECT_EQ(static_cast<size_t>(c.per_chunk[i]), chunk.entries.size());
      together.insert(together.end(), chunk.entries.begin(), chunk.entries.end());
    }
    EXPECT_TRUE(test::Sorted(original.entries) == test::Sorted(together))
        << "the chunks do not hold exactly the archive's entries";
    EXPECT_FALSE(dir.Exists("MANY.ZIP"));
    ExpectNoWorkFiles(dir.path());
  }
}

// Sizes as people write them: K, M, G are powers of 1024, KB, MB, GB powers of 1000, any
// case; the banner shows the bytes understood, and the chunks are cut to them. Every other word
// reads as it always did.
TEST(SplitTest, SizeWordsGiveTheBytesTheBannerShows) {
  struct SizeCase {
    const char* word;
    int entries;
    uint32_t entry_size;  // each planned with 288 bytes more
    int64_t requested;
    std::vector<int> per_chunk;  // empty: no chunk, and the output is `out` after the banner
    std::string out;
  };
  const SizeCase cases[] = {
      // 3 entries of 3,400,288 fit 10M less 488, not 10MB less 488.
      {"10M", 4, 3400000, 10485760, {3, 1}, ""},
      {"10MB", 4, 3400000, 10000000, {2, 2}, ""},
      {"1.44MB", 3, 700000, 1440000, {2, 1}, ""},
      {"5k", 3, 2000, 5120, {2, 1}, ""},
      {"12000abc", 3, 5000, 12000, {2, 1}, ""},
      {"1E4", 3, 4000, 10000, {2, 1}, ""},
      {"12,000",
       1,
       2000,
       12,
       {},
       "Inside of UNITS.ZIP there exists a file named E1.\r\n"
       "In its compressed state (including variable control information), E1\r\n"
       "is LARGER than your requested 12 byte maxsize. It is 2000 in its raw \r\n"
       "compressed state (plus a variable number of control bytes). Aborting.\r\n"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    test::ZipBuilder builder;
    for (int i = 1; i <= c.entries; ++i) {
      builder.Add("E" + std::to_string(i), c.entry_size);
    }
    dir.Write("UNITS.ZIP", builder.Bytes());
    const ReadArchive original = ReadArchiveAt(dir / "UNITS.ZIP");
    ProgramResult result = RunQuorvel({"units", c.word}, dir.path());
    EXPECT_EQ(c.per_chunk.empty() ? 3 : 0, result.status) << result.err;
    std::vector<std::string> chunks = ChunkFiles(dir.path(), "UNITS");
    if (c.per_chunk.empty()) {
      EXPECT_EQ(test::Banner(c.requested) + test::Counted(c.entries) + c.out, result.out);
      EXPECT_TRUE(chunks.empty());
      EXPECT_TRUE(dir.Exists("UNITS.ZIP"));
      continue;
    }
    EXPECT_EQ(SplitOutput("UNITS", c.requested, c.entries, static_cast<int>(c.per_chunk.size())),
              result.out);
    ASSERT_EQ(c.per_chunk.size(), chunks.size());
    std::vector<ReadEntry> together;
    for (size_t i = 0; i < chunks.size(); ++i) {
      SCOPED_TRACE(chunks[i]);
      const std::string path = dir / chunks[i];
      EXPECT_LE(static_cast<int64_t>(std::filesystem::file_size(path)), c.requested);
      ReadArchive chunk = ReadArchiveAt(path);
      EXPECT_EQ(static_cast<size_t>(c.per_chunk[i]), chunk.entries.size());
      together.insert(together.end(), chunk.entries.begin(), chunk.entries.end());
    }
    EXPECT_TRUE(test::Sorted(original.entries) == test::Sorted(together));
    EXPECT_FALSE(dir.Exists("UNITS.ZIP"));
  }

  // 2G is past 32 bits: the archive is too small for it, and the message says how large 2G is.
  TempDir dir;
  const std::string bytes = test::ZipBuilder{}.Add("E1", 2000).Bytes();
  dir.Write("UNITS.ZIP", bytes);
  ProgramResult result = RunQuorvel({"units", "2G"}, dir.path());
  EXPECT_EQ("UNITS.ZIP is only " + std::to_string(bytes.size()) +
                " bytes! It already falls under your\r\n"
                "requested MaxSize of 2147483648. Aborting.\r\n",
            result.out);
  EXPECT_EQ(4, result.status);
  EXPECT_EQ(bytes, dir.Read("UNITS.ZIP"));
}

TEST(SplitTest, EntryThatFitsNoChunkKeepsTheArchive) {
  TempDir dir;
  // With 1800 asked for: 1500 passes the screening but fits no chunk.
  const std::string bytes =
      test::ZipBuilder{}.Add("HUGE", 1500).Add("SMALL", 100).Comment(std::string(300, 'c')).Bytes();
  dir.Write("LEFT.ZIP", bytes);
  const ReadArchive original = ReadArchiveAt(dir / "LEFT.ZIP");
  ProgramResult result = RunQuorvel({"left", "2000"}, dir.path());
  ExpectOutput(test::Banner(2000) + test::Counted(2) +
                   "Left out (fits in no chunk): HUGE, 1500 bytes\r\n" + test::Building("LEFT", 1) +
                   "LEFT.ZIP is kept: it holds the only copy of the files left out.\r\n",
               result, 1);  // the chunks are not the whole archive
  EXPECT_TRUE(dir.Read("LEFT.ZIP") == bytes) << "kept, byte for byte";
  ASSERT_EQ(std::vector<std::string>{"LEFTA.ZIP"}, ChunkFiles(dir.path(), "LEFT"));
  EXPECT_EQ("", test::ReadersComplaints(dir / "LEFTA.ZIP"));
  const ReadArchive chunk = ReadArchiveAt(dir / "LEFTA.ZIP");
  ASSERT_EQ(2u, original.entries.size());
  EXPECT_TRUE(chunk.entries == std::vector<ReadEntry>{original.entries[1]})
      << "LEFTA.ZIP does not hold exactly SMALL, byte for byte";
  EXPECT_TRUE(chunk.comment == original.comment);
}

TEST(SplitTest, ArchiveWithoutEntriesIsKept) {
  TempDir dir;
  std::string bytes = test::ZipBuilder{}.Comment("padding so the archive is large enough").Bytes();
  dir.Write("NONE.ZIP", bytes);
  ProgramResult result = RunQuorvel({"none", "10"}, dir.path());
  ExpectOutput(test::Banner(10) + test::Counted(0) +
                   "NONE.ZIP holds no entries: nothing to split. Aborting.\r\n",
               result, 3);
  EXPECT_TRUE(ChunkFiles(dir.path(), "NONE").empty());
  EXPECT_EQ(bytes, dir.Read("NONE.ZIP"));
}

}  // namespace
}  // namespace qv
