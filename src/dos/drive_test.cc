/*
 * Checks the found-file record, the drive questions and the file lookup. The record tests fill a
 * record from a table row and read it back through the accessors, with no disk involved. The
 * lookup tests create real files with set times in a temporary directory, then call FindFirstMatch
 * and, where order matters, FindNextMatch, whose search is shared by the whole program. For that
 * reason each FindNextMatch call must directly follow the lookup it continues.
 */
#include "dos/drive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <ostream>
#include <string>

#include "temp_dir.h"

namespace qv {
namespace {

// One found file and what its record must read back as. The numeric fields other than the year are
// compared with file itself; the year has its own column because the record counts it from 1900.
struct RecordCase {
  const char* name;
  FoundFile file;
  const char* file_name;
  const char* date_text;
  const char* time_text;
  uint16_t year;
};

// Rows print as their names in test listings.
void PrintTo(const RecordCase& row, std::ostream* os) { *os << row.name; }

// The rows cover padding from one character up to a full 12, and years on both sides of 2000. In
// LastDosDay the text shows 07 while the year field holds 207, so the two forms of the year are
// checked apart.
const RecordCase kRecordCases[] = {
    {"Christmas95",
     {"FOO.ZIP", 74565, 32, 1995, 12, 25, 9, 30},
     "FOO.ZIP     ",
     "12/25/95",
     "09:30",
     95},
    {"January90", {"A", 1, 32, 1990, 1, 2, 3, 4}, "A           ", "01/02/90", "03:04", 90},
    {"Year2000", {"B.ZIP", 0, 32, 2000, 1, 1, 0, 0}, "B.ZIP       ", "01/01/00", "00:00", 100},
    {"July2003", {"C", 5, 32, 2003, 7, 4, 14, 5}, "C           ", "07/04/03", "14:05", 103},
    {"LastDosDay", {"D", 5, 32, 2107, 12, 31, 23, 59}, "D           ", "12/31/07", "23:59", 207},
    {"TwelveCharacters",
     {"ABCDEFGH.ZIP", 9, 33, 1995, 1, 1, 0, 0},
     "ABCDEFGH.ZIP",
     "01/01/95",
     "00:00",
     95},
};

class FoundFileRecordTest : public testing::TestWithParam<RecordCase> {};

TEST_P(FoundFileRecordTest, FieldsKeepTheirPlaces) {
  const RecordCase& c = GetParam();
  FoundFileRecord record;
  FillFoundFileRecord(record, c.file);
  EXPECT_EQ(c.file_name, record.FileName());
  EXPECT_EQ(c.date_text, record.DateText());
  EXPECT_EQ(c.time_text, record.TimeText());
  // Holds because every size in the table fits in four bytes; larger ones have a test of their
  // own.
  EXPECT_EQ(c.file.size, record.FileSize());
  EXPECT_EQ(c.file.attributes, record.Attributes());
  EXPECT_EQ(c.file.month, record.Month());
  EXPECT_EQ(c.file.day, record.Day());
  EXPECT_EQ(c.year, record.Year());
  EXPECT_EQ(c.file.hour, record.Hour());
  EXPECT_EQ(c.file.minute, record.Minute());
  // FileSize sits at bytes 25-28, little-endian.
  EXPECT_EQ(c.file.size & 0xFF, record.bytes[25]);
}

INSTANTIATE_TEST_SUITE_P(Table, FoundFileRecordTest, testing::ValuesIn(kRecordCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(FoundFileRecordTest, SizeBeyondFourBytesReadsAsLargest) {
  FoundFileRecord record;
  // Only name and size are given, so the date and attributes come from FoundFile's defaults.
  FillFoundFileRecord(record, {"BIG.ZIP", 5'000'000'000ull});
  EXPECT_EQ(0xFFFFFFFFu, record.FileSize());
}

TEST(DriveTest, CurrentDriveWritesOnlyTheFirstCharacter) {
  std::string empty;
  GetCurrentDrive(empty);
  EXPECT_EQ("", empty);
  std::string blank = " ";
  GetCurrentDrive(blank);
  EXPECT_EQ("C", blank);
  std::string three = "xyz";
  GetCurrentDrive(three);
  EXPECT_EQ("Cyz", three);
}

// The last two calls show that "@" is accepted like "C" and that characters after the first are
// ignored. The amounts are only compared with 0, since free space can change between calls.
TEST(DriveTest, FreeSpaceOnlyForTheCurrentDrive) {
  EXPECT_EQ(-1, GetFreeSpace(""));
  EXPECT_EQ(-1, GetFreeSpace("c"));
  EXPECT_EQ(-1, GetFreeSpace("D"));
  int64_t c = GetFreeSpace("C");
  EXPECT_GT(c, 0);
  EXPECT_GT(GetFreeSpace("@"), 0);
  EXPECT_GT(GetFreeSpace("CX"), 0);
}

class FindFirstMatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // Describe converts file times to local time, so the zone is fixed to make the expected clock
    // times hold on any machine. tzset makes the C library take up the new value.
    setenv("TZ", "UTC0", 1);
    tzset();
  }
  // The times are set after the write, because writing would move the modification time to now.
  // Both access and modification time get the value of when.
  void Touch(const std::string& name, const std::string& bytes, time_t when) {
    dir_.Write(name, bytes);
    struct timespec times[2] = {{when, 0}, {when, 0}};
    utimensat(AT_FDCWD, (dir_ / name).c_str(), times, 0);
  }
  // Appends the closing NUL without which FindFirstMatch refuses a name. It is built as a
  // one-character string because a "\0" literal would append nothing.
  std::string Name(const std::string& leaf) const { return dir_ / leaf + std::string(1, '\0'); }
  test::TempDir dir_;
};

// The file is stored in lower case and asked for in upper case: the record carries the name as it
// stands on disk. The 58 seconds of the file's time do not show.
TEST_F(FindFirstMatchTest, FillsTheRecordOfAFoundFile) {
  Touch("foo.zip", std::string(74565, 'x'), 819883858);  // 1995-12-25 09:30:58
  FoundFileRecord record;
  ASSERT_EQ(0, FindFirstMatch(record, Name("FOO.ZIP"), 0));
  EXPECT_EQ("foo.zip     ", record.FileName());
  EXPECT_EQ("12/25/95", record.DateText());
  EXPECT_EQ("09:30", record.TimeText());
  EXPECT_EQ(74565u, record.FileSize());
  EXPECT_EQ(32, record.Attributes());
}

TEST_F(FindFirstMatchTest, ReadOnlyFileCarriesTheMark) {
  Touch("RO.ZIP", "x", 819883858);
  chmod((dir_ / "RO.ZIP").c_str(), 0444);
  FoundFileRecord record;
  ASSERT_EQ(0, FindFirstMatch(record, Name("RO.ZIP"), 0));
  // 33 is the archive mark 32 plus 1 for read-only.
  EXPECT_EQ(33, record.Attributes());
}

// The three files differ in size (2, 4 and 1 bytes), so the size tells which one was found.
// "cASE.zip" has no exact match, and capitals come before small letters in byte order, which puts
// CASE.ZIP ahead of Case.ZIP and case.zip.
TEST_F(FindFirstMatchTest, ExactCaseWinsOverOtherCases) {
  Touch("Case.ZIP", "aa", 0);
  Touch("CASE.ZIP", "bbbb", 0);
  Touch("case.zip", "c", 0);
  FoundFileRecord record;
  ASSERT_EQ(0, FindFirstMatch(record, Name("CASE.ZIP"), 0));
  EXPECT_EQ(4u, record.FileSize());
  ASSERT_EQ(0, FindFirstMatch(record, Name("cASE.zip"), 0));
  EXPECT_EQ("CASE.ZIP    ", record.FileName());  // the first in byte order
}

// B.ZIP is created before A.ZIP, so the expected order cannot come from the order of creation.
// C.ZIP matches the pattern but is a directory, and the mask 0 does not ask for those.
TEST_F(FindFirstMatchTest, WildcardsMatchOnlyRegularFilesInOrder) {
  Touch("B.ZIP", "b", 0);
  Touch("A.ZIP", "a", 0);
  mkdir((dir_ / "C.ZIP").c_str(), 0755);
  FoundFileRecord record;
  ASSERT_EQ(0, FindFirstMatch(record, Name("*.ZIP"), 0));
  EXPECT_EQ("A.ZIP       ", record.FileName());
  ASSERT_EQ(0, FindNextMatch(record));
  EXPECT_EQ("B.ZIP       ", record.FileName());
  EXPECT_EQ(18, FindNextMatch(record));
}

TEST_F(FindFirstMatchTest, FailuresLeaveTheRecordAlone) {
  Touch("X.ZIP", "x", 0);
  mkdir((dir_ / "DIR.ZIP").c_str(), 0755);
  FoundFileRecord record;
  // A fill that no lookup would produce makes any write to the record visible in the final
  // comparison.
  record.bytes.fill(0xAB);
  const FoundFileRecord before = record;
  EXPECT_EQ(-1, FindFirstMatch(record, "", 0));
  EXPECT_EQ(-1, FindFirstMatch(record, dir_ / "X.ZIP", 0));       // no NUL at the end
  EXPECT_EQ(-1, FindFirstMatch(record, Name("X.ZIP") + "Y", 0));  // a NUL earlier does not help
  EXPECT_EQ(18, FindFirstMatch(record, Name("MISSING.ZIP"), 0));
  EXPECT_EQ(18, FindFirstMatch(record, Name("DIR.ZIP"), 0));  // a directory is no file
  EXPECT_EQ(2, FindFirstMatch(record, Name("NODIR/X.ZIP"), 0));
  // Another drive's letter gives the same code as a missing directory.
  EXPECT_EQ(2, FindFirstMatch(record, std::string("D:\\X.ZIP") + '\0', 0));
  EXPECT_EQ(before.bytes, record.bytes);
}

}  // namespace
}  // namespace qv
