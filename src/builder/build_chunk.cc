#include "builder/build_chunk.h"

#include <string>

#include "platform/commands.h"
#include "platform/console.h"
#include "platform/files.h"

namespace qv {
namespace {

constexpr int64_t kEndRecordSize = 22;
constexpr int64_t kLongestComment = 65535;

// The entry count of a chunk's real end record: the last one whose comment reaches exactly
// to the end of the file. -1 when there is none.
int32_t ChunkEntryCount(const std::string& chunk_name, int64_t file_size) {
  OpenForBytes(chunk_name, kCheckChannel);
  auto byte = [](int64_t position) {
    return ReadByteAt(kCheckChannel, static_cast<int32_t>(position));
  };
  int32_t count = -1;
  int64_t lowest = file_size - kEndRecordSize - kLongestComment + 1;
  for (int64_t pos = file_size - kEndRecordSize + 1; pos >= 1 && pos >= lowest; --pos) {
    if (byte(pos) != 'P' || byte(pos + 1) != 'K' || byte(pos + 2) != 5 || byte(pos + 3) != 6) {
      continue;
    }
    int64_t comment = byte(pos + 20) | byte(pos + 21) << 8;
    if (pos - 1 + kEndRecordSize + comment == file_size) {
      count = byte(pos + 10) | byte(pos + 11) << 8;
      break;
    }
  }
  CloseFile(kCheckChannel);
  return count;
}

// Empty when the chunk is sound, else what is wrong with it.
std::string CheckChunk(const BuiltChunk& chunk, int64_t requested_size, int32_t& entries) {
  int64_t size = ExistingFileSize(chunk.name);
  entries = 0;
  if (size < 0) {
    return "it was not made";
  }
  if (size > requested_size) {
    return "it has " + std::to_string(size) + " bytes, more than the " +
           std::to_string(requested_size) + " asked for";
  }
  entries = ChunkEntryCount(chunk.name, size);
  if (entries < 0) {
    entries = 0;
    return "it is not a ZIP archive";
  }
  if (entries != chunk.listed) {
    return "it holds " + std::to_string(entries) + " entries where " +
           std::to_string(chunk.listed) + " were listed for it";
  }
  return {};
}

void SayKept(std::string_view ZipFileName, const std::string& why) {
  WriteText(std::string(ZipFileName) + " is kept: " + why + ".", true);
}

}  // namespace

std::string ChunkNameFor(std::string_view ZipFileName, int32_t ChunkNumber) {
  std::string name(ZipFileName.substr(0, ZipFileName.size() - 4));
  name.push_back(static_cast<char>(64 + ChunkNumber));
  return name + ".ZIP";
}

BuiltChunk BuildChunk(int32_t ChunkNumber, std::vector<int32_t>& ChunkMark,
                      const std::vector<std::string>& EntryNames, int32_t EntryCount,
                      std::string_view ZipFileName) {
  BuiltChunk built;
  built.name = ChunkNameFor(ZipFileName, ChunkNumber);
  RunCommand("if exist " + built.name + " del " + built.name);
  WriteText("Building Chunk: ");
  SetTextColor(14, 0);
  WriteText(built.name, true);
  SetTextColor(7, 0);
  OpenForOutput(kListFile, kListChannel);
  for (int32_t i = 1; i <= EntryCount; ++i) {
    if (ChunkMark[static_cast<size_t>(i)] > 0) {
      WriteLineTo(kListChannel, EntryNames[static_cast<size_t>(i)]);
      ChunkMark[static_cast<size_t>(i)] = -2;
      ++built.listed;
    }
  }
  CloseFile(kListChannel);
  RunCommand("copy " + std::string(ZipFileName) + " QVTEMP.ZIP > null");
  RunCommand(DeleteCommand);
  RenameFile(kTempArchive, built.name);
  DeleteFiles(kListFile);
  DeleteFiles(kNullFile);
  return built;
}

void FinalCleanUp(std::string_view ZipFileName, std::string_view KeepWord,
                  const CleanUpFacts& facts) {
  CloseFile(kArchiveChannel);
  // A command's result is never read, so the chunks themselves are looked at before the only
  // full copy of their entries goes.
  bool sound = true;
  int32_t total = 0;
  for (const BuiltChunk& chunk : facts.chunks) {
    int32_t entries = 0;
    std::string problem = CheckChunk(chunk, facts.requested_size, entries);
    total += entries;
    if (!problem.empty()) {
      WriteText("Check failed for chunk " + chunk.name + ": " + problem + ".", true);
      sound = false;
    }
  }
  if (!facts.directory_problem.empty()) {
    WriteText("Check failed for " + std::string(ZipFileName) + ": " + facts.directory_problem + ".",
              true);
    sound = false;
  } else if (sound && total != facts.EntryCount && !facts.entries_left_out) {
    WriteText("Check failed: the chunks hold " + std::to_string(total) + " entries, " +
                  std::string(ZipFileName) + " " + std::to_string(facts.EntryCount) + ".",
              true);
    sound = false;
  }
  if (KeepWord == "KEEP") {
    return;
  }
  if (facts.entries_left_out) {
    SayKept(ZipFileName, "it holds the only copy of the files left out");
  } else if (!sound) {
    SayKept(ZipFileName, "not every chunk passed its check");
  } else {
    DeleteFiles(ZipFileName);
  }
}

}  // namespace qv
