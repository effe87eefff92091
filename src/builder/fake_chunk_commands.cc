#include "builder/fake_chunk_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "base/failure.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/work_files.h"
#include "zipdir/trimmed_archive.h"

namespace qv::test {
namespace {

namespace fs = std::filesystem;

void WriteWhole(const std::string& path, std::string_view bytes) {
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before the
  // caller goes on.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The word after prefix up to the next blank, quotes taken off.
std::string WordAfter(std::string_view line, std::string_view prefix) {
  std::string_view rest = line.substr(prefix.size());
  if (rest.starts_with('"')) {
    // For "A.ZIP" in quotes the closing quote is at 6, so 5 characters are taken from position 1.
    return std::string(rest.substr(1, rest.find('"', 1) - 1));
  }
  return std::string(rest.substr(0, rest.find(' ')));
}

}  // namespace

FakeChunkCommands::FakeChunkCommands(const ArchiveSource& source, FakeSetup setup)
    : source_(source),
      copy_waits_(setup.copy_waits),
      fault_(setup.fault),
      fault_chunk_(setup.chunk) {}

void FakeChunkCommands::Run(std::string_view line, CallSite where) {
  lines_.emplace_back(line);
  if (line.starts_with("if exist ")) {
    chunk_name_ = WordAfter(line, "if exist ");
    std::error_code ignored;
    fs::remove(chunk_name_, ignored);
  } else if (line.starts_with("copy ")) {
    if (Faulty(FakeFault::kInterpreterMissing)) {
      Fail("Illegal function call", where);
    }
    Copy();
  } else if (line.starts_with("pkzip ")) {
    Archiver();
  } else {
    Fail("the fake does not know the line " + std::string(line), where);
  }
}

void FakeChunkCommands::PlanChunk(const std::vector<size_t>& entries) {
  ++chunk_;
  planned_ = entries;
}

void FakeChunkCommands::Copy() {
  // "> null" reaches the file as the interpreter places names: NULL, or one that differs only
  // in case.
  null_file_ = PlatformName("null").HostPath().name;  // from the current directory
  WriteWhole(null_file_, "");
  if (Faulty(FakeFault::kCopyFails)) {
    WriteWhole(null_file_, "Access denied\r\n");
    return;
  }
  if (Faulty(FakeFault::kArchiveGrows)) {
    std::ofstream(source_.host_path.name, std::ios::binary | std::ios::app) << "more";
  }
  if (copy_waits_) {
    waiting_ = true;
    return;
  }
  fs::copy_file(source_.host_path.name, kTempArchive, fs::copy_options::overwrite_existing);
}

void FakeChunkCommands::Archiver() {
  if (Faulty(FakeFault::kWaitingCopyFails)) {
    return;  // the copy stays waiting
  }
  if (Faulty(FakeFault::kArchiverFails)) {
    WriteWhole(null_file_, "error: QVTEMP.ZIP is not usable: it is broken\r\n");
    return;
  }
  if (Faulty(FakeFault::kArchiverMissing)) {
    WriteWhole(null_file_, "Program not found: pkzip\r\n");
    return;
  }
  if (Faulty(FakeFault::kArchiverLosesCopy)) {
    fs::remove(kTempArchive);
    return;
  }
  // The names the list file holds, one a CR LF line, kept as the archive's directory has them;
  // a waiting copy is written from the plan instead, as the archiver inside the program does.
  std::vector<size_t> kept = waiting_ ? planned_ : std::vector<size_t>();
  const std::string list = waiting_ ? std::string() : ReadWhole(kListFile);
  lists_.push_back(list);
  for (size_t at = 0; at < list.size();) {
    const size_t end = list.find("\r\n", at);
    if (std::optional<size_t> found =
            source_.index.Find(source_.directory, list.substr(at, end - at))) {
      kept.push_back(*found);
    }
    at = end == std::string::npos ? list.size() : end + 2;
  }
  if (Faulty(FakeFault::kArchiverDropsEntry) && !kept.empty()) {
    kept.pop_back();
  }
  if (Faulty(FakeFault::kArchiverKeepsExtra)) {
    for (size_t i = 0; i < source_.directory.entries.size(); ++i) {
      if (std::find(kept.begin(), kept.end(), i) == kept.end()) {
        kept.push_back(i);
        break;
      }
    }
  }
  std::sort(kept.begin(), kept.end());
  // Written over in place, as the archiver compacts the run's work copy.
  Result<HostFile> out = HostFile::OpenWorkFile(kTempArchive, 0600);
  ReadBackProof read_back;
  if (!out || !WriteTrimmedArchive(source_.file, source_.directory, kept, *out, nullptr,
                                   waiting_ ? &read_back : nullptr)) {
    WriteWhole(null_file_, "error: QVTEMP.ZIP cannot be written\r\n");
  } else if (waiting_) {
    // Read back as it was written: the chunk's proof then reads no entry's bytes again.
    written_ =
        WrittenCopy{PlatformName(kTempArchive).HostPath(), std::move(*out), std::move(read_back)};
  }
  waiting_ = false;
  if (Faulty(FakeFault::kChunkNameTaken)) {
    WriteWhole(chunk_name_, "someone else's");
  }
}

Result<std::optional<WrittenCopy>> FakeChunkCommands::FinishCopy() {
  if (waiting_) {
    waiting_ = false;
    return Error{"Access denied"};
  }
  // The exchange leaves written_ empty; a plain move would leave it holding a moved-from copy for
  // the next call.
  return std::exchange(written_, std::nullopt);
}

}  // namespace qv::test
