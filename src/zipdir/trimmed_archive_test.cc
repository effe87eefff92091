#include "zipdir/trimmed_archive.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/host_file.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/archive_proof.h"
#include "zipdir/zip_format.h"

namespace qv {
namespace {

using test::ZipBuilder;

// An archive in a temporary directory, read as the run reads it, and the chunks written from
// it beside it.
class Source {
 public:
  explicit Source(const std::string& bytes) : bytes_(bytes) {
    dir_.Write("SOURCE.ZIP", bytes);
    Result<HostFile> file = HostFile::OpenForReading(dir_ / "SOURCE.ZIP", LinkRule::kNoFollow);
    EXPECT_TRUE(file) << file.error();
    file_ = std::move(*file);
    Result<ArchiveDirectory> read = ReadCheckedDirectory(file_);
    EXPECT_TRUE(read) << read.error();
    directory_ = std::move(*read);
    index_ = IndexEntries(directory_);
  }

  // The chunk of these directory indices as the archiver writes it; returns its path.
  std::string Trim(const std::vector<size_t>& kept) {
    std::string path = dir_ / ("CHUNK" + std::to_string(++chunks_) + ".ZIP");
    Result<HostFile> out = HostFile::CreateNew(path, 0644);
    EXPECT_TRUE(out) << out.error();
    Result<Done> written = WriteTrimmedArchive(file_, directory_, kept, *out);
    EXPECT_TRUE(written) << written.error();
    return path;
  }
  // The same chunk read back as it is written, through a buffer of buffer_size bytes; its bytes,
  // and what reading back showed in proof.
  std::string TrimReadingBack(const std::vector<size_t>& kept, size_t buffer_size,
                              ReadBackProof& proof) {
    std::string name = "BACK" + std::to_string(++chunks_) + ".ZIP";
    Result<HostFile> out = HostFile::OpenWorkFile(dir_ / name, 0600);
    EXPECT_TRUE(out) << out.error();
    Result<Done> written =
        WriteTrimmedArchive(file_, directory_, kept, *out, nullptr, &proof, buffer_size);
    EXPECT_TRUE(written) << written.error();
    return dir_.Read(name);
  }
  std::string Read(const std::string& path) const {
    return dir_.Read(std::filesystem::path(path).filename().string());
  }
  // The same chunk made the other way, by trimming a copy of the archive in place. Returns the
  // copy's bytes afterwards, and TrimInPlace's error in error.
  std::string TrimCopy(const std::vector<size_t>& kept, std::string& error) {
    std::string name = "COPY" + std::to_string(++chunks_) + ".ZIP";
    dir_.Write(name, bytes_);
    Result<HostFile> file = HostFile::OpenForUpdate(dir_ / name);
    if (!file) {
      ADD_FAILURE() << file.error();
      return "";
    }
    Result<Done> trimmed = TrimInPlace(*file, directory_, kept);
    error = trimmed.error();
    return dir_.Read(name);
  }
  // A chunk of the given bytes; returns its path.
  std::string Chunk(const std::string& bytes) {
    std::string name = "CHUNK" + std::to_string(++chunks_) + ".ZIP";
    dir_.Write(name, bytes);
    return dir_ / name;
  }
  Result<std::vector<size_t>> Prove(const std::string& chunk) const {
    QV_TRY(file, HostFile::OpenForReading(chunk, LinkRule::kNoFollow));
    return ProveChunk(file_, directory_, index_, *file);
  }

  const std::string& bytes() const { return bytes_; }
  const ArchiveDirectory& directory() const { return directory_; }

 private:
  test::TempDir dir_;
  std::string bytes_;
  HostFile file_;
  ArchiveDirectory directory_;
  EntryIndex index_;
  int chunks_ = 0;
};

// A chunk's directory, read and checked as the proof reads it.
Result<ArchiveDirectory> ReadChunk(const std::string& path) {
  QV_TRY(file, HostFile::OpenForReading(path, LinkRule::kNoFollow));
  return ReadCheckedDirectory(*file);
}

// The central record with the local offset fields of another record of the same entry.
std::string WithOffsetsOf(std::string_view entry_record, const ZipEntry& entry,
                          std::string_view other_record, const ZipEntry& other) {
  std::string record(entry_record);
  zip::Set32(record.data() + zip::central::kLocalOffset,
             zip::Get32(other_record, zip::central::kLocalOffset));
  if (entry.zip64_offset_at != 0) {
    zip::Set64(record.data() + entry.zip64_offset_at,
               zip::Get64(other_record, other.zip64_offset_at));
  }
  return record;
}

std::string Patched(std::string bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
  return bytes;
}

struct TrimCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const TrimCase& c, std::ostream* out) { *out << c.name; }

ZipBuilder Three() { return ZipBuilder{}.Add("A", 10).Add("BB", 20).Add("CCC", 30); }

std::vector<TrimCase> TrimCases() {
  const std::string zip64_end = Three().Zip64End().Bytes();
  const size_t end_at = zip64_end.size() - 22;
  return {
      {"Plain", Three().Bytes()},
      {"Descriptors", ZipBuilder{}
                          .Add("A", 10)
                          .Descriptor()
                          .Add("BB", 20)
                          .Descriptor(false, true)
                          .Add("CCC", 30)
                          .Zip64Local()
                          .Descriptor(true, true)
                          .Bytes()},
      // Each way of marking: all three fields, the sizes behind another extra, the offset alone.
      {"Zip64Central", ZipBuilder{}
                           .Add("A", 10)
                           .Zip64Central()
                           .Add("BB", 20)
                           .Extra(std::string("\xAA\xBB\x02\x00xy", 6))
                           .Zip64Central(true, false)
                           .Add("CCC", 30)
                           .Zip64Central(false, true)
                           .Bytes()},
      {"Zip64End", zip64_end},
      // Real values beside the ZIP64 record are rewritten, not kept.
      {"Zip64EndWithRealCounts", Patched(Patched(zip64_end, end_at + zip::end::kEntries, 3, 2),
                                         end_at + zip::end::kDiskEntries, 3, 2)},
      // Disk numbers marked too, as some writers leave them: the ZIP64 record says disk 0.
      {"Zip64EndWithDiskMarkers",
       Patched(Patched(zip64_end, end_at + zip::end::kThisDisk, zip::kMarker16, 2),
               end_at + zip::end::kDirectoryDisk, zip::kMarker16, 2)},
      {"AdjustedPrefix", Three().Prefix("#!stub\n", true).Bytes()},
      {"AdjustedPrefixWithZip64End", Three().Zip64End().Prefix("#!stub\n", true).Bytes()},
      {"Comment", Three().Comment("archive note").Bytes()},
      {"TrailingBytes", Three().Comment("c").Trailing("junk").Bytes()},
  };
}

const std::vector<std::vector<size_t>> kKeptSets = {{}, {1}, {0, 2}, {0, 1, 2}};

class TrimmedArchiveTest : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimmedArchiveTest, KeepsExactlyTheKeptEntriesAsStored) {
  Source source(GetParam().bytes);
  const ArchiveDirectory& from = source.directory();
  ASSERT_EQ(3u, from.entries.size());
  for (const std::vector<size_t>& kept : kKeptSets) {
    SCOPED_TRACE(testing::PrintToString(kept));
    const std::string path = source.Trim(kept);
    const std::string bytes = test::TempDir::ReadFile(path);
    EXPECT_EQ(TrimmedArchiveSize(from, kept), static_cast<int64_t>(bytes.size()));
    std::string error;
    EXPECT_EQ(bytes, source.TrimCopy(kept, error));
    EXPECT_EQ("", error);

    Result<ArchiveDirectory> read = ReadChunk(path);
    ASSERT_TRUE(read) << read.error();
    const ArchiveDirectory& chunk = *read;
    EXPECT_EQ(from.comment, chunk.comment);
    EXPECT_EQ(0, chunk.TrailingBytes());
    ASSERT_EQ(kept.size(), chunk.entries.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      const ZipEntry& want = from.entries[kept[i]];
      const ZipEntry& got = chunk.entries[i];
      SCOPED_TRACE(std::string(from.NameOf(want)));
      EXPECT_EQ(from.NameOf(want), chunk.NameOf(got));
      EXPECT_EQ(
          source.bytes().substr(static_cast<size_t>(want.start),
                                static_cast<size_t>(want.end - want.start)),
          bytes.substr(static_cast<size_t>(got.start), static_cast<size_t>(got.end - got.start)));
      EXPECT_EQ(want.zip64_offset_at, got.zip64_offset_at);
      EXPECT_EQ(from.RecordOf(want),
                WithOffsetsOf(chunk.RecordOf(got), got, from.RecordOf(want), want));
    }

    if (kept.empty()) {
      // A bare end record, whatever records the archive had.
      std::string bare(22, '\0');
      bare = Patched(bare, 0, zip::kEndSignature, 4);
      bare = Patched(bare, zip::end::kCommentLength, from.comment.size(), 2);
      EXPECT_EQ(bare + from.comment, bytes);
    } else {
      // A chunk this small needs no ZIP64 end record, whatever the archive has: every field
      // of its end record holds its value.
      EXPECT_TRUE(chunk.zip64_end_record.empty());
      for (auto [at, width] : {std::pair{zip::end::kThisDisk, 2},
                               {zip::end::kDirectoryDisk, 2},
                               {zip::end::kDiskEntries, 2},
                               {zip::end::kEntries, 2},
                               {zip::end::kDirectorySize, 4},
                               {zip::end::kDirectoryOffset, 4}}) {
        const uint32_t marker = width == 2 ? zip::kMarker16 : zip::kMarker32;
        auto field = [at = at, width = width](std::string_view record) {
          return width == 2 ? zip::Get16(record, at) : zip::Get32(record, at);
        };
        EXPECT_NE(marker, field(chunk.end_record)) << "end record field at " << at;
      }
    }

    Result<std::vector<size_t>> proven = source.Prove(path);
    ASSERT_TRUE(proven) << proven.error();
    EXPECT_EQ(kept, *proven);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, TrimmedArchiveTest, testing::ValuesIn(TrimCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// The local offset as readers take it from a central record: the fixed field, or, when that
// holds the marker, the ZIP64 extra's value after the sizes the record marks.
uint64_t OffsetReadersFind(std::string_view record) {
  const uint32_t fixed = zip::Get32(record, zip::central::kLocalOffset);
  if (fixed != zip::kMarker32) {
    return fixed;
  }
  const size_t extra_at = 46 + zip::Get16(record, zip::central::kNameLength);
  const size_t extra_length = zip::Get16(record, zip::central::kExtraLength);
  EXPECT_EQ(record.size(),
            extra_at + extra_length + zip::Get16(record, zip::central::kCommentLength));
  for (size_t at = extra_at; at + 4 <= extra_at + extra_length;
       at += 4 + zip::Get16(record, at + 2)) {
    if (zip::Get16(record, at) == zip::kZip64Extra) {
      const size_t skip =
          8 * (size_t{zip::Get32(record, zip::central::kUncompressedSize) == zip::kMarker32} +
               size_t{zip::Get32(record, zip::central::kCompressedSize) == zip::kMarker32});
      EXPECT_LE(skip + 8, zip::Get16(record, at + 2));
      return zip::Get64(record, at + 4 + skip);
    }
  }
  ADD_FAILURE() << "the offset is marked but there is no ZIP64 extra";
  return 0;
}

// Each form of central record at offsets on both sides of the marker: readers find the new
// offset, and nothing else of the record changes but the ZIP64 field the offset needs.
TEST(CentralRecordAtTest, ChangesOnlyTheOffset) {
  struct {
    const char* name;
    ZipBuilder archive;
    size_t growth;  // bytes an offset past the marker adds
  } cases[] = {
      {"Plain", ZipBuilder{}.Add("A", 10).EntryComment("note"), 12},
      {"OtherExtraFirst", ZipBuilder{}.Add("A", 10).Extra(std::string("\xAA\xBB\x02\x00xy", 6)),
       12},
      {"Zip64Sizes", ZipBuilder{}.Add("A", 10).Zip64Central(true, false).EntryComment("n"), 8},
      {"Zip64SizesBehindAnotherExtra",
       ZipBuilder{}
           .Add("A", 10)
           .Extra(std::string("\xAA\xBB\x00\x00", 4))
           .Zip64Central(true, false),
       8},
      {"Zip64Offset", ZipBuilder{}.Add("A", 10).Zip64Central(false, true), 0},
      {"Zip64Both", ZipBuilder{}.Add("A", 10).Zip64Central(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Source source(c.archive.Bytes());
    const ArchiveDirectory& directory = source.directory();
    const ZipEntry& entry = directory.entries[0];
    const std::string_view stored = directory.RecordOf(entry);
    for (uint64_t offset : {uint64_t{0}, uint64_t{3000000000}, uint64_t{0xFFFFFFFE},
                            uint64_t{0xFFFFFFFF}, uint64_t{5} << 30}) {
      SCOPED_TRACE(offset);
      Result<std::string> record = CentralRecordAt(directory, entry, offset);
      ASSERT_TRUE(record) << record.error();
      EXPECT_EQ(offset, OffsetReadersFind(*record));
      const size_t growth = offset >= zip::kMarker32 ? c.growth : 0;
      ASSERT_EQ(stored.size() + growth, record->size());
      // Everything but the offset fields and what was added is as stored.
      EXPECT_EQ(stored.substr(0, zip::central::kExtraLength),
                record->substr(0, zip::central::kExtraLength));
      EXPECT_EQ(stored.substr(zip::central::kCommentLength, 10),
                record->substr(zip::central::kCommentLength, 10));
      EXPECT_EQ(stored.substr(stored.size() - zip::Get16(stored, 32)),
                record->substr(record->size() - zip::Get16(stored, 32)));
    }
  }
}

TEST(CentralRecordAtTest, RefusesAnExtraFieldWithNoRoomLeft) {
  // One block of 65,530 bytes in all: the 12 bytes of a ZIP64 offset do not fit after it.
  constexpr uint32_t kBlock = 65530;
  std::string extra = "\xAA\xBB";
  extra.push_back(static_cast<char>((kBlock - 4) & 0xFF));
  extra.push_back(static_cast<char>((kBlock - 4) >> 8));
  extra += std::string(kBlock - 4, 'x');
  Source source(ZipBuilder{}.Add("A", 10).Extra(extra).Bytes());
  const ZipEntry& entry = source.directory().entries[0];
  EXPECT_TRUE(CentralRecordAt(source.directory(), entry, 0xFFFFFFFE));
  EXPECT_EQ("the central record of A has no room for the ZIP64 offset it needs",
            CentralRecordAt(source.directory(), entry, 0xFFFFFFFF).error());
}

TEST(NeedsZip64EndTest, OnlyWhereAFieldCannotHoldItsValue) {
  EXPECT_FALSE(NeedsZip64End(65534, 0xFFFFFFFE, 0xFFFFFFFE));
  EXPECT_TRUE(NeedsZip64End(65535, 0, 0));
  EXPECT_TRUE(NeedsZip64End(1, 0xFFFFFFFF, 0));
  EXPECT_TRUE(NeedsZip64End(1, 0, 0xFFFFFFFF));
}

// The directory lists BB before A, though A comes first in the file.
std::string OutOfFileOrder() {
  std::string bytes = ZipBuilder{}.Add("A", 10).Add("BB", 20).Bytes();
  const size_t directory = 93;
  return bytes.substr(0, directory) + bytes.substr(directory + 47, 48) +
         bytes.substr(directory, 47) + bytes.substr(directory + 95);
}

TEST(TrimmedArchiveOrderTest, OnlyTheCopyTakesEntriesOutOfFileOrder) {
  Source source(OutOfFileOrder());
  ASSERT_EQ("BB", source.directory().NameOf(source.directory().entries[0]));
  Result<std::vector<size_t>> proven = source.Prove(source.Trim({0, 1}));
  ASSERT_TRUE(proven) << proven.error();
  EXPECT_EQ((std::vector<size_t>{0, 1}), *proven);
  // In place, A would have to move up over bytes not yet read: refused, the file as it was.
  std::string error;
  EXPECT_EQ(source.bytes(), source.TrimCopy({0, 1}, error));
  EXPECT_EQ("the entries do not lie in directory order", error);
}

// Chunks that are not made of the archive's entries, and what the proof says of each.
// Read back as it is written, through a buffer of any size (an entry split across buffers, or
// several in one), the chunk is the one written without reading back, and every entry is
// compared and found as written.
TEST(ReadBackTest, AnyBufferGivesTheSameChunkAndComparesEveryEntry) {
  Source source(
      ZipBuilder{}.Add("A", 900).Descriptor().Add("B", 300).Add("C", 700).Add("D", 50).Bytes());
  const std::vector<size_t> kept = {0, 2, 3};
  const std::string plain = source.Read(source.Trim(kept));
  for (size_t buffer_size : {size_t{1}, size_t{7}, size_t{512}, kReadBackBuffer}) {
    SCOPED_TRACE(buffer_size);
    ReadBackProof proof;
    EXPECT_TRUE(plain == source.TrimReadingBack(kept, buffer_size, proof));
    EXPECT_EQ(kept.size(), proof.compared.size());
    EXPECT_TRUE(proof.different.empty());
  }
}

TEST(ProveChunkTest, NamesWhatIsNotTheArchives) {
  const ZipBuilder archive = ZipBuilder{}
                                 .Add("A", 10)
                                 .Add("BB", 20)
                                 .Extra(std::string("\xAA\xBB\x02\x00xy", 6))
                                 .EntryComment("bb note")
                                 .Add("CCC", 30);
  Source source(archive.Bytes());
  const std::string all = source.Trim({0, 1, 2});
  const std::string whole = test::TempDir::ReadFile(all);
  Result<ArchiveDirectory> read = ReadChunk(all);
  ASSERT_TRUE(read) << read.error();
  const ZipEntry& bb = read->entries[1];
  const auto bb_central = static_cast<size_t>(read->directory_at) + read->entries[0].record_size;
  auto flipped = [&whole](size_t at) {
    std::string bytes = whole;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
  };

  struct {
    const char* name;
    std::string chunk;
    std::string error;
  } cases[] = {
      {"DataByte", flipped(static_cast<size_t>(bb.data_start) + 5),
       "the stored bytes of BB are not the archive's"},
      {"LocalHeaderTime", flipped(static_cast<size_t>(bb.start) + 10),
       "the stored bytes of BB are not the archive's"},
      {"LocalHeaderName", flipped(static_cast<size_t>(bb.start) + 30),
       "the local header of BB disagrees with its central record (name)"},
      {"CentralExtra", flipped(bb_central + 46 + 2 + 4),
       "the central record of BB is not the archive's"},
      {"CentralComment", flipped(bb_central + 46 + 2 + 6 + 1),
       "the central record of BB is not the archive's"},
      {"OtherData", ZipBuilder{}.Add("A", 10).AddData("BB", std::string(20, 'x')).Bytes(),
       "the central record of BB is not the archive's"},
      {"OtherLocalExtra",
       ZipBuilder{}.Add("A", 10).LocalExtra(std::string("\xAA\xBB\x00\x00", 4)).Bytes(),
       "the stored bytes of A are not the archive's (their length differs)"},
      {"EntryNotInTheArchive", ZipBuilder{}.Add("A", 10).Add("ZZ", 5).Bytes(),
       "it holds ZZ, which is not in the archive"},
      {"NotAnArchive", "junk", "it is not a ZIP archive that reads (it has no end record)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<size_t>> proven = source.Prove(source.Chunk(c.chunk));
    EXPECT_EQ(c.error, proven.error());
  }

  // The entry twice, each copy a sound one.
  EXPECT_EQ("it holds BB twice", source.Prove(source.Trim({1, 1})).error());
  // An entry left out is not the proof's to miss: it says what the chunk holds, in its order.
  Result<std::vector<size_t>> dropped =
      source.Prove(source.Chunk(ZipBuilder{}.Add("CCC", 30).Add("A", 10).Bytes()));
  ASSERT_TRUE(dropped) << dropped.error();
  EXPECT_EQ((std::vector<size_t>{2, 0}), *dropped);
}

}  // namespace
}  // namespace qv
