// Whole runs of quorvel that end with one of the run driver's own messages. Each case runs
// in a fresh directory with output redirected, so the text is compared byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "run_output.h"
#include "run_program.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::Report;
using test::RunQuorvel;
using test::TempDir;
using test::ZipBuilder;

const std::string kUsage = test::Usage();

struct MessageCase {
  const char* name;
  std::vector<std::string> args;
  int status;  // the exit status
  std::string output;
};

// Rows print as their names in test listings.
void PrintTo(const MessageCase& row, std::ostream* os) { *os << row.name; }

const MessageCase kMessageCases[] = {
    {"NoArguments", {}, 0, kUsage},
    {"QuestionMark", {"?"}, 0, kUsage},
    {"HelpAnyCase", {"hElP"}, 0, kUsage},
    {"HelpWithBlankIsAName", {"help "}, 2, "Parameter passing error: Aborted.\r\n"},
    // --help adds the options to the usage screen; options are read in any case.
    {"LongHelp", {"--help"}, 0, kUsage + test::Options()},
    {"ShortHelp", {"-h"}, 0, kUsage + test::Options()},
    {"ShortHelpAnyCase", {"-H"}, 0, kUsage + test::Options()},
    {"HelpBeforeAName", {"-h", "small", "12000"}, 0, kUsage + test::Options()},
    {"HelpAfterTheOptionsIsAName", {"--", "--help", "12000"}, 3, "File not found. Aborting.\r\n"},
    // A line for scripts: LF alone, whatever follows the option.
    {"Version", {"--version"}, 0, "Quorvel 1.21\n"},
    {"VersionBeforeOtherWords", {"--version", "12000"}, 0, "Quorvel 1.21\n"},
    {"UnknownOption", {"-x", "small", "12000"}, 2, "Parameter passing error: Aborted.\r\n"},
    {"UnknownOptionBeforeVersion", {"-x", "--version"}, 2, "Parameter passing error: Aborted.\r\n"},
    {"OutputWithoutItsFolder", {"-o"}, 2, "Parameter passing error: Aborted.\r\n"},
    // After the size, an option other than -k would be a third word that is not KEEP.
    {"DryRunAfterTheSize",
     {"small", "12000", "-n"},
     2,
     "-n: options go before the archive's name. Aborting.\r\n"},
    {"OutputAfterKeep",
     {"small", "12000", "keep", "--output=x"},
     2,
     "--output=x: options go before the archive's name. Aborting.\r\n"},
    // In the size's place an option would read as a size of 0, refused for the wrong cause.
    {"KeepInTheSizesPlace",
     {"small", "-k", "12000"},
     2,
     "-k: the size goes right after the archive's name. Aborting.\r\n"},
    {"DryRunInTheSizesPlace",
     {"small", "--dry-run", "12000"},
     2,
     "--dry-run: the size goes right after the archive's name. Aborting.\r\n"},
    {"UnknownOptionAfterTheSize",
     {"small", "12000", "--kep"},
     2,
     "Parameter passing error: Aborted.\r\n"},
    {"OnlyTheName", {"missing.zip"}, 2, "Parameter passing error: Aborted.\r\n"},
    {"MissingArchive", {"missing", "12000"}, 3, "File not found. Aborting.\r\n"},
    {"MissingDirectory", {"nodir/x.zip", "12000"}, 3, "Invalid path. Aborting.\r\n"},
    {"OtherDrive", {"d:x.zip", "12000"}, 3, "Invalid path. Aborting.\r\n"},
    {"DirectoryIsNoArchive", {"adir", "12000"}, 3, "File not found. Aborting.\r\n"},
    {"TooSmall",
     {"small", "12000"},
     4,
     "SMALL.ZIP is only 11799 bytes! It already falls under your\r\n"
     "requested MaxSize of 12000. Aborting.\r\n"},
    {"TooSmallWithKeep",
     {"Small.Zip", "12000", "keep"},
     4,
     "SMALL.ZIP is only 11799 bytes! It already falls under your\r\n"
     "requested MaxSize of 12000. Aborting.\r\n"},
    {"NumberFailureIsReported", {"small", "1.5%"}, 3, Report("Type mismatch")},
    // Said before anything is read, with the rule and a name to rename it to.
    {"WildcardNameCannotBeOpened",
     {"sm*", "100"},
     3,
     "SM*.ZIP: the name holds a character DOS names refuse (one of \"+,:;<=>[]|*? or a control "
     "character), so its chunks cannot be named. Rename it, for example to SM_.ZIP. Aborting.\r\n"},
};

class RunMessagesTest : public testing::TestWithParam<MessageCase> {};

TEST_P(RunMessagesTest, EndsWithItsMessage) {
  const MessageCase& c = GetParam();
  TempDir dir;
  mkdir((dir / "ADIR.ZIP").c_str(), 0755);
  dir.Write("small.zip", std::string(11799, 'z'));
  test::ProgramResult result = RunQuorvel(c.args, dir.path());
  EXPECT_EQ(c.status, result.status);
  EXPECT_EQ(c.output, test::MaskLocation(result.out));
  EXPECT_EQ("", result.err);
  // Nothing is written before the chunks.
  EXPECT_EQ(std::string(11799, 'z'), dir.Read("small.zip"));
  EXPECT_FALSE(dir.Exists("NULL") || dir.Exists("QVLIST.$$$") || dir.Exists("QVTEMP.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Table, RunMessagesTest, testing::ValuesIn(kMessageCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(RunTest, ArchiveOfTheRequestedSizeLessTwoHundredIsSplitFurther) {
  TempDir dir;
  // 11800 bytes: not too small for 12000; a run that goes on reads the archive and stops at
  // its directory, since these bytes hold none.
  dir.Write("EDGE.ZIP", std::string(11800, 'e'));
  test::ProgramResult result = RunQuorvel({"edge", "12000"}, dir.path());
  EXPECT_EQ(3, result.status);  // refused before anything was written
  EXPECT_EQ(Report("Bad record number"), test::MaskLocation(result.out));
  EXPECT_EQ("", result.err);
}

TEST(RunTest, BannerComesAfterTheEndRecord) {
  TempDir dir;
  dir.Write("NUMBERS.ZIP", ZipBuilder{}.Add("ONE.TXT", 300).Bytes());
  test::ProgramResult result = RunQuorvel({"numbers", "abc", "KEEP"}, dir.path());
  // A word that is no number gives a requested size of 0: every entry is too large.
  EXPECT_EQ(test::Banner(0) + test::Counted(1) +
                "Inside of NUMBERS.ZIP there exists a file named ONE.TXT.\r\n"
                "In its compressed state (including variable control information), ONE.TXT\r\n"
                "is LARGER than your requested 0 byte maxsize. It is 300 in its raw \r\n"
                "compressed state (plus a variable number of control bytes). Aborting.\r\n",
            result.out);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(std::set<std::string>{"NUMBERS.ZIP"}, test::NamesIn(dir.path()));
}

// Sizes the program's 32-bit arithmetic cannot hold, and a 27th chunk, end the run before
// anything is written, each with a message that says so.
TEST(RunTest, LimitsEndTheRunBeforeAnythingIsWritten) {
  TempDir dir;
  std::string marker =
      ZipBuilder{}.Add("SMALL.TXT", 400).Add("HUGE.BIN", 300).ClaimSize(0xFFFFFFFF).Bytes();
  dir.Write("MARKER.ZIP", marker);
  test::ProgramResult result = RunQuorvel({"marker", "1000"}, dir.path());
  EXPECT_EQ(test::Banner(1000) + test::Counted(2) +
                "MARKER.ZIP cannot be split: the central record of HUGE.BIN gives no ZIP64 value "
                "for its marked fields. Aborting.\r\n",
            result.out);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ(marker, dir.Read("MARKER.ZIP"));

  ZipBuilder many;
  for (int i = 0; i < 27; ++i) {
    many.Add("E" + std::to_string(i), 700);
  }
  std::string bytes = many.Bytes();
  dir.Write("MANY.ZIP", bytes);
  result = RunQuorvel({"many", "2000"}, dir.path());
  EXPECT_EQ(test::Banner(2000) + test::Counted(27) +
                "MANY.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n"
                "The smallest size that needs at most 26 chunks is 2464.\r\n",
            result.out);
  EXPECT_EQ(3, result.status);
  EXPECT_EQ(bytes, dir.Read("MANY.ZIP"));
  // One byte less still needs 27; at the size named two entries share a chunk: 14 chunks.
  TempDir split;
  split.Write("MANY.ZIP", bytes);
  result = RunQuorvel({"many", "2463", "keep"}, split.path());
  EXPECT_EQ(test::Banner(2463) + test::Counted(27) +
                "MANY.ZIP would need 27 chunks; only 26 (A to Z) can be named. Aborting.\r\n"
                "The smallest size that needs at most 26 chunks is 2464.\r\n",
            result.out);
  EXPECT_EQ(std::set<std::string>{"MANY.ZIP"}, test::NamesIn(split.path()));
  result = RunQuorvel({"many", "2464", "keep"}, split.path());
  EXPECT_EQ(test::SplitOutput("MANY", 2464, 27, 14), result.out);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ(bytes, split.Read("MANY.ZIP"));
  EXPECT_TRUE(split.Exists("MANYN.ZIP") && !split.Exists("MANYO.ZIP"));

  // A sparse file takes no room: 2 GiB, and more than 4 GiB, whose size the lookup's four
  // bytes cannot hold. Sizes and the size asked for are whole 64-bit numbers.
  dir.Write("BIG.ZIP", "");
  for (int64_t size : {int64_t{2147483648}, int64_t{5} << 30}) {
    ASSERT_EQ(0, truncate((dir / "BIG.ZIP").c_str(), size)) << "cannot make a sparse file";
    result = RunQuorvel({"big", "9223372036854775807"}, dir.path());
    EXPECT_EQ("BIG.ZIP is only " + std::to_string(size) +
                  " bytes! It already falls under your\r\nrequested MaxSize of "
                  "9223372036854775807. Aborting.\r\n",
              result.out);
    EXPECT_EQ(4, result.status);
  }
  // One digit more than the largest size ends the run before the archive is looked at.
  result = RunQuorvel({"big", "92233720368547758070"}, dir.path());
  EXPECT_EQ(test::Report("Overflow"), test::MaskLocation(result.out));
  EXPECT_EQ(3, result.status);  // a failure report before anything was written
  EXPECT_FALSE(dir.Exists("QVLIST.$$$") || dir.Exists("QVTEMP.ZIP") || dir.Exists("NULL") ||
               dir.Exists("MANYA.ZIP") || dir.Exists("MARKERA.ZIP"));
}

// On a small disk of its own, the free space is less than the split needs: the warning asks,
// and only Y in either case goes on. Either way the run ends before anything is written.
TEST(SpaceWarningTest, AsksBeforeAnythingIsWritten) {
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  const std::string archive = ZipBuilder{}.Add("A.BIN", 90000).Add("B.BIN", 60000).Bytes();
  struct Answer {
    const char* input;
    bool goes_on;
  };
  for (const Answer& answer : {Answer{"y", true}, Answer{"Y", true}, Answer{"n", false},
                               Answer{"\r", false}, Answer{"", false}, Answer{"xY", false}}) {
    SCOPED_TRACE(answer.input);
    TempDir dir;
    dir.Write("ARCHIVE.ZIP", archive);
    std::filesystem::create_directory(dir / "after");
    test::ProgramOptions options;
    options.input = answer.input;
    options.env.emplace("COMSPEC", std::nullopt);
    std::optional<test::SmallDiskResult> ran =
        test::RunOnSmallDisk({.archive = dir / "ARCHIVE.ZIP",
                              .name = "BIG.ZIP",
                              .argv = {test::BinDir() + "/quorvel", "big", "400000", "keep"},
                              .path = test::BinDir(),
                              .copy_out = dir / "after",
                              .beside = ""},
                             options);
    ASSERT_TRUE(ran);
    std::string expected = test::SpaceWarning(std::ssize(archive), std::to_string(ran->free_space));
    if (answer.goes_on) {
      expected += "BIG.ZIP is only " + std::to_string(archive.size()) +
                  " bytes! It already falls under your\r\nrequested MaxSize of 400000. "
                  "Aborting.\r\n";
    }
    EXPECT_EQ(expected, ran->result.out);
    EXPECT_EQ("", ran->result.err);
    EXPECT_EQ(answer.goes_on ? 4 : 5, ran->result.status);  // too small, or declined
    EXPECT_EQ(std::set<std::string>{"BIG.ZIP"}, test::NamesIn(dir / "after"));
    EXPECT_TRUE(dir.Read("after/BIG.ZIP") == archive) << "the archive changed";
  }
}

// Scripts tell the outcomes apart by the exit status alone, the same whichever interpreter
// carries out the chunks' lines; only a whole split leaves the archive's entries in chunks
// and, without KEEP, the archive gone.
TEST(ExitStatusTest, OneCaseOfEachStatusInBothModes) {
  const std::string nums =
      ZipBuilder{}.Add("ONE", 3000).Add("TWO", 2000).Add("THREE", 1000).Bytes();
  const std::string left =
      ZipBuilder{}.Add("HUGE", 1500).Add("SMALL", 100).Comment(std::string(300, 'c')).Bytes();
  struct StatusCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    bool archive_stays;
  };
  const StatusCase cases[] = {
      {"Split", {"nums", "4000"}, 0, false},
      {"SplitKept", {"nums", "4000", "keep"}, 0, true},
      {"EntryLeftOutStopsWithTheArchiveKept", {"left", "2000"}, 1, true},
      {"NoSize", {"nums"}, 2, true},
      {"NotFound", {"nunms", "4000"}, 3, true},
      {"EntryLargerThanAsked", {"nums", "2500"}, 3, true},
      {"AlreadySmallEnough", {"nums", "100000"}, 4, true},
  };
  for (const StatusCase& c : cases) {
    std::string first_output;
    for (bool comspec : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (comspec ? " through COMSPEC" : ""));
      TempDir dir;
      dir.Write("NUMS.ZIP", nums);
      dir.Write("LEFT.ZIP", left);
      test::ProgramOptions options;
      if (comspec) {
        options.env["COMSPEC"] = test::BinDir() + "/qvshell";
      }
      test::ProgramResult result = RunQuorvel(c.args, dir.path(), options);
      EXPECT_EQ(c.status, result.status);
      EXPECT_EQ("", result.err);
      if (comspec) {
        EXPECT_EQ(first_output, result.out) << "the two modes say it otherwise";
      }
      first_output = result.out;
      const std::string archive = c.args[0] == "left" ? "LEFT.ZIP" : "NUMS.ZIP";
      EXPECT_EQ(c.archive_stays, dir.Exists(archive));
      if (c.archive_stays) {
        EXPECT_TRUE(dir.Read(archive) == (archive == "LEFT.ZIP" ? left : nums));
      }
      EXPECT_FALSE(dir.Exists("NULL") || dir.Exists("QVLIST.$$$") || dir.Exists("QVTEMP.ZIP"));
    }
  }
}

}  // namespace
}  // namespace qv
