/*
 * Runs the archive directory reader over small archives built in memory and checks what it stores,
 * prints and reports. Scan drives each run: it writes the bytes to a file, finds the end record,
 * reads the central headers backwards and then checks that they cover the directory. Lists have an
 * unused slot 0, so entry 1 is the last header in the archive. Tests look at the failure text
 * first, because an empty coverage text also results when a run stops before the check.
 */
#include "zipdir/central_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/files.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;

// One run of the reader over an archive's bytes, as the driver makes it.
struct Scanned {
  // Stays -1 if the run fails before a count is stored, which keeps that apart from an archive of
  // 0 entries.
  int32_t EntryCount = -1;
  std::vector<std::string> EntryNames;
  std::vector<int32_t> EntrySizes;
  DirectoryScan scan;
  std::string output;
  std::string failure;
  std::string coverage;
};

// The three reader calls depend on each other: the first fills the scan state, count and lists
// that the later ones take. They write straight into result, so whatever was stored before a
// RunFailure is still there for the test to inspect.
Scanned Scan(const std::string& bytes) {
  test::TempDir dir;
  dir.Write("A.ZIP", bytes);
  Scanned result;
  ScopedConsoleCapture capture;
  try {
    OpenForBytes(dir / "A.ZIP", 1);
    FindEndRecord(1, static_cast<int32_t>(bytes.size()), result.scan, result.EntryCount,
                  result.EntryNames, result.EntrySizes);
    ReadCentralDirectory(1, result.scan, result.EntryCount, result.EntryNames, result.EntrySizes);
    result.coverage = CheckDirectoryCoverage(1, result.scan, result.EntryCount);
  } catch (const RunFailure& failure) {
    result.failure = failure.what();
  }
  // Runs after success and failure alike, since the next Scan opens file number 1 again.
  CloseAllFiles();
  result.output = capture.text();
  return result;
}

// Slot 0 keeps its empty name and size 0. Each progress item is 31 characters wide, so two take 62
// columns and a third would reach 93, which is why the line breaks after the second.
TEST(CentralDirectoryTest, EntriesComeLastHeaderFirst) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 10).Add("B", 20).Add("C", 30).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(3, s.EntryCount);
  EXPECT_EQ((std::vector<std::string>{"", "C", "B", "A"}), s.EntryNames);
  EXPECT_EQ((std::vector<int32_t>{0, 30, 20, 10}), s.EntrySizes);
  EXPECT_EQ("", s.coverage);
  // Redrawn in place on the screen; in a file the copies follow each other, broken where the
  // next item would pass column 80.
  EXPECT_EQ(
      "Processing internal files: 1   Processing internal files: 2   \r\n"
      "Processing internal files: 3   \r\n",
      s.output);
}

struct SizeCase {
  const char* name;
  // The size written into the central record, whatever the real data length is.
  uint32_t claimed;
  int32_t read;
  bool unplannable;
};

constexpr SizeCase kSizeCases[] = {
    {"ThreeBytes", 70000, 70000, false},
    {"SixteenMegabytes", 0x01000000, 0x01000000, false},  // needs the fourth byte
    {"LargestPlannable", 2147483647 - 288, 2147483647 - 288, false},
    {"TooLargeToPlan", 2147483647 - 287, 0, true},
    {"Zip64Marker", 0xFFFFFFFF, 0, true},
};

// 70000 is 0x011170 and needs three bytes; 0x01000000 would read as 0 without its top byte. The
// largest size accepted is 2147483647 - 288 = 2147483359; one byte more is stored as 0 and listed
// as unplannable with its full unsigned value.
TEST(CentralDirectoryTest, SizesUseAllFourBytes) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    // BIG.BIN is added last, so it lands in slot 1.
    Scanned s = Scan(ZipBuilder{}.Add("SMALL", 5).Add("BIG.BIN", 3).ClaimSize(c.claimed).Bytes());
    ASSERT_EQ("", s.failure);
    EXPECT_EQ(c.read, s.EntrySizes[1]);
    ASSERT_EQ(c.unplannable ? 1u : 0u, s.scan.unplannable.size());
    if (c.unplannable) {
      EXPECT_EQ("BIG.BIN", s.scan.unplannable[0].name);
      EXPECT_EQ(c.claimed, s.scan.unplannable[0].size);
    }
  }
}

// The name alone looks just like the unused slot 0, so the count and the size of 4 are what show
// that the entry was read.
TEST(CentralDirectoryTest, EmptyNameStaysEmpty) {
  Scanned s = Scan(ZipBuilder{}.Add("", 4).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(1, s.EntryCount);
  EXPECT_EQ("", s.EntryNames[1]);
  EXPECT_EQ(4, s.EntrySizes[1]);
}

TEST(CentralDirectoryTest, NoEntriesStoresNothing) {
  Scanned s = Scan(ZipBuilder{}.Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(0, s.EntryCount);
  EXPECT_EQ(1u, s.EntryNames.size());
  EXPECT_EQ("\r\n", s.output);  // the progress line only ends
  EXPECT_EQ("", s.coverage);
}

// With a count of 0 no header is read and nothing throws; only the coverage check notices that the
// directory is not empty.
TEST(CentralDirectoryTest, EndRecordClaimingNoEntriesOfAFullDirectoryFailsTheCheck) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 4).ClaimEntries(0).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(0, s.EntryCount);
  EXPECT_NE("", s.coverage);
}

TEST(CentralDirectoryTest, FewerClaimedEntriesReadOnlyTheLastHeaders) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add("B", 2).Add("C", 3).ClaimEntries(2).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ((std::vector<std::string>{"", "C", "B"}), s.EntryNames);
  EXPECT_NE("", s.coverage);  // the directory's start was never reached
}

TEST(CentralDirectoryTest, EndRecordInsideTheCommentWins) {
  // Signature, six zero bytes, then the 16-bit entry count at offset 10, set to 1. The search runs
  // from the end of the file and meets this before the real record, so only the last header, B, is
  // read.
  std::string fake =
      std::string("PK\x05\x06", 4) + std::string(6, '\0') + std::string("\x01\x00", 2);
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add("B", 2).Comment("note " + fake + "end").Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(1, s.EntryCount);
  EXPECT_EQ("B", s.EntryNames[1]);
  EXPECT_NE("", s.coverage);
}

TEST(CentralDirectoryTest, SignatureInsideANameCountsAsAHeader) {
  // Searching backwards meets the signature inside the name before the entry's own header. The
  // false header takes slot 1 and the real one slot 2, which uses up the count of 2.
  std::string name = std::string("xPK\x01\x02y", 6);
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add(name, 2).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(2, s.EntryCount);
  EXPECT_EQ(name, s.EntryNames[2]);  // the false header came first, so A is never reached
  EXPECT_NE("", s.coverage);
}

// Headers are found by signature, so A is still read, but the stored directory offset is 7 bytes
// short of where the directory now lies.
TEST(CentralDirectoryTest, PrefixNotAdjustedFailsTheCoverageCheck) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 3).Prefix("#!stub\n").Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ("A", s.EntryNames[1]);
  EXPECT_NE("", s.coverage);
}

// The bytes of a stored archive with a ZIP64 end record and locator put before its end
// record, whose directory offset then only says "see there", as zip -fz writes it.
std::string WithZip64EndRecord(const std::string& bytes) {
  auto put = [](std::string& out, uint64_t value, int length) {
    for (int i = 0; i < length; ++i) {
      out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    }
  };
  // Reads four bytes, low byte first in the file; the index runs from 3 down to 0 so that the high
  // byte is shifted in first.
  auto get = [&bytes](size_t at) {
    uint32_t value = 0;
    for (size_t i = 4; i-- > 0;) {
      value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    }
    return value;
  };
  // Holds only for an archive without a comment, where the 22-byte end record closes the file.
  size_t end = bytes.size() - 22;
  std::string record("PK\x06\x06", 4);
  // The record's size field leaves out the signature and itself: 56 - 12 = 44.
  put(record, 44, 8);
  put(record, 45, 2);
  put(record, 45, 2);
  // Two 4-byte disk numbers, both 0, written as one value.
  put(record, 0, 8);
  put(record, get(end + 8) & 0xFFFF, 8);
  put(record, get(end + 8) & 0xFFFF, 8);
  put(record, get(end + 12), 8);
  put(record, get(end + 16), 8);
  std::string locator("PK\x06\x07", 4);
  put(locator, 0, 4);
  // The ZIP64 record goes in where the old end record began, so its offset is end.
  put(locator, end, 8);
  put(locator, 1, 4);
  std::string end_record = bytes.substr(end);
  end_record.replace(16, 4, std::string(4, '\xFF'));
  return bytes.substr(0, end) + record + locator + end_record;
}

// The plain end record's offset is now the marker, so an empty coverage text means the directory's
// start was taken from the ZIP64 record.
TEST(CentralDirectoryTest, Zip64EndRecordGivesTheDirectory) {
  std::string bytes = ZipBuilder{}.Add("A", 3).Add("B", 4).Bytes();
  Scanned s = Scan(WithZip64EndRecord(bytes));
  ASSERT_EQ("", s.failure);
  EXPECT_EQ((std::vector<std::string>{"", "B", "A"}), s.EntryNames);
  EXPECT_EQ("", s.coverage);
  // Bytes in front that the ZIP64 offsets were not adjusted for still fail the check.
  EXPECT_NE("", Scan("#!stub\n" + WithZip64EndRecord(bytes)).coverage);
}

struct FailureCase {
  const char* name;
  std::string bytes;
  const char* failure;
  const char* output;
};

// Output shows how far each run came: with two entries claimed and one present, the first header
// is counted and the progress line is left unended when the search for the second fails.
TEST(CentralDirectoryTest, ReadingFailures) {
  const std::string good = ZipBuilder{}.Add("A", 1).Add("B", 1).Bytes();
  const FailureCase cases[] = {
      {"NoEndRecord", "not an archive at all", "Bad record number", ""},
      {"Empty", "", "Bad record number", ""},
      // The last byte of the file is never examined.
      {"SignatureEndsAtTheLastByte", std::string("PK\x05\x06", 4), "Bad record number", ""},
      {"MoreClaimedThanFound", ZipBuilder{}.Add("A", 1).ClaimEntries(2).Bytes(),
       "Bad record number", "Processing internal files: 1   "},
      {"ListsTooLarge", ZipBuilder{}.ClaimEntries(16384).Bytes(), "Subscript out of range", ""},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scanned s = Scan(c.bytes);
    EXPECT_EQ(c.failure, s.failure);
    EXPECT_EQ(c.output, s.output);
  }
  EXPECT_EQ("", Scan(good).failure);
}

// 16383 entries plus slot 0 make 16384 elements, the most a list may have; one entry more fails
// with the subscript error in ReadingFailures.
TEST(CentralDirectoryTest, LargestListsAreMade) {
  Scanned s = Scan(ZipBuilder{}.ClaimEntries(16383).Bytes());
  EXPECT_EQ(16383, s.EntryCount);
  EXPECT_EQ(16384u, s.EntryNames.size());
  EXPECT_EQ("Bad record number", s.failure);  // then the scan runs out of headers
}

}  // namespace
}  // namespace qv
