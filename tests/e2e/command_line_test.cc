// Whole runs for what people and scripts type: the words as the shell passes them, options,
// sizes with units, names in other alphabets and with drives. Each case runs the real binaries
// in a fresh directory and reads the chunks back with independent readers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "read_back.h"
#include "run_output.h"
#include "run_program.h"
#include "small_disk.h"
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
      // The keep option, before the name or where KEEP stands.
      {"ShortKeepBeforeTheName", {"-k", "kilo", "1600"}, true},
      {"LongKeepBeforeTheName", {"--keep", "kilo", "1600"}, true},
      {"KeepAmongOtherShortOptions", {"-Kk", "kilo", "1600"}, true},
      {"ShortKeepAsTheThirdWord", {"kilo", "1600", "-k"}, true},
      {"LongKeepAsTheThirdWordAnyCase", {"kilo", "1600", "--Keep"}, true},
      {"KeepOptionInTheSizesArgument", {"kilo", "1600 --keep"}, true},
      {"KeepOptionAfterAnotherWord", {"kilo", "1600", "now", "-k"}, true},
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

// "--" ends the options, so a name may begin with "-".
TEST(CommandLineTest, NameThatBeginsWithADash) {
  TempDir dir;
  dir.Write("-kilo.zip", ThreeEntries());
  const ReadArchive original = ReadArchiveAt(dir / "-kilo.zip");
  ProgramResult result = RunQuorvel({"-k", "--", "-kilo", "1600"}, dir.path());
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(test::SplitOutput("-KILO", 1600, 3, 3), result.out);
  EXPECT_TRUE(dir.Read("-kilo.zip") == ThreeEntries());
  ExpectChunksHold(dir.path(), "-KILO", original, 1600, 3);
  // Without "--" the name is an option not understood, and nothing is done.
  result = RunQuorvel({"-kilo", "1600"}, dir.path());
  EXPECT_EQ(2, result.status);
  EXPECT_EQ("Parameter passing error: Aborted.\r\n", result.out);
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

// The environment of one interpreter mode: the program's own (COMSPEC unset), or qvshell's.
test::ProgramOptions Mode(bool comspec) {
  test::ProgramOptions options;
  if (comspec) {
    options.env["COMSPEC"] = test::BinDir() + "/qvshell";
  }
  return options;
}

// -o DIR makes the chunks there, work files staying in the current folder; with the archive's
// folder read-only, the archive is kept either way and the run says why. The chunks go to
// another file system than the archive's.
TEST(CommandLineTest, OutputFolderBesideAReadOnlyArchive) {
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  for (bool comspec : {false, true}) {
    for (bool keep : {false, true}) {
      SCOPED_TRACE(std::string(comspec ? "through COMSPEC" : "in-process") +
                   (keep ? ", KEEP" : ""));
      TempDir dir;
      dir.Write("NUMS.ZIP", ThreeEntries());
      std::filesystem::create_directories(dir / "chunks");
      const ReadArchive original = ReadArchiveAt(dir / "NUMS.ZIP");
      std::vector<std::string> args = {test::BinDir() + "/quorvel", "-o", dir / "chunks",
                                       "../mnt/nums", "1600"};
      if (keep) {
        args.emplace_back("keep");
      }
      test::ProgramOptions options = Mode(comspec);
      std::optional<test::SmallDiskResult> ran = test::RunOnSmallDisk({.archive = dir / "NUMS.ZIP",
                                                                       .name = "NUMS.ZIP",
                                                                       .argv = args,
                                                                       .path = test::BinDir(),
                                                                       .copy_out = dir / "after",
                                                                       .beside = "",
                                                                       .read_only = true,
                                                                       .run_elsewhere = true,
                                                                       .hide_proc = false},
                                                                      options);
      ASSERT_TRUE(ran);
      const std::string output =
          test::SplitOutput("../MNT/NUMS", 1600, 3, 0) + test::Building(dir / "chunks/NUMS", 3);
      EXPECT_EQ(keep ? 0 : 1, ran->result.status);
      if (keep) {
        EXPECT_EQ(output, ran->result.out);
      } else {
        // The cause in brackets is the host's, as the removal met it.
        const std::string said =
            "the chunks are complete; ../MNT/NUMS.ZIP is kept: it cannot be "
            "deleted (";
        EXPECT_TRUE(ran->result.out.starts_with(output + said) &&
                    ran->result.out.ends_with(").\r\n"))
            << ran->result.out;
      }
      EXPECT_TRUE(dir.Read("after/NUMS.ZIP") == ThreeEntries()) << "the archive as it was";
      EXPECT_EQ(std::set<std::string>{"NUMS.ZIP"}, test::NamesIn(dir / "after"));
      ExpectChunksHold(dir / "chunks", "NUMS", original, 1600, 3);
    }
  }
}

// Chunks made on another file system than the current folder's, where the work files are:
// each is moved across, and the archive goes once they are proven.
TEST(CommandLineTest, OutputFolderOnAnotherFileSystem) {
  struct stat here {};
  struct stat there {};
  TempDir dir;
  if (stat("/dev/shm", &there) != 0 || stat(dir.path().c_str(), &here) != 0 ||
      here.st_dev == there.st_dev) {
    GTEST_SKIP() << "needs /dev/shm on another file system than the test's directory";
  }
  for (bool comspec : {false, true}) {
    SCOPED_TRACE(comspec ? "through COMSPEC" : "in-process");
    TempDir elsewhere("/dev/shm");
    TempDir work;
    work.Write("kilo.zip", ThreeEntries());
    const ReadArchive original = ReadArchiveAt(work / "kilo.zip");
    ProgramResult result =
        RunQuorvel({"--output=" + elsewhere.path(), "kilo", "1600"}, work.path(), Mode(comspec));
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(test::SplitOutput("KILO", 1600, 3, 0) + test::Building(elsewhere / "KILO", 3),
              result.out);
    EXPECT_EQ(std::set<std::string>{}, test::NamesIn(work.path()));
    ExpectChunksHold(elsewhere.path(), "KILO", original, 1600, 3);
  }
}

// A folder -o names that is not there, or cannot be written, or breaks the name rules, stops
// the run before the archive is read: nothing is written anywhere.
TEST(CommandLineTest, OutputFolderRefusedBeforeTheScan) {
  struct FolderCase {
    const char* name;
    std::string folder;
    std::string output;
  };
  const FolderCase cases[] = {
      {"Missing", "nowhere", "cannot write in nowhere: no such folder. Aborting.\r\n"},
      {"MissingBelowAFolder", "sub/nowhere/",
       "cannot write in sub/nowhere/: no such folder. Aborting.\r\n"},
      {"AFileNotAFolder", "kilo.zip", "cannot write in kilo.zip: no such folder. Aborting.\r\n"},
      {"NameRules", "a+b",
       "a+b: the folder's path holds a character DOS names refuse (one of \"+,:;<=>[]|*? or a "
       "control character), so the chunks cannot be named there. Aborting.\r\n"},
      // The chunks' names are placed in capitals: beside OUT, they would not reach out.
      {"FolderBesideItsCapitals", "out",
       "cannot write in out: the chunks' names, in capitals, reach OUT, a folder that differs "
       "from it only in case: rename one of them. Aborting.\r\n"},
      {"FolderOfTwoOtherSpellings", "Out",
       "cannot write in Out: the folders OUT and out differ only in case, and none is spelled "
       "as typed. Aborting.\r\n"},
  };
  for (const FolderCase& c : cases) {
    for (bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? " through COMSPEC" : ""));
      TempDir dir;
      dir.Write("kilo.zip", ThreeEntries());
      std::filesystem::create_directories(dir / "sub");
      std::filesystem::create_directories(dir / "a+b");
      std::filesystem::create_directories(dir / "out");
      std::filesystem::create_directories(dir / "OUT");
      const std::set<std::string> before = test::NamesIn(dir.path());
      ProgramResult result =
          RunQuorvel({"-o", c.folder, "kilo", "1600"}, dir.path(), Mode(comspec));
      EXPECT_EQ(3, result.status);
      EXPECT_EQ(c.output, result.out);
      EXPECT_EQ(before, test::NamesIn(dir.path()));
      for (const char* folder : {"a+b", "out", "OUT"}) {
        EXPECT_EQ(std::set<std::string>{}, test::NamesIn(dir / folder)) << folder;
      }
      EXPECT_TRUE(dir.Read("kilo.zip") == ThreeEntries());
    }
  }
  // A folder on a read-only file system, the archive elsewhere.
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  TempDir dir;
  dir.Write("NUMS.ZIP", ThreeEntries());
  dir.Write("kilo.zip", ThreeEntries());
  std::optional<test::SmallDiskResult> ran = test::RunOnSmallDisk(
      {.archive = dir / "NUMS.ZIP",
       .name = "NUMS.ZIP",
       .argv = {test::BinDir() + "/quorvel", "-o", "../mnt", dir / "kilo", "1600"},
       .path = test::BinDir(),
       .copy_out = dir / "after",
       .beside = "",
       .read_only = true,
       .run_elsewhere = true,
       .hide_proc = false});
  ASSERT_TRUE(ran);
  EXPECT_EQ(3, ran->result.status);
  EXPECT_EQ("cannot write in ../mnt: read-only file system. Aborting.\r\n", ran->result.out);
  EXPECT_TRUE(dir.Read("kilo.zip") == ThreeEntries());
}

// What a dry run says of each chunk.
struct PlannedChunk {
  std::string name;
  int entries = 0;
  int64_t size = 0;
  bool operator==(const PlannedChunk&) const = default;
};

std::vector<PlannedChunk> PlannedIn(const std::string& out) {
  std::vector<PlannedChunk> planned;
  const std::regex line("Planned chunk: (.*), ([0-9]+) entr(y|ies), ([0-9]+) bytes\r");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    planned.push_back({(*it)[1], std::stoi((*it)[2]), std::stoll((*it)[4])});
  }
  return planned;
}

// The chunks a split made, as the readers find them.
std::vector<PlannedChunk> MadeIn(const std::string& folder, const std::string& shown,
                                 const std::string& stem) {
  std::vector<PlannedChunk> made;
  for (const std::string& chunk : ChunksIn(folder, stem)) {
    const std::string path = (std::filesystem::path(folder) / chunk).string();
    made.push_back({shown + chunk, static_cast<int>(ReadArchiveAt(path).entries.size()),
                    static_cast<int64_t>(std::filesystem::file_size(path))});
  }
  return made;
}

// A dry run reads the archive and writes nothing; the real split that follows makes exactly
// the chunks it named, with their entry counts and sizes, in either interpreter mode.
TEST(CommandLineTest, DryRunNamesTheChunksASplitMakes) {
  struct DryCase {
    const char* name;
    std::string archive;
    std::vector<std::string> options;        // before the name
    std::vector<std::string> split_options;  // the same for the split that follows
    std::string size;
    std::string shown;  // the folder the chunk lines name
    std::string folder;
  };
  const DryCase cases[] = {
      {"ThreeEntries", ThreeEntries(), {"-n"}, {}, "1600", "", ""},
      {"ManySmallEntries",
       [] {
         test::ZipBuilder builder;
         for (int i = 0; i < 40; ++i) {
           builder.Add("dir/file" + std::to_string(i) + ".txt",
                       static_cast<uint32_t>(100 + 37 * i));
         }
         return builder.Bytes();
       }(),
       {"--dry-run"},
       {},
       "5K",
       "",
       ""},
      {"WithAComment",
       test::ZipBuilder{}
           .Add("A", 3000)
           .Add("B", 2000)
           .Add("C", 100)
           .Comment(std::string(300, 'c'))
           .Bytes(),
       {"-n"},
       {},
       "4000",
       "",
       ""},
      {"IntoAnotherFolder", ThreeEntries(), {"-no", "out"}, {"-o", "out"}, "2000", "out/", "out"},
  };
  for (const DryCase& c : cases) {
    for (bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? " through COMSPEC" : ""));
      TempDir dir;
      dir.Write("kilo.zip", c.archive);
      std::filesystem::create_directories(dir / "out");
      const ReadArchive original = ReadArchiveAt(dir / "kilo.zip");
      const std::set<std::string> before = test::NamesIn(dir.path());
      std::vector<std::string> args = c.options;
      args.insert(args.end(), {"kilo", c.size});
      ProgramResult dry = RunQuorvel(args, dir.path(), Mode(comspec));
      EXPECT_EQ(0, dry.status) << dry.out;
      EXPECT_EQ(before, test::NamesIn(dir.path()));
      EXPECT_EQ(std::set<std::string>{}, test::NamesIn(dir / "out"));
      EXPECT_TRUE(dir.Read("kilo.zip") == c.archive) << "only read";
      const std::vector<PlannedChunk> planned = PlannedIn(dry.out);
      ASSERT_FALSE(planned.empty()) << dry.out;
      int64_t total = 0;
      for (const PlannedChunk& chunk : planned) {
        total += chunk.size;
      }
      const int64_t limit = c.size == "5K" ? 5120 : std::stoll(c.size);
      EXPECT_NE(std::string::npos,
                dry.out.find(
                    std::to_string(planned.size()) + " chunks of " + std::to_string(total) +
                    " bytes in all, " +
                    std::to_string(100 * total / (static_cast<int64_t>(planned.size()) * limit)) +
                    "% of " + std::to_string(planned.size()) + " x " + std::to_string(limit) +
                    ". Nothing was written.\r\n"))
          << dry.out;
      std::vector<std::string> split = c.split_options;
      split.insert(split.end(), {"kilo", c.size});
      ProgramResult made = RunQuorvel(split, dir.path(), Mode(comspec));
      EXPECT_EQ(0, made.status) << made.out;
      EXPECT_EQ(planned, MadeIn(dir / c.folder, c.shown, "KILO"));
      ExpectChunksHold(dir / c.folder, "KILO", original, limit, planned.size());
    }
  }
}

// A dry run says what the split would refuse, with its status, and an incomplete plan.
TEST(CommandLineTest, DryRunSaysWhatASplitWouldSay) {
  TempDir dir;
  dir.Write("kilo.zip", ThreeEntries());
  const std::set<std::string> before = test::NamesIn(dir.path());
  ProgramResult too_large = RunQuorvel({"-n", "kilo", "800"}, dir.path());
  EXPECT_EQ(3, too_large.status);
  EXPECT_NE(std::string::npos, too_large.out.find("is LARGER than your requested 800 byte"));
  EXPECT_NE(std::string::npos, too_large.out.find("The smallest size that splits KILO.ZIP is"));
  ProgramResult too_small = RunQuorvel({"-n", "kilo", "1M"}, dir.path());
  EXPECT_EQ(4, too_small.status);
  // A user's own file under a work file's name: refused as by a split, and left as it is.
  dir.Write("null", "the user's notes");
  ProgramResult not_ours = RunQuorvel({"-n", "kilo", "1600"}, dir.path());
  EXPECT_EQ(3, not_ours.status);
  EXPECT_NE(std::string::npos,
            not_ours.out.find("null is not a file of this program: move it away or rename it, "
                              "then run again. Aborting.\r\n"))
      << not_ours.out;
  EXPECT_EQ("the user's notes", dir.Read("null"));
  std::filesystem::remove(dir / "null");
  // Older chunks past the plan's last are named, as a split names them, and left.
  dir.Write("KILOD.ZIP", "an older chunk");
  ProgramResult older = RunQuorvel({"-n", "kilo", "1600"}, dir.path());
  EXPECT_EQ(0, older.status) << older.out;
  EXPECT_TRUE(older.out.ends_with(
      ". Nothing was written.\r\nKILOD.ZIP is an older file, not part of this split.\r\n"))
      << older.out;
  EXPECT_EQ("an older chunk", dir.Read("KILOD.ZIP"));
  std::filesystem::remove(dir / "KILOD.ZIP");
  // Every entry too large for any chunk: no chunk, and the split would be incomplete.
  ProgramResult none = RunQuorvel({"-n", "kilo", "1000"}, dir.path());
  EXPECT_EQ(1, none.status) << none.out;
  EXPECT_TRUE(none.out.ends_with("No chunk would be made. Nothing was written.\r\n")) << none.out;
  EXPECT_EQ(before, test::NamesIn(dir.path()));
  EXPECT_TRUE(dir.Read("kilo.zip") == ThreeEntries());
}

}  // namespace
}  // namespace qv
