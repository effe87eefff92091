// The forward directory reader over arbitrary archive bytes. What it refuses it refuses with a
// message; what it takes lies inside the file, and trimmed to every other entry it must read
// back, have the size TrimmedArchiveSize gives and prove against the source entry for entry.
// Trimmed in place, a copy must come out the same, or be refused and left as it was.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_file.h"
#include "scratch_dir.h"
#include "zipdir/archive_directory.h"
#include "zipdir/archive_proof.h"
#include "zipdir/local_headers.h"
#include "zipdir/trimmed_archive.h"

namespace {

// The archive, its trimmed copy and a copy trimmed in place.
class WorkFiles {
 public:
  const std::string& source() const { return source_; }
  const std::string& chunk() const { return chunk_; }
  const std::string& copy() const { return copy_; }

 private:
  qv::fuzz::ScratchDir dir_{"zip"};
  std::string source_ = dir_.File("A.ZIP");
  std::string chunk_ = dir_.File("B.ZIP");
  std::string copy_ = dir_.File("C.ZIP");
};

const WorkFiles& Files() {
  static const WorkFiles files;
  return files;
}

// Whether the chunk's own end is ambiguous, as it is to any reader: an end record inside the
// comment has offsets the chunk happens to satisfy. The proof is right to refuse such a chunk.
bool AmbiguousEnd(const qv::ArchiveDirectory& source, const qv::HostFile& chunk, int64_t size) {
  const int64_t end_at = size - 22 - static_cast<int64_t>(source.comment.size());
  qv::Result<qv::CentralRecords> read = qv::ReadArchiveDirectory(chunk);
  return read && read->directory.end_record_at != end_at;
}

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::abort();
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) {
    std::abort();
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  WriteFile(Files().source(), bytes);
  qv::Result<qv::HostFile> source =
      qv::HostFile::OpenForReading(Files().source(), qv::LinkRule::kNoFollow);
  if (!source) {
    Fail(source.error());
  }
  qv::Result<qv::CentralRecords> read = qv::ReadArchiveDirectory(*source);
  if (!read) {
    if (read.error().empty()) {
      Fail("refused without a message");
    }
    return 0;
  }
  qv::Result<qv::ArchiveDirectory> directory = qv::CheckLocalHeaders(*source, std::move(*read));
  if (!directory) {
    if (directory.error().empty()) {
      Fail("local headers refused without a message");
    }
    return 0;
  }
  const qv::ArchiveDirectory& d = *directory;
  if (d.directory_at < 0 || d.directory_at > d.directory_end || d.directory_end > d.end_record_at ||
      d.TrailingBytes() < 0) {
    Fail("the directory lies outside the file");
  }
  for (const qv::ZipEntry& entry : d.entries) {
    if (entry.start < 0 || entry.data_start <= entry.start || entry.end < entry.data_start ||
        entry.end > d.directory_at) {
      Fail("the entry " + qv::PrintableName(d.NameOf(entry)) + " lies outside its room");
    }
  }
  const qv::EntryIndex index = qv::IndexEntries(d);
  if (index.FirstRepeated(d)) {
    return 0;  // the run refuses two entries of one name before it trims anything
  }

  std::vector<size_t> kept;
  for (size_t i = 0; i < d.entries.size(); i += 2) {
    kept.push_back(i);
  }
  {
    unlink(Files().chunk().c_str());
    qv::Result<qv::HostFile> out = qv::HostFile::CreateNew(Files().chunk(), 0600);
    if (!out) {
      Fail(out.error());
    }
    if (qv::Result<qv::Done> written = qv::WriteTrimmedArchive(*source, d, kept, *out); !written) {
      Fail("writing: " + written.error());
    }
  }
  qv::Result<qv::HostFile> chunk =
      qv::HostFile::OpenForReading(Files().chunk(), qv::LinkRule::kNoFollow);
  if (!chunk) {
    Fail(chunk.error());
  }
  qv::Result<qv::FileIdentity> identity = chunk->Identity();
  if (!identity || identity->size != qv::TrimmedArchiveSize(d, kept)) {
    Fail("the trimmed archive's size is not TrimmedArchiveSize");
  }
  qv::Result<std::vector<size_t>> proven = qv::ProveChunk(*source, d, index, *chunk);
  if ((!proven || *proven != kept) && AmbiguousEnd(d, *chunk, identity->size)) {
    return 0;
  }
  if (!proven) {
    Fail("the trimmed archive does not prove: " + proven.error());
  }
  if (*proven != kept) {
    Fail("the trimmed archive proves other entries");
  }

  WriteFile(Files().copy(), bytes);
  {
    qv::Result<qv::HostFile> copy = qv::HostFile::OpenForUpdate(Files().copy());
    if (!copy) {
      Fail(copy.error());
    }
    qv::Result<qv::Done> trimmed = qv::TrimInPlace(*copy, d, kept);
    if (!trimmed && trimmed.error() != "the entries do not lie in directory order") {
      Fail("trimming in place: " + trimmed.error());
    }
    if (ReadFile(Files().copy()) != (trimmed ? ReadFile(Files().chunk()) : std::string(bytes))) {
      Fail(trimmed ? "trimmed in place, the copy is not the trimmed archive"
                   : "refused, the copy was changed all the same");
    }
  }
  return 0;
}
