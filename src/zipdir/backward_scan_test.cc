/*
 * Checks the backward scan by building archives in memory, writing each to a temporary file and
 * comparing what the scan read with what was put in. Scan runs the two steps in the order they
 * need, since the second starts from the window, position and count the first leaves behind. A
 * RunFailure is kept as text beside whatever had been read by then, so tests of damaged archives
 * can look at partial results. Tests of good archives assert an empty failure before they index
 * the lists.
 */
#include "zipdir/backward_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/files.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ZipBuilder;

// One run of the reader over an archive's bytes, as the driver makes it.
struct Scanned {
  // Starts at -1, so an expected 0 shows that the end record's count was really stored.
  int32_t EntryCount = -1;
  std::vector<std::string> EntryNames;
  std::vector<int64_t> EntrySizes;
  DirectoryScan scan;
  std::vector<int32_t> counts;  // as the progress heard them
  std::string failure;
};

Scanned Scan(const std::string& bytes) {
  test::TempDir dir;
  dir.Write("A.ZIP", bytes);
  Scanned result;
  try {
    OpenForBytes(dir / "A.ZIP", 1);
    FindEndRecord(1, static_cast<int64_t>(bytes.size()), result.scan, result.EntryCount,
                  result.EntryNames, result.EntrySizes);
    ReadCentralDirectory(1, result.scan, result.EntryCount, result.EntryNames, result.EntrySizes,
                         [&result](int32_t found) { result.counts.push_back(found); });
  } catch (const RunFailure& failure) {
    result.failure = failure.what();
  }
  // Reached after a caught RunFailure too, so channel 1 is free again when a test calls Scan
  // twice.
  CloseAllFiles();
  return result;
}

TEST(BackwardScanTest, EntriesComeLastHeaderFirst) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 10).Add("B", 20).Add("C", 30).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(3, s.EntryCount);
  EXPECT_EQ((std::vector<std::string>{"", "C", "B", "A"}), s.EntryNames);
  EXPECT_EQ((std::vector<int64_t>{0, 30, 20, 10}), s.EntrySizes);
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3}), s.counts);
}

struct SizeCase {
  const char* name;
  uint32_t claimed;
  int64_t read;
};

constexpr SizeCase kSizeCases[] = {
    {"ThreeBytes", 70000, 70000},
    {"SixteenMegabytes", 0x01000000, 0x01000000},  // needs the fourth byte
    {"PastTwoGigabytes", 0x80000000, 0x80000000},  // never a negative size
    {"LargestBelowTheMarker", 0xFFFFFFFE, 0xFFFFFFFE},
    {"Zip64Marker", 0xFFFFFFFF, 0},
};

TEST(BackwardScanTest, SizesUseAllFourBytes) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.name);
    // BIG.BIN is added last, so the scan meets it first and its claimed size lands in slot 1.
    Scanned s = Scan(ZipBuilder{}.Add("SMALL", 5).Add("BIG.BIN", 3).ClaimSize(c.claimed).Bytes());
    ASSERT_EQ("", s.failure);
    EXPECT_EQ(c.read, s.EntrySizes[1]);
  }
}

TEST(BackwardScanTest, EmptyNameStaysEmpty) {
  Scanned s = Scan(ZipBuilder{}.Add("", 4).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(1, s.EntryCount);
  EXPECT_EQ("", s.EntryNames[1]);
  EXPECT_EQ(4, s.EntrySizes[1]);
}

TEST(BackwardScanTest, NoEntriesStoresNothing) {
  Scanned s = Scan(ZipBuilder{}.Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(0, s.EntryCount);
  EXPECT_EQ(1u, s.EntryNames.size());
  EXPECT_TRUE(s.counts.empty());
}

TEST(BackwardScanTest, EndRecordClaimingNoEntriesStoresNothing) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 4).ClaimEntries(0).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(0, s.EntryCount);
}

// The claimed count ends the scan, not the number of headers present: C and B fill slots 1 and 2,
// and A is not reached.
TEST(BackwardScanTest, FewerClaimedEntriesReadOnlyTheLastHeaders) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add("B", 2).Add("C", 3).ClaimEntries(2).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ((std::vector<std::string>{"", "C", "B"}), s.EntryNames);
}

TEST(BackwardScanTest, EndRecordInsideTheCommentWins) {
  // Four signature bytes and six zeros put the count, 1 in little-endian order, at offset 10 where
  // the scan reads it. The explicit lengths keep the zero bytes, which would otherwise end the
  // literals early.
  std::string fake =
      std::string("PK\x05\x06", 4) + std::string(6, '\0') + std::string("\x01\x00", 2);
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add("B", 2).Comment("note " + fake + "end").Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(1, s.EntryCount);
  EXPECT_EQ("B", s.EntryNames[1]);
}

TEST(BackwardScanTest, SignatureInsideANameCountsAsAHeader) {
  // Going backwards, the scan meets the signature in the name before the real header of the same
  // record, so the false header takes slot 1 and the real one slot 2.
  std::string name = std::string("xPK\x01\x02y", 6);
  Scanned s = Scan(ZipBuilder{}.Add("A", 1).Add(name, 2).Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(2, s.EntryCount);
  EXPECT_EQ(name, s.EntryNames[2]);  // the false header came first, so A is never reached
}

TEST(BackwardScanTest, PrefixDoesNotStopTheScan) {
  Scanned s = Scan(ZipBuilder{}.Add("A", 3).Prefix("#!stub\n").Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ("A", s.EntryNames[1]);
}

TEST(BackwardScanTest, Zip64EndRecordGivesTheCountBehindTheMarker) {
  // A writer that always writes ZIP64 records leaves 0xFFFF in the end record's count.
  Scanned s = Scan(ZipBuilder{}.Add("A", 3).Add("B", 4).Zip64End().Bytes());
  ASSERT_EQ("", s.failure);
  EXPECT_EQ(2, s.EntryCount);
  EXPECT_EQ((std::vector<std::string>{"", "B", "A"}), s.EntryNames);
  // Without the records behind it, the marker is a count like any other.
  Scanned claimed = Scan(ZipBuilder{}.ClaimEntries(0xFFFF).Bytes());
  // The count outlives the failure because it was stored before the search for headers ran past
  // position 1.
  EXPECT_EQ(0xFFFF, claimed.EntryCount);
  EXPECT_EQ("Bad record number", claimed.failure);
}

TEST(BackwardScanTest, AnyEntryCountIsRead) {
  // Past the 16-bit count with a ZIP64 end record, and past the old 16,383-entry list limit
  // with a plain one.
  for (uint32_t count : {16384u, 70000u}) {
    SCOPED_TRACE(count);
    ZipBuilder zip;
    for (uint32_t i = 0; i < count; ++i) {
      zip.Add("F" + std::to_string(i), 1);
    }
    // 16384 fits the plain 16-bit count; 70000 does not, and cut to 16 bits it would read as 4464.
    if (count > 0xFFFF) {
      zip.Zip64End();
    }
    Scanned s = Scan(zip.Bytes());
    ASSERT_EQ("", s.failure);
    ASSERT_EQ(static_cast<int32_t>(count), s.EntryCount);
    // Slot 0 is unused, so the last valid index is count itself; this must hold before that slot
    // is read below.
    ASSERT_EQ(count + 1, s.EntryNames.size());
    EXPECT_EQ("F" + std::to_string(count - 1), s.EntryNames[1]);
    EXPECT_EQ("F0", s.EntryNames[count]);
    ASSERT_EQ(count, s.counts.size());
    EXPECT_EQ(static_cast<int32_t>(count), s.counts.back());
  }
}

TEST(BackwardScanTest, ListsGrowWithTheHeadersFound) {
  // A count the archive cannot hold makes no lists of that size, and signatures closer
  // together than whole headers still find their slots.
  Scanned lying = Scan(ZipBuilder{}.Add("A", 1).ClaimEntries(0xFFFE).Bytes());
  EXPECT_EQ("Bad record number", lying.failure);
  // One header was found, so two slots are in use; the bound leaves room for the vector's spare
  // capacity but not for 65534 claimed entries.
  EXPECT_LT(lying.EntryNames.capacity(), 100u);
  std::string name;
  for (int i = 0; i < 20; ++i) {
    name += std::string("PK\x01\x02", 4);
  }
  // The name's 20 signatures and the real header make 21. The other 9 come from the copy of the
  // name in the local header, which the scan runs on into, and it stops there at 30.
  Scanned dense = Scan(ZipBuilder{}.Add(name, 1).ClaimEntries(30).Bytes());
  ASSERT_EQ("", dense.failure);
  EXPECT_EQ(30, dense.EntryCount);
  EXPECT_EQ(31u, dense.EntryNames.size());
}

struct FailureCase {
  const char* name;
  std::string bytes;
  const char* failure;
  std::vector<int32_t> counts;
};

TEST(BackwardScanTest, ReadingFailures) {
  const std::string good = ZipBuilder{}.Add("A", 1).Add("B", 1).Bytes();
  // With four bytes the search starts at position 3 and reads three at most, so the window never
  // fills. In the last case A is reported as 1 before the search for a second header runs out of
  // file.
  const FailureCase cases[] = {
      {"NoEndRecord", "not an archive at all", "Bad record number", {}},
      {"Empty", "", "Bad record number", {}},
      // The last byte of the file is never examined.
      {"SignatureEndsAtTheLastByte", std::string("PK\x05\x06", 4), "Bad record number", {}},
      {"MoreClaimedThanFound",
       ZipBuilder{}.Add("A", 1).ClaimEntries(2).Bytes(),
       "Bad record number",
       {1}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scanned s = Scan(c.bytes);
    EXPECT_EQ(c.failure, s.failure);
    EXPECT_EQ(c.counts, s.counts);
  }
  // The control: a whole archive passes through the same helper without a failure.
  EXPECT_EQ("", Scan(good).failure);
}

}  // namespace
}  // namespace qv
