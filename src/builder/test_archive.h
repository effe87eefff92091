#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "builder/archive_source.h"
#include "builder/build_run.h"
#include "builder/fake_chunk_commands.h"
#include "console/console.h"
#include "host/host_file.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/trimmed_archive.h"

namespace qv::test {

// An archive in a temporary directory, read as the run reads it, with the 1-based lists the
// directory scan would give (entry 1 the last record).
class Archive {
 public:
  explicit Archive(const ZipBuilder& zip) {
    dir_.Write("NUMBERS.ZIP", zip.Bytes());
    Reread();
  }
  void Reread() {
    Result<HostFile> file = HostFile::OpenForReading(path(), LinkRule::kFollow);
    EXPECT_TRUE(file) << file.error();
    Result<ArchiveSource> read = ReadArchiveSource(std::move(*file), path());
    ASSERT_TRUE(read) << read.error();
    source_ = std::move(*read);
    lists_ = EntryListsOf(source_.directory);
  }
  // MakeChunks as the run calls it, for runs that end before a chunk is built: no line may run.
  std::string MakeChunksOutput(int64_t WorkingMax, const std::string& zip_name = "NUMBERS.ZIP") {
    ScopedConsoleCapture capture;
    FakeChunkCommands commands(source_);
    MakeChunks(lists_.EntryNames, WorkingMax, lists_.EntryCount, lists_.EntrySizes,
               lists_.EntryIndices, zip_name, "", source_, commands);
    EXPECT_TRUE(commands.lines().empty());
    return capture.text();
  }
  // The chunk of these directory indices, written as the archiver writes it.
  void WriteChunk(const std::string& file_name, const std::vector<size_t>& kept) {
    Result<HostFile> out = HostFile::CreateNew(dir_ / file_name, 0644);
    ASSERT_TRUE(out) << out.error();
    Result<Done> written = WriteTrimmedArchive(source_.file, source_.directory, kept, *out);
    ASSERT_TRUE(written) << written.error();
  }
  std::string path() const { return dir_ / "NUMBERS.ZIP"; }
  std::string stem() const { return dir_ / "NUMBERS"; }
  const TempDir& dir() const { return dir_; }
  ArchiveSource& source() { return source_; }

 private:
  TempDir dir_;
  ArchiveSource source_;
  EntryLists lists_;
};

// text with every @ replaced by stem.
inline std::string Expand(std::string text, const std::string& stem) {
  for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + stem.size())) {
    text.replace(at, 1, stem);
  }
  return text;
}

}  // namespace qv::test
