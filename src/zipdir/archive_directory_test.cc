#include "zipdir/archive_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/local_headers.h"
#include "zipdir/zip_format.h"

namespace qv {
namespace {

using test::ZipBuilder;

// The file with the little-endian value of width bytes put at position at.
std::string Patched(std::string bytes, size_t at, uint64_t value, int width) {
  // The lowest byte goes first: value 0x0102 with width 2 stores 02, then 01. The largest width
  // used is 8, which shifts by 56 at most and so stays within the 64-bit value. The index is not
  // checked, so at + width must not exceed the size. Bytes are overwritten, not inserted, so
  // positions computed for the unpatched archive still hold and calls can be nested.
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

// Both readers over the bytes, as the run calls them: the directory, or what stopped them.
struct ReadBack {
  // Empty when both readers accept the archive. It is also empty when the temporary file could not
  // be opened, but the test has then been marked as failed already.
  std::string error;
  // Filled once both readers have passed; after an error it keeps its default values.
  ArchiveDirectory directory;
};

ReadBack Read(const std::string& bytes) {
  test::TempDir dir;
  dir.Write("A.ZIP", bytes);
  ReadBack back;
  Result<HostFile> file = HostFile::OpenForReading(dir / "A.ZIP", LinkRule::kNoFollow);
  if (!file) {
    ADD_FAILURE() << file.error();
    return back;
  }
  Result<CentralRecords> read = ReadArchiveDirectory(*file);
  if (!read) {
    back.error = read.error();
    return back;
  }
  // What the run keeps to show the archive unchanged: the file's own bytes.
  EXPECT_EQ(bytes.substr(static_cast<size_t>(read->directory.directory_at)), read->directory.bytes);
  Result<ArchiveDirectory> checked = CheckLocalHeaders(*file, std::move(*read));
  if (!checked) {
    back.error = checked.error();
    return back;
  }
  back.directory = std::move(*checked);
  return back;
}

// "A" holds 10 bytes and "BB" 20. Plainly stored, A's local header takes bytes 0-30 and its
// data 31-40, BB's header 41-72 and its data 73-92; the directory (47 + 48 bytes) starts at
// 93 and the end record at 188, 210 bytes in all.
ZipBuilder Two() { return ZipBuilder{}.Add("A", 10).Add("BB", 20); }
ZipBuilder Two(const std::string& comment) { return Two().Comment(comment); }
// Both positions hold for Two() with or without an archive comment or trailing bytes, since these
// come after the end record's fixed part. A prefix, a descriptor or a local extra field moves
// them. BB's central record is at kTwoDirectory + 47 = 140, just past A's. With Zip64End() the
// ZIP64 end record takes position 188 and the plain end record follows later.
constexpr size_t kTwoDirectory = 93;
constexpr size_t kTwoEnd = 188;

// An end record that counts one entry in a directory nobody can find, with a comment of
// comment_length bytes after it.
std::string FalseEndRecord(uint32_t comment_length) {
  // The zero fill leaves the disk numbers and the directory offset at 0, so the record does not
  // look like part of a multi-disk archive.
  std::string record(22, '\0');
  record = Patched(record, 0, zip::kEndSignature, 4);
  record = Patched(record, zip::end::kDiskEntries, 1, 2);
  record = Patched(record, zip::end::kEntries, 1, 2);
  // 46 bytes is the fixed part of a central record, the least that one entry can take, so the size
  // and the count of 1 do not contradict each other. The record has to be rejected for what lies
  // where the directory should be.
  record = Patched(record, zip::end::kDirectorySize, 46, 4);
  // With length 3 and "end" behind it, the false record's comment reaches the file's end just as
  // the real one's does; with length 0 the record itself must be the last thing in the file.
  return Patched(record, zip::end::kCommentLength, comment_length, 2);
}

// What one entry must look like after both readers have passed. The positions are file offsets
// counted from 0, unlike those in the error messages.
struct EntryShape {
  std::string name;
  uint64_t size;  // compressed and uncompressed: the entries are stored
  // end is the first byte after the data and any descriptor, so it is also where the next local
  // header starts in these archives. cost adds the size of the central record to end - start.
  int64_t start, data_start, end, cost;
};

// One row of the table: an archive and what reading it must give. Rows that expect an error leave
// out the last three fields, as the test returns before looking at them.
struct DirectoryCase {
  // Also becomes the name of the generated test, so it must be unique and use letters and digits
  // without spaces.
  const char* name;
  std::string bytes;
  std::string error;  // empty: the directory reads, as below
  std::vector<EntryShape> entries = {};
  // The end record's 22 bytes plus the comment, and 56 + 20 more when there is a ZIP64 end record
  // and locator: 22 + 56 + 20 = 98.
  int64_t end_cost = 0;
  int64_t trailing = 0;
};

// The two entries where they lie in Two(), shifted by a prefix.
std::vector<EntryShape> TwoShapes(int64_t shift = 0) {
  // The costs do not move with shift because they come from differences: A takes 41 bytes plus a
  // central record of 47, which is 88, and BB takes 52 plus 48, which is 100.
  return {{"A", 10, shift + 0, shift + 31, shift + 41, 88},
          {"BB", 20, shift + 41, shift + 73, shift + 93, 100}};
}

std::vector<DirectoryCase> DirectoryCases() {
  const std::string plain = Two().Bytes();
  const std::string zip64_end = Two().Zip64End().Bytes();
  const size_t zip64_end_at = zip64_end.size() - 22;
  const size_t locator_at = zip64_end_at - 20;
  const size_t zip64_record_at = locator_at - 56;
  // A with both its sizes given as size in the ZIP64 extras of both its headers; the local
  // extra puts the directory 20 bytes later.
  auto wide_a = [](uint64_t size) {
    std::string bytes =
        ZipBuilder{}.Add("A", 10).Zip64Central(true, false).Zip64Local().Add("BB", 20).Bytes();
    bytes = Patched(bytes, 30 + 1 + 4, size, 8);
    bytes = Patched(bytes, 30 + 1 + 12, size, 8);
    const size_t extra = kTwoDirectory + 20 + 46 + 1 + 4;
    bytes = Patched(bytes, extra, size, 8);
    return Patched(bytes, extra + 8, size, 8);
  };
  // The last name ends in a locator's signature, and its comment makes the rest of one, 20
  // bytes before the end record.
  const std::string locator_shaped =
      ZipBuilder{}.Add("A", 10).Add("BPK\x06\x07", 20).EntryComment(std::string(16, '\0')).Bytes();
  const std::string stub = "#!stub\n";
  // BB announces a descriptor, but the directory follows its data.
  std::string no_descriptor = Two().Descriptor().Bytes().erase(kTwoDirectory, 16);
  no_descriptor = Patched(no_descriptor, no_descriptor.size() - 22 + zip::end::kDirectoryOffset,
                          kTwoDirectory, 4);

  return {
      // What reads.
      {"Plain", plain, "", TwoShapes(), 22, 0},
      {"Comment", Two("note").Bytes(), "", TwoShapes(), 26, 0},
      // The false record's comment ends the file too, but its directory does not read.
      {"FalseEndRecordInTheComment", Two("note " + FalseEndRecord(3) + "end").Bytes(), "",
       TwoShapes(), 22 + 30, 0},
      {"BytesAfterTheEndRecord", Two().Trailing("junk").Bytes(), "", TwoShapes(), 22, 4},
      {"FalseEndRecordAfterTheEndRecord", Two("c").Trailing("x" + FalseEndRecord(0)).Bytes(), "",
       TwoShapes(), 23, 23},
      {"DescriptorWithSignature",
       ZipBuilder{}.Add("A", 10).Descriptor().Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 31, 57, 104}, {"BB", 20, 57, 89, 109, 100}},
       22,
       0},
      {"DescriptorWithoutSignature",
       ZipBuilder{}.Add("A", 10).Descriptor(false).Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 31, 53, 100}, {"BB", 20, 53, 85, 105, 100}},
       22,
       0},
      {"WideDescriptorWithSignature",
       ZipBuilder{}.Add("A", 10).Descriptor(true, true).Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 31, 65, 112}, {"BB", 20, 65, 97, 117, 100}},
       22,
       0},
      {"WideDescriptorWithoutSignature",
       ZipBuilder{}.Add("A", 10).Descriptor(false, true).Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 31, 61, 108}, {"BB", 20, 61, 93, 113, 100}},
       22,
       0},
      {"Zip64LocalSizes",
       ZipBuilder{}.Add("A", 10).Zip64Local().Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 51, 61, 108}, {"BB", 20, 61, 93, 113, 100}},
       22,
       0},
      {"Zip64LocalWithWideDescriptor",
       ZipBuilder{}.Add("A", 10).Zip64Local().Descriptor(true, true).Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 51, 85, 132}, {"BB", 20, 85, 117, 137, 100}},
       22,
       0},
      {"Zip64CentralSizesAndOffset",
       ZipBuilder{}.Add("A", 10).Zip64Central().Add("BB", 20).Bytes(),
       "",
       {{"A", 10, 0, 31, 41, 41 + 75}, {"BB", 20, 41, 73, 93, 100}},
       22,
       0},
      // A's ZIP64 field follows another extra field; BB marks only its offset.
      {"Zip64CentralBehindAnotherExtra",
       ZipBuilder{}
           .Add("A", 10)
           .Extra(std::string("\xAA\xBB\x02\x00xy", 6))
           .Zip64Central(true, false)
           .Add("BB", 20)
           .Zip64Central(false, true)
           .Bytes(),
       "",
       {{"A", 10, 0, 31, 41, 41 + 73}, {"BB", 20, 41, 73, 93, 52 + 60}},
       22,
       0},
      {"Zip64EndWithMarkers", zip64_end, "", TwoShapes(), 22 + 56 + 20, 0},
      {"Zip64EndWithRealCounts",
       Patched(Patched(zip64_end, zip64_end_at + zip::end::kEntries, 2, 2),
               zip64_end_at + zip::end::kDiskEntries, 2, 2),
       "", TwoShapes(), 98, 0},
      {"LocatorSignatureBeforeASoundEndRecord",
       locator_shaped,
       "",
       {{"A", 10, 0, 31, 41, 88}, {"BPK\x06\x07", 20, 41, 76, 96, 55 + 67}},
       22,
       0},
      {"AdjustedPrefix", Two().Prefix(stub, true).Bytes(), "", TwoShapes(7), 22, 0},
      {"AdjustedPrefixWithZip64End", Two().Zip64End().Prefix(stub, true).Bytes(), "", TwoShapes(7),
       98, 0},
      {"Empty", ZipBuilder{}.Bytes(), "", {}, 22, 0},
      // The end record's signature across the first block looked at and the one before it.
      {"CommentAcrossTheFirstBlock", Two(std::string(1004, 'c')).Bytes(), "", TwoShapes(),
       22 + 1004, 0},
      {"CommentLongerThanABlock", Two(std::string(65535, 'c')).Bytes(), "", TwoShapes(), 22 + 65535,
       0},
      // Headers far apart are each read alone: one with a longer local extra field than its
      // central record's, one with a shorter, one with its descriptor after a long data.
      {"LargeEntries",
       ZipBuilder{}
           .Add("A", 5000)
           .LocalExtra(std::string("\xAA\xBB\x04\x00wxyz", 8))
           .Add("BB", 6000)
           .Extra(std::string("\xAA\xBB\x02\x00xy", 6))
           .Add("C", 7000)
           .Descriptor()
           .Bytes(),
       "",
       {{"A", 5000, 0, 39, 5039, 5039 + 47},
        {"BB", 6000, 5039, 5071, 11071, 6032 + 54},
        {"C", 7000, 11071, 11102, 18118, 7047 + 47}},
       22,
       0},
      {"EmptyWithComment", ZipBuilder{}.Comment("c").Bytes(), "", {}, 23, 0},

      // Local headers that disagree with their central records.
      {"LocalName", Patched(plain, 30, 'a', 1),
       "the local header of A disagrees with its central record (name)"},
      {"LocalMethod", Patched(plain, zip::local::kMethod, 8, 2),
       "the local header of A disagrees with its central record (method)"},
      {"LocalCrc", ZipBuilder{}.Add("A\x01", 10).LocalCrc(1).Bytes(),
       "the local header of A\\x01 disagrees with its central record (CRC)"},
      {"LocalCompressedSize", Patched(plain, zip::local::kCompressedSize, 9, 4),
       "the local header of A disagrees with its central record (sizes)"},
      {"LocalUncompressedSize", Patched(plain, zip::local::kUncompressedSize, 11, 4),
       "the local header of A disagrees with its central record (sizes)"},
      {"LocalCrcBesideADescriptor", ZipBuilder{}.Add("A", 10).Descriptor().LocalCrc(1).Bytes(),
       "the local header of A disagrees with its central record (CRC or sizes)"},
      {"DescriptorCrc", Patched(ZipBuilder{}.Add("A", 10).Descriptor().Bytes(), 41 + 4, 1, 4),
       "the data descriptor of A disagrees with its central record"},
      {"DescriptorSize", Patched(ZipBuilder{}.Add("A", 10).Descriptor(false).Bytes(), 41 + 4, 9, 4),
       "the data descriptor of A disagrees with its central record"},
      {"LocalMarkerWithoutExtra", Patched(plain, zip::local::kCompressedSize, zip::kMarker32, 4),
       "the local header of A disagrees with its central record (its sizes are marked but it has "
       "no ZIP64 extra field)"},
      {"LocalZip64ExtraSize",
       Patched(ZipBuilder{}.Add("A", 10).Zip64Local().Bytes(), 30 + 1 + 12, 9, 8),
       "the local header of A disagrees with its central record (sizes)"},

      // The end records.
      {"Zip64EndRecordDisagrees", Patched(zip64_end, zip64_end_at + zip::end::kEntries, 3, 2),
       "the end record and the ZIP64 end record disagree"},
      {"Zip64EndRecordDirectorySizeDisagrees",
       Patched(zip64_end, zip64_end_at + zip::end::kDirectorySize, 94, 4),
       "the end record and the ZIP64 end record disagree"},
      // Disk fields too: a chunk copies the end record's, and other readers believe them.
      {"Zip64EndRecordDiskDisagrees", Patched(zip64_end, zip64_end_at + zip::end::kThisDisk, 1, 2),
       "the end record and the ZIP64 end record disagree"},
      {"Zip64EndRecordDiskEntriesDisagree",
       Patched(zip64_end, zip64_end_at + zip::end::kDiskEntries, 1, 2),
       "the end record and the ZIP64 end record disagree"},
      // Where the end record leaves a value to a ZIP64 record, the locator is one.
      {"LocatorSignatureBeforeAMarkedEndRecord",
       Patched(locator_shaped, locator_shaped.size() - 22 + zip::end::kEntries, zip::kMarker16, 2),
       "the ZIP64 end record is not at byte 1, where its locator puts it"},
      {"Zip64LocatorPointsNowhere",
       Patched(zip64_end, locator_at + zip::zip64_locator::kRecordOffset, 5, 8),
       "the ZIP64 end record is not at byte 6, where its locator puts it"},
      {"Zip64LocatorPointsPastItself",
       Patched(zip64_end, locator_at + zip::zip64_locator::kRecordOffset, uint64_t{1} << 40, 8),
       "the ZIP64 end record is not at byte 1099511627777, where its locator puts it"},
      {"Zip64EndRecordTooLong",
       Patched(zip64_end, zip64_record_at + zip::zip64_end::kRecordSize, 48, 8),
       "the ZIP64 end record does not reach its locator"},
      {"Zip64EndRecordSizeWraps",
       Patched(zip64_end, zip64_record_at + zip::zip64_end::kRecordSize, ~uint64_t{0} - 3, 8),
       "the ZIP64 end record does not reach its locator"},
      {"MarkedSizeWithoutZip64Extra",
       ZipBuilder{}.Add("A", 10).ClaimSize(zip::kMarker32).Add("BB", 20).Bytes(),
       "the central record of A gives no ZIP64 value for its marked fields"},
      // The field is there but holds one value where two fields are marked.
      {"Zip64ExtraTooShort",
       Patched(ZipBuilder{}.Add("A", 10).Zip64Central(true, false).Bytes(), 41 + 46 + 1 + 2, 8, 2),
       "the central record of A gives no ZIP64 value for its marked fields"},
      {"UnadjustedPrefix", Two().Prefix(stub).Bytes(),
       "the central directory starts at byte 101, not at byte 94 where the end record's offset "
       "puts it"},
      {"UnadjustedPrefixWithZip64End", Two().Zip64End().Prefix(stub).Bytes(),
       "the ZIP64 end record is not at byte 189, where its locator puts it"},
      {"FrontCutOff", plain.substr(10),
       "the central directory starts at byte 84, not at byte 94 where the end record's offset "
       "puts it"},
      {"ThisDisk", Patched(plain, kTwoEnd + zip::end::kThisDisk, 1, 2),
       "it is one segment of a multi-disk archive"},
      {"DirectoryDisk", Patched(plain, kTwoEnd + zip::end::kDirectoryDisk, 1, 2),
       "it is one segment of a multi-disk archive"},
      {"EntriesOnThisDisk", Patched(plain, kTwoEnd + zip::end::kDiskEntries, 1, 2),
       "it is one segment of a multi-disk archive"},
      {"EntryOnAnotherDisk", Patched(plain, kTwoDirectory + 47 + zip::central::kDiskStart, 1, 2),
       "it is one segment of a multi-disk archive"},
      {"Zip64RecordsOnAnotherDisk",
       Patched(Patched(zip64_end, zip64_record_at + zip::zip64_end::kThisDisk, 1, 4),
               zip64_end_at + zip::end::kThisDisk, 1, 2),
       "it is one segment of a multi-disk archive"},
      {"Zip64LocatorCountsDisks", Patched(zip64_end, locator_at + zip::zip64_locator::kDisks, 2, 4),
       "it is one segment of a multi-disk archive"},

      // The central directory against its count.
      {"MoreRecordsThanCounted", Two().ClaimEntries(1).Bytes(),
       "the central directory holds 48 bytes more than its 1 records"},
      {"FewerRecordsThanCounted", Two().ClaimEntries(3).Bytes(),
       "the central directory is too short for its 3 entries"},
      {"FewerLongRecordsThanCounted",
       ZipBuilder{}.Add("A", 10).Add(std::string(50, 'B'), 20).ClaimEntries(3).Bytes(),
       "central directory record 3 is damaged"},
      {"DirectoryLargerThanTheFile",
       Patched(plain, kTwoEnd + zip::end::kDirectorySize, 0xFFFFFFF0, 4),
       "the end record gives a central directory larger than the file before it"},

      // Entries against each other and the directory.
      {"TwoRecordsOneLocalHeader",
       Patched(ZipBuilder{}.Add("A", 10).Add("A", 10).Bytes(), 82 + 47 + zip::central::kLocalOffset,
               0, 4),
       "the entries A and A overlap"},
      {"DataRunIntoTheDirectory", ZipBuilder{}.Add("A", 10).Add("BB", 20).ClaimSize(21).Bytes(),
       "the data of BB run into the central directory"},
      {"LocalHeaderAtTheDirectory",
       Patched(plain, kTwoDirectory + 47 + zip::central::kLocalOffset, kTwoDirectory, 4),
       "there is no local header for BB at byte 94"},
      {"LocalHeaderPastTheDirectory",
       Patched(plain, kTwoDirectory + 47 + zip::central::kLocalOffset, kTwoDirectory + 1, 4),
       "the local header of BB lies beyond the central directory"},
      {"DescriptorMissing", no_descriptor,
       "the data descriptor of BB disagrees with its central record"},
      // ZIP64 sizes past what a file position holds must not wrap into the file.
      {"Zip64SizeWrapsNegative", wide_a(~uint64_t{0} - 15),
       "the data of A run into the central directory"},
      {"Zip64SizeOverflows", wide_a((uint64_t{1} << 63) - 16),
       "the data of A run into the central directory"},

      // Cut short, or not an archive.
      {"NoBytes", "", "it has no end record"},
      {"NotAnArchive", "not an archive at all", "it has no end record"},
      {"CutInTheEndRecord", plain.substr(0, plain.size() - 1), "it has no end record"},
      {"CutBeforeTheEndRecord", plain.substr(0, kTwoEnd), "it has no end record"},
      {"CutInTheDirectory", plain.substr(0, kTwoDirectory + 20), "it has no end record"},
      {"CutInTheData", plain.substr(0, 50), "it has no end record"},
      {"CutInTheComment", Two("note").Bytes().substr(0, plain.size() + 2),
       "the end record's comment runs past the end of the file"},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DirectoryCase. Without it a failure would print the row as a dump of raw bytes.
void PrintTo(const DirectoryCase& c, std::ostream* out) { *out << c.name; }

class ArchiveDirectoryTest : public testing::TestWithParam<DirectoryCase> {};

TEST_P(ArchiveDirectoryTest, ReadsOrRefuses) {
  const DirectoryCase& c = GetParam();
  ReadBack back = Read(c.bytes);
  ASSERT_EQ(c.error, back.error);
  if (!c.error.empty()) {
    return;
  }
  const ArchiveDirectory& d = back.directory;
  ASSERT_EQ(c.entries.size(), d.entries.size());
  for (size_t i = 0; i < c.entries.size(); ++i) {
    const EntryShape& want = c.entries[i];
    const ZipEntry& got = d.entries[i];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(want.name, d.NameOf(got));
    EXPECT_EQ(want.size, got.compressed_size);
    EXPECT_EQ(want.size, got.uncompressed_size);
    EXPECT_EQ(want.start, got.start);
    EXPECT_EQ(want.data_start, got.data_start);
    EXPECT_EQ(want.end, got.end);
    EXPECT_EQ(want.cost, got.Cost());
  }
  EXPECT_EQ(c.end_cost, d.EndCost());
  EXPECT_EQ(c.trailing, d.TrailingBytes());
}

// The lambda names the tests after their rows, so a single case can be picked with a filter and a
// failure is identified by name, not by index.
INSTANTIATE_TEST_SUITE_P(Table, ArchiveDirectoryTest, testing::ValuesIn(DirectoryCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// Many headers close together are copied out of a mapping of the file rather than read one by
// one: they are checked as strictly. Each entry "E000".. of 700 bytes takes 734 with its header.
TEST(ManyHeadersTest, CheckedAsWhenReadAlone) {
  constexpr size_t kCount = 100;
  constexpr size_t kSpan = 734;
  auto many = [](size_t crc_at) {
    ZipBuilder zip;
    for (size_t i = 0; i < kCount; ++i) {
      std::string name = std::to_string(1000 + i);
      zip.Add("E" + name.substr(1), 700);
      if (i == crc_at) {
        zip.LocalCrc(1);
      }
    }
    return zip.Bytes();
  };
  const std::string sound = many(kCount);
  const size_t directory_at = kCount * kSpan;
  const size_t record_50 = directory_at + (size_t{50} * (46 + 4));
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"Sound", sound, ""},
      {"LocalName", Patched(sound, 60 * kSpan + 30, 'e', 1),
       "the local header of E060 disagrees with its central record (name)"},
      {"LocalCrc", many(99), "the local header of E099 disagrees with its central record (CRC)"},
      {"NoLocalHeader", Patched(sound, record_50 + zip::central::kLocalOffset, 50 * kSpan + 100, 4),
       "there is no local header for E050 at byte " + std::to_string(50 * kSpan + 101)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBack back = Read(c.bytes);
    ASSERT_EQ(c.error, back.error);
    if (!c.error.empty()) {
      continue;
    }
    ASSERT_EQ(kCount, back.directory.entries.size());
    for (size_t i = 0; i < kCount; ++i) {
      const ZipEntry& entry = back.directory.entries[i];
      EXPECT_EQ(static_cast<int64_t>(i * kSpan), entry.start);
      EXPECT_EQ(entry.start + 34, entry.data_start);
      EXPECT_EQ(entry.data_start + 700, entry.end);
    }
  }
}

TEST(PrintableNameTest, EscapesControlBytesOnly) {
  // The explicit length 9 is needed because the string holds a zero byte, where construction from
  // a plain literal would stop after "A". The space (0x20) and "~" (0x7E) are the neighbours of
  // the escaped ranges and must stay, as must the bytes C3 A9, a UTF-8 letter above 0x7F.
  EXPECT_EQ("A\\x00B\\x1F\\x7F \xC3\xA9~", PrintableName(std::string("A\0B\x1F\x7F \xC3\xA9~", 9)));
}

}  // namespace
}  // namespace qv
