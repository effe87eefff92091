// Whole runs on archives as other archivers and users make them (tests/data/fixtures), and on
// archives written byte by byte whose headers and end take far more than the 288 bytes the
// planner reserves. A split must give chunks that every independent reader accepts, none
// larger than asked, with the archive's comment and permissions, and together exactly the
// archive's entries byte for byte. A refusal must come before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <ostream>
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

namespace fs = std::filesystem;
using test::Banner;
using test::Counted;
using test::NamesIn;
using test::ProgramOptions;
using test::ProgramResult;
using test::RunProgram;
using test::RunQuorvel;
using test::TempDir;
using test::ZipBuilder;

enum class Outcome {
  kSplit,    // the archive is gone, its chunks hold all of it
  kRefused,  // nothing is written, the archive stays byte for byte
};

struct FixtureCase {
  const char* name;
  const char* recipe;      // make_fixture.py's recipe, or nullptr for build
  std::string (*build)();  // the archive's bytes, when there is no recipe
  const char* archive;     // its file name in the case's directory
  const char* typed;       // the name given to quorvel
  int32_t requested;       // MaxSizeWanted
  Outcome outcome;
  int entries;  // in the central directory
  // kSplit: the entry names of each chunk, chunk A's first: largest first (each with 288
  // bytes for its headers, or more where its headers take more), each chunk filled first-fit.
  std::vector<std::vector<std::string>> plan;
  // kRefused: the line that says why, given the archive's bytes.
  std::string (*refusal)(const std::string& bytes);
  test::Readers readers = test::Readers::kLibzipAndZipfile;  // that read the archive and chunks
};

// Rows print as their names in test listings.
void PrintTo(const FixtureCase& row, std::ostream* os) { *os << row.name; }

// A name of `length` bytes in nested directories, different for each seed.
std::string DeepName(int seed, size_t length) {
  std::string name = "deep" + std::to_string(seed);
  int level = 0;
  while (name.size() + 30 < length) {
    name += "/level" + std::to_string(level++) + "_directory";
  }
  name += "/";
  name.append(length - name.size() - 4, 'f');
  return name + ".BIN";
}

// An extra field of one block of `size` bytes in all, under a header ID no reader knows.
std::string UnknownExtra(const std::string& seed, uint32_t size) {
  std::string extra = "\x42\x99";
  extra.push_back(static_cast<char>((size - 4) & 0xFF));
  extra.push_back(static_cast<char>((size - 4) >> 8));
  return extra + test::PatternData(seed, size - 4);
}

// Eight entries of 1500 to 3600 bytes; a split at 6000 needs five chunks.
ZipBuilder EightEntries() {
  ZipBuilder builder;
  for (uint32_t i = 0; i < 8; ++i) {
    builder.Add("E" + std::to_string(i) + ".BIN", 1500 + 300 * i);
  }
  return builder;
}

std::string Refused(const std::string& archive, const std::string& why) {
  return archive + " cannot be split: " + why + ". Aborting.\r\n";
}

// The refusal of an archive behind a stub of stub_size bytes whose offsets were left as if
// the stub were not there: the directory is found where the end record's offset, counted from
// the file's first byte instead, does not put it.
std::string StubRefusal(const std::string& archive, const std::string& bytes, size_t stub_size) {
  const size_t end = bytes.rfind("PK\x05\x06");
  uint32_t offset = 0;
  for (size_t i = 0; end != std::string::npos && i < 4 && end + 16 + i < bytes.size(); ++i) {
    offset |= uint32_t{static_cast<uint8_t>(bytes[end + 16 + i])} << (8 * i);
  }
  return Refused(archive, "the central directory starts at byte " +
                              std::to_string(offset + stub_size + 1) + ", not at byte " +
                              std::to_string(offset + 1) +
                              " where the end record's offset puts it");
}

// Eight entries of letter0.BIN to letter7.BIN, 1500 to 3600 bytes, in five chunks at 6000.
std::vector<std::vector<std::string>> EightPlan(const std::string& letter) {
  auto name = [&letter](int i) { return letter + std::to_string(i) + ".BIN"; };
  return {{name(7)}, {name(0), name(6)}, {name(1), name(5)}, {name(2), name(4)}, {name(3)}};
}

// Entries enough that only a ZIP64 end record counts them: FILLS.BIN fills a chunk of
// kManyRequested bytes alone (its 288 bytes and those of the chunk's end leave less than 288
// more), and the empty ones fill the next.
constexpr int kManyEntries = 65535;
constexpr int32_t kManyRequested = 19000000;

std::vector<std::string> ManyNames() {
  std::vector<std::string> names;
  names.reserve(kManyEntries);
  for (int i = 0; i < kManyEntries; ++i) {
    names.push_back("m" + std::to_string(100000 + i));
  }
  return names;
}

ZipBuilder ManyEntries() {
  ZipBuilder builder;
  builder.Add("FILLS.BIN", kManyRequested - 200 - 600);
  for (const std::string& name : ManyNames()) {
    builder.Add(name, 0);
  }
  return builder.Zip64End();
}

const FixtureCase kFixtureCases[] = {
    // Made by other archivers: each recipe is described in tests/data/README.
    {.name = "EntryCommentsByInfoZip",
     .recipe = "entry_comments",
     .build = nullptr,
     .archive = "COMMENT.ZIP",
     .typed = "comment",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("F"),
     .refusal = nullptr},
    {.name = "DataDescriptorsFromAPipe",
     .recipe = "data_descriptors",
     .build = nullptr,
     .archive = "DESCR.ZIP",
     .typed = "descr",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("F"),
     .refusal = nullptr},
    {.name = "DeflatedByInfoZip",
     .recipe = "deflated",
     .build = nullptr,
     .archive = "DEFLATE.ZIP",
     .typed = "deflate",
     .requested = 8000,
     .outcome = Outcome::kSplit,
     .entries = 10,
     .plan = {{"doc/T9.TXT"},
              {"doc/T8.TXT"},
              {"doc/T0.TXT", "doc/T7.TXT"},
              {"doc/T1.TXT", "doc/T6.TXT"},
              {"doc/T2.TXT", "doc/T5.TXT"},
              {"doc/T3.TXT", "doc/T4.TXT"}},
     .refusal = nullptr},
    {.name = "UnicodePathExtraFields",
     .recipe = "unicode_path",
     .build = nullptr,
     .archive = "UPATH.ZIP",
     .typed = "upath",
     .requested = 5000,
     .outcome = Outcome::kSplit,
     .entries = 6,
     .plan = {{"pi\xA4"
               "ata.txt"},
              {"\x86ngstr\x94m.txt"},
              {"plain.txt"},
              {"caf\x82.txt", "na\x8Bve.txt"},
              {"\x81"
               "ber.txt"}},
     .refusal = nullptr},
    {.name = "SelfExtractingPrefixAdjusted",
     .recipe = "self_extracting",
     .build = nullptr,
     .archive = "SFX.ZIP",
     .typed = "sfx",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("F"),
     .refusal = nullptr},
    {.name = "BytesAfterTheEndRecord",
     .recipe = "trailing_bytes",
     .build = nullptr,
     .archive = "TRAIL.ZIP",
     .typed = "trail",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("F"),
     .refusal = nullptr},
    {.name = "PrivateArchive",
     .recipe = "private",
     .build = nullptr,
     .archive = "PRIVATE.ZIP",
     .typed = "private",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("F"),
     .refusal = nullptr},
    {.name = "SevenZip",
     .recipe = "seven_zip",
     .build = nullptr,
     .archive = "SEVENZ.ZIP",
     .typed = "sevenz",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 11,
     .plan = {{"F7.BIN"},
              {"F0.BIN", "F6.BIN"},
              {"F1.BIN", "F5.BIN"},
              {"T2.TXT"},
              {"F2.BIN", "F4.BIN"},
              {"F3.BIN", "T1.TXT"},
              {"T0.TXT"}},
     .refusal = nullptr},
    {.name = "Bsdtar",
     .recipe = "bsdtar",
     .build = nullptr,
     .archive = "BSDTAR.ZIP",
     .typed = "bsdtar",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 11,
     .plan = {{"F7.BIN"},
              {"F0.BIN", "F6.BIN"},
              {"F1.BIN", "T2.TXT"},
              {"F5.BIN"},
              {"F2.BIN", "F4.BIN"},
              {"F3.BIN", "T1.TXT"},
              {"T0.TXT"}},
     .refusal = nullptr},
    {.name = "PythonForcedZip64",
     .recipe = "python_zip64",
     .build = nullptr,
     .archive = "PYZ64.ZIP",
     .typed = "pyz64",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("Z"),
     .refusal = nullptr},
    {.name = "PythonZip64Records",
     .recipe = "python_zip64_records",
     .build = nullptr,
     .archive = "PYZ64R.ZIP",
     .typed = "pyz64r",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("Z"),
     .refusal = nullptr},
    {.name = "Zip64DiskMarkers",
     .recipe = "zip64_disk_markers",
     .build = nullptr,
     .archive = "Z64DISK.ZIP",
     .typed = "z64disk",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("Z"),
     .refusal = nullptr},
    {.name = "LocatorSignatureEndsTheLastName",
     .recipe = "locator_bytes_in_a_name",
     .build = nullptr,
     .archive = "LOCNAME.ZIP",
     .typed = "locname",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = {{"F7.PK\x06\x07"},
              {"F0.BIN", "F6.BIN"},
              {"F1.BIN", "F5.BIN"},
              {"F2.BIN", "F4.BIN"},
              {"F3.BIN"}},
     .refusal = nullptr,
     .readers = test::Readers::kZipfileOnly},
    {.name = "UnadjustedPrefix",
     .recipe = "unadjusted_prefix",
     .build = nullptr,
     .archive = "PREFIX.ZIP",
     .typed = "prefix",
     .requested = 6000,
     .outcome = Outcome::kRefused,
     .entries = 8,
     .plan = {},
     .refusal = [](const std::string& bytes) { return StubRefusal("PREFIX.ZIP", bytes, 2048); }},
    {.name = "DuplicateNamesByPython",
     .recipe = "duplicate_names",
     .build = nullptr,
     .archive = "DUPES.ZIP",
     .typed = "dupes",
     .requested = 3000,
     .outcome = Outcome::kRefused,
     .entries = 3,
     .plan = {},
     .refusal =
         [](const std::string&) { return Refused("DUPES.ZIP", "two entries are named A.TXT"); }},
    {.name = "LineFeedInANameByPython",
     .recipe = "line_feed_name",
     .build = nullptr,
     .archive = "LINEFD.ZIP",
     .typed = "linefd",
     .requested = 3000,
     .outcome = Outcome::kRefused,
     .entries = 3,
     .plan = {},
     .refusal =
         [](const std::string&) {
           return Refused("LINEFD.ZIP",
                          "the entry name A.TXT\\x0AB holds a line end or a NUL, which the "
                          "list file cannot carry");
         }},
    {.name = "CentralCrcPatched",
     .recipe = "central_crc_patched",
     .build = nullptr,
     .archive = "BADCRC.ZIP",
     .typed = "badcrc",
     .requested = 3000,
     .outcome = Outcome::kRefused,
     .entries = 3,
     .plan = {},
     .refusal =
         [](const std::string&) {
           return Refused("BADCRC.ZIP",
                          "the local header of A.TXT disagrees with its central record (CRC)");
         }},

    // Written byte by byte. In the first three each limit is just above what 288 bytes per
    // entry (and per end) would need for one more entry per chunk: a plan on 288 makes chunks
    // larger than asked. The rest carry ZIP64 markers, bytes after the end, and header
    // signatures where a backward scan could take them for records.
    {.name = "DeepPaths",
     .recipe = nullptr,
     .build =
         [] {
           // 576 to 676 bytes of headers each: two per chunk, where 288 would allow three.
           ZipBuilder builder;
           for (int i = 0; i < 8; ++i) {
             builder.Add(DeepName(i, 250 + static_cast<size_t>(i % 3) * 25), 1500);
           }
           return builder.Bytes();
         },
     .archive = "DEEP.ZIP",
     .typed = "deep",
     .requested = 5900,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = {{DeepName(0, 250), DeepName(1, 275)},
              {DeepName(2, 300), DeepName(3, 250)},
              {DeepName(4, 275), DeepName(5, 300)},
              {DeepName(6, 250), DeepName(7, 275)}},
     .refusal = nullptr},
    {.name = "LargeExtraFields",
     .recipe = nullptr,
     .build =
         [] {
           ZipBuilder builder;
           for (int i = 0; i < 6; ++i) {
             std::string seed = std::to_string(i);
             builder.Add("X" + seed + ".BIN", 1000)
                 .Extra(UnknownExtra("central" + seed, 3000))
                 .LocalExtra(UnknownExtra("local" + seed, 3500));
           }
           return builder.Bytes();
         },
     .archive = "EXTRA.ZIP",
     .typed = "extra",
     .requested = 16000,
     .outcome = Outcome::kSplit,
     .entries = 6,
     .plan = {{"X0.BIN", "X1.BIN"}, {"X2.BIN", "X3.BIN"}, {"X4.BIN", "X5.BIN"}},
     .refusal = nullptr},
    {.name = "ArchiveCommentOf4KiB",
     .recipe = nullptr,
     .build =
         [] {
           ZipBuilder builder;
           for (int i = 0; i < 10; ++i) {
             builder.Add("C" + std::to_string(i) + ".BIN", 2000);
           }
           return builder.Comment(test::PatternData("comment", 4096)).Bytes();
         },
     .archive = "ACOMM.ZIP",
     .typed = "acomm",
     .requested = 10000,
     .outcome = Outcome::kSplit,
     .entries = 10,
     .plan = {{"C0.BIN", "C1.BIN"},
              {"C2.BIN", "C3.BIN"},
              {"C4.BIN", "C5.BIN"},
              {"C6.BIN", "C7.BIN"},
              {"C8.BIN", "C9.BIN"}},
     .refusal = nullptr},
    {.name = "Zip64EndRecordWithMarkers",
     .recipe = nullptr,
     .build = [] { return EightEntries().Zip64End().Bytes(); },
     .archive = "Z64END.ZIP",
     .typed = "z64end",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("E"),
     .refusal = nullptr},
    {.name = "Zip64CentralSizes",
     .recipe = nullptr,
     .build =
         [] {
           ZipBuilder builder;
           for (uint32_t i = 0; i < 8; ++i) {
             builder.Add("E" + std::to_string(i) + ".BIN", 1500 + 300 * i).Zip64Central();
           }
           return builder.Bytes();
         },
     .archive = "Z64CEN.ZIP",
     .typed = "z64cen",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("E"),
     .refusal = nullptr},
    // Every way of marking, in both headers of each entry.
    {.name = "Zip64ExtrasInBothHeaders",
     .recipe = nullptr,
     .build =
         [] {
           ZipBuilder builder;
           for (uint32_t i = 0; i < 8; ++i) {
             builder.Add("E" + std::to_string(i) + ".BIN", 1500 + 300 * i)
                 .Zip64Central(i % 3 != 2, i % 3 != 1)
                 .Zip64Local();
           }
           return builder.Bytes();
         },
     .archive = "Z64BOTH.ZIP",
     .typed = "z64both",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("E"),
     .refusal = nullptr},
    // A ZIP64 end record that is needed: 65,536 entries. One entry fills chunk A, so chunk B
    // holds 65,535, a count only the ZIP64 end record gives.
    {.name = "Zip64EndRecordPast65535Entries",
     .recipe = nullptr,
     .build = [] { return ManyEntries().Bytes(); },
     .archive = "Z64MANY.ZIP",
     .typed = "z64many",
     .requested = kManyRequested,
     .outcome = Outcome::kSplit,
     .entries = kManyEntries + 1,
     .plan = {{"FILLS.BIN"}, ManyNames()},
     .refusal = nullptr},
    {.name = "TrailingBytes",
     .recipe = nullptr,
     .build = [] { return EightEntries().Trailing(test::PatternData("trailing", 900)).Bytes(); },
     .archive = "BTRAIL.ZIP",
     .typed = "btrail",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 8,
     .plan = EightPlan("E"),
     .refusal = nullptr},
    {.name = "SignatureInsideAnEntryComment",
     .recipe = nullptr,
     .build =
         [] {
           ZipBuilder builder = EightEntries();
           builder.EntryComment(std::string("PK\x01\x02", 4) + std::string(42, '\x14') + "tail");
           return builder.Add("LAST.BIN", 1200)
               .EntryComment(std::string("xPK\x01\x02y", 6))
               .Bytes();
         },
     .archive = "SIGCOM.ZIP",
     .typed = "sigcom",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 9,
     .plan = {{"E7.BIN", "LAST.BIN"},
              {"E0.BIN", "E6.BIN"},
              {"E1.BIN", "E5.BIN"},
              {"E2.BIN", "E4.BIN"},
              {"E3.BIN"}},
     .refusal = nullptr},
    {.name = "SignatureInsideAName",
     .recipe = nullptr,
     .build =
         [] {
           return EightEntries()
               .Add(std::string("in PK\x01\x02 name", 12), 1800)
               .Add(std::string("PK\x01\x02", 4), 900)
               .Bytes();
         },
     .archive = "SIGNAM.ZIP",
     .typed = "signam",
     .requested = 6000,
     .outcome = Outcome::kSplit,
     .entries = 10,
     .plan = {{"E7.BIN", "PK\x01\x02"},
              {"E0.BIN", "E6.BIN"},
              {"E1.BIN", "E5.BIN"},
              {"E2.BIN", "E4.BIN"},
              {"E3.BIN", "in PK\x01\x02 name"}},
     .refusal = nullptr},
};

std::string FixtureScript() {
  return std::string(QV_SOURCE_DIR) + "/tests/data/fixtures/make_fixture.py";
}

std::string ChunkName(const std::string& archive, int number) {
  return archive.substr(0, archive.size() - 4) + static_cast<char>('A' + number) + ".ZIP";
}

class FixturesTest : public testing::TestWithParam<FixtureCase> {};

TEST_P(FixturesTest, SplitsSoundlyOrRefusesBeforeWriting) {
  const FixtureCase& c = GetParam();
  TempDir dir;
  if (c.recipe != nullptr) {
    ProgramOptions options;
    options.cwd = dir.path();
    ProgramResult made = RunProgram({"python3", FixtureScript(), c.recipe, c.archive}, options);
    ASSERT_EQ(0, made.status) << made.out << made.err;
  } else {
    dir.Write(c.archive, c.build());
  }
  const std::string archive = dir / c.archive;
  const std::string original = dir.Read(c.archive);
  const fs::perms mode = fs::status(archive).permissions();
  const std::set<std::string> before = NamesIn(dir.path());
  std::string why;
  std::optional<test::ReadArchive> expected = test::ReadBack(archive, why, c.readers);
  ASSERT_TRUE(expected || c.outcome == Outcome::kRefused) << why;

  ProgramResult result = RunQuorvel({c.typed, std::to_string(c.requested)}, dir.path());
  SCOPED_TRACE(result.out);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(c.outcome == Outcome::kRefused ? 3 : 0, result.status);
  EXPECT_EQ("", result.err);

  if (c.outcome == Outcome::kRefused) {
    EXPECT_EQ(Banner(c.requested) + Counted(c.entries) + c.refusal(original), result.out);
    EXPECT_TRUE(dir.Read(c.archive) == original) << "the archive changed";
    EXPECT_EQ(mode, fs::status(archive).permissions());
    EXPECT_EQ(before, NamesIn(dir.path())) << "a chunk or a work file was written";
    return;
  }

  // Every chunk the plan makes is announced in turn, and nothing is said after the last.
  const int chunks = static_cast<int>(c.plan.size());
  const std::string stem(c.archive, std::strlen(c.archive) - 4);
  EXPECT_EQ(test::SplitOutput(stem, c.requested, c.entries, chunks), result.out);
  // The archive went once its chunks were proven; they and nothing else are left.
  std::set<std::string> after = before;
  after.erase(c.archive);
  for (int n = 0; n < chunks; ++n) {
    after.insert(ChunkName(c.archive, n));
  }
  EXPECT_EQ(after, NamesIn(dir.path()));

  std::vector<test::ReadEntry> held;
  for (int n = 0; n < chunks; ++n) {
    const std::string chunk = dir / ChunkName(c.archive, n);
    SCOPED_TRACE(chunk);
    if (!fs::is_regular_file(chunk)) {
      ADD_FAILURE() << "missing";
      continue;
    }
    EXPECT_LE(static_cast<int64_t>(fs::file_size(chunk)), c.requested);
    EXPECT_EQ(mode, fs::status(chunk).permissions());
    EXPECT_EQ("", test::ReadersComplaints(chunk));
    std::optional<test::ReadArchive> read = test::ReadBack(chunk, why, c.readers);
    ASSERT_TRUE(read) << why;
    EXPECT_TRUE(read->comment == expected->comment) << "the archive's comment is not the chunk's";
    EXPECT_EQ(test::InArchiveOrder(c.plan[static_cast<size_t>(n)], expected->entries),
              test::NamesOf(read->entries));
    held.insert(held.end(), read->entries.begin(), read->entries.end());
  }
  EXPECT_TRUE(test::Sorted(expected->entries) == test::Sorted(held))
      << "the chunks do not hold exactly the archive's entries";
}

INSTANTIATE_TEST_SUITE_P(Table, FixturesTest, testing::ValuesIn(kFixtureCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Twins that differ only in case: the name typed must be the one the lookup reaches, or the
// run could split the twin the user did not mean, and delete it.
TEST(CaseTwinsTest, OnlyTheTwinSpelledAsTypedIsSplit) {
  TempDir dir;
  ZipBuilder lower;
  ZipBuilder upper;
  for (uint32_t i = 0; i < 6; ++i) {
    lower.Add("p" + std::to_string(i) + ".jpg", 3000 + 500 * i);
    upper.Add("P" + std::to_string(i) + ".JPG", 3000 + 500 * i);
  }
  dir.Write("photos.zip", lower.Bytes());
  dir.Write("PHOTOS.ZIP", upper.Bytes());
  const std::set<std::string> before = NamesIn(dir.path());

  ProgramResult refused = RunQuorvel({"photos", "12000"}, dir.path());
  EXPECT_EQ(
      "PHOTOS.ZIP is ambiguous: PHOTOS.ZIP and photos.zip differ only in case, and the name typed "
      "is not the one it reaches. Aborting.\r\n",
      refused.out);
  EXPECT_EQ(before, NamesIn(dir.path()));
  EXPECT_TRUE(dir.Read("photos.zip") == lower.Bytes());
  EXPECT_TRUE(dir.Read("PHOTOS.ZIP") == upper.Bytes());

  std::string why;
  std::optional<test::ReadArchive> expected = test::ReadBack(dir / "PHOTOS.ZIP", why);
  ASSERT_TRUE(expected) << why;
  ProgramResult split = RunQuorvel({"PHOTOS", "12000", "keep"}, dir.path());
  EXPECT_EQ(test::SplitOutput("PHOTOS", 12000, 6, 3), split.out);
  EXPECT_TRUE(dir.Read("photos.zip") == lower.Bytes()) << "the other twin changed";
  EXPECT_TRUE(dir.Read("PHOTOS.ZIP") == upper.Bytes());
  std::vector<test::ReadEntry> held;
  const std::vector<std::pair<std::string, std::vector<std::string>>> plan = {
      {"PHOTOSA.ZIP", {"P4.JPG", "P5.JPG"}},
      {"PHOTOSB.ZIP", {"P2.JPG", "P3.JPG"}},
      {"PHOTOSC.ZIP", {"P0.JPG", "P1.JPG"}},
  };
  for (const auto& [chunk, names] : plan) {
    EXPECT_LE(fs::file_size(dir / chunk), 12000u) << chunk;
    std::optional<test::ReadArchive> read = test::ReadBack(dir / chunk, why);
    ASSERT_TRUE(read) << chunk << ": " << why;
    EXPECT_EQ(names, test::NamesOf(read->entries)) << chunk;
    held.insert(held.end(), read->entries.begin(), read->entries.end());
  }
  EXPECT_TRUE(test::Sorted(expected->entries) == test::Sorted(held))
      << "the chunks do not hold exactly PHOTOS.ZIP's entries";
  std::set<std::string> after = before;
  after.insert({"PHOTOSA.ZIP", "PHOTOSB.ZIP", "PHOTOSC.ZIP"});
  EXPECT_EQ(after, NamesIn(dir.path()));
}

}  // namespace
}  // namespace qv
