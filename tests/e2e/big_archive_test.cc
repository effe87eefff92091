// Whole runs on archives past 4 GiB, and on one whose entry is past 4 GiB uncompressed. The big
// archives are sparse: their stored entries are zeros the file system keeps as holes, so
// making them costs nothing, but their chunks are written in full and need some 10 GiB of
// free space (the case says so and skips when there is less). The readers open every chunk
// and list it; they check the data of the entries whose data are cheap to read, and the
// program's own proof has compared every byte with the archive's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run_output.h"
#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ProgramOptions;
using test::ProgramResult;
using test::Put16;
using test::Put32;
using test::Put64;
using test::RunProgram;
using test::RunQuorvel;
using test::TempDir;

constexpr uint64_t kMarker32 = 0xFFFFFFFF;
constexpr int64_t kSpaceNeeded = int64_t{10} << 30;

// One stored entry: `size` zeros left as a hole, or the given data.
struct BigEntry {
  std::string name;
  uint64_t size = 0;
  std::string data;
  // A ZIP64 extra with its sizes in the central record even though they fit, so that an
  // offset the chunk needs goes into that extra.
  bool zip64_sizes = false;
};

// The CRC of size zeros, without reading them: one block's CRC, combined.
uint32_t ZerosCrc(uint64_t size) {
  static const std::string kBlock(1 << 20, '\0');
  const uLong block_crc =
      crc32(0, reinterpret_cast<const Bytef*>(kBlock.data()), static_cast<uInt>(kBlock.size()));
  uLong crc = 0;
  for (; size >= kBlock.size(); size -= kBlock.size()) {
    crc = crc32_combine(crc, block_crc, static_cast<z_off_t>(kBlock.size()));
  }
  crc = crc32(crc, reinterpret_cast<const Bytef*>(kBlock.data()), static_cast<uInt>(size));
  return static_cast<uint32_t>(crc);
}

uint32_t Crc(const BigEntry& entry) {
  return entry.data.empty() ? ZerosCrc(entry.size) : test::Crc32(entry.data);
}

// Writes a sparse archive: the entries in file_order, their central records in directory
// order (indices into entries), ZIP64 fields wherever a value needs them, and the ZIP64 end
// record and locator where the end needs them.
void WriteSparseArchive(const std::string& path, const std::vector<BigEntry>& entries,
                        const std::vector<size_t>& file_order,
                        const std::vector<size_t>& directory_order) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  auto write_at = [fd](uint64_t at, const std::string& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)));
  };
  std::vector<uint64_t> offsets(entries.size());
  uint64_t at = 0;
  for (size_t index : file_order) {
    const BigEntry& entry = entries[index];
    const bool big = entry.size >= kMarker32;
    std::string header;
    Put32(header, 0x04034b50);
    Put16(header, 45);
    Put16(header, 0);
    Put16(header, 0);  // stored
    Put32(header, 0x50C16000);
    Put32(header, Crc(entry));
    Put32(header, big ? static_cast<uint32_t>(kMarker32) : static_cast<uint32_t>(entry.size));
    Put32(header, big ? static_cast<uint32_t>(kMarker32) : static_cast<uint32_t>(entry.size));
    Put16(header, static_cast<uint32_t>(entry.name.size()));
    Put16(header, big ? 20 : 0);
    header += entry.name;
    if (big) {
      Put16(header, 1);
      Put16(header, 16);
      Put64(header, entry.size);
      Put64(header, entry.size);
    }
    offsets[index] = at;
    write_at(at, header);
    if (!entry.data.empty()) {
      write_at(at + header.size(), entry.data);
    }
    at += header.size() + entry.size;
  }
  const uint64_t directory_at = at;
  std::string central;
  for (size_t index : directory_order) {
    const BigEntry& entry = entries[index];
    const bool big_sizes = entry.size >= kMarker32 || entry.zip64_sizes;
    const bool big_offset = offsets[index] >= kMarker32;
    std::string extra;
    if (big_sizes || big_offset) {
      Put16(extra, 1);
      Put16(extra, (big_sizes ? 16u : 0u) + (big_offset ? 8u : 0u));
      if (big_sizes) {
        Put64(extra, entry.size);
        Put64(extra, entry.size);
      }
      if (big_offset) {
        Put64(extra, offsets[index]);
      }
    }
    Put32(central, 0x02014b50);
    Put16(central, 0x031E);
    Put16(central, 45);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0x50C16000);
    Put32(central, Crc(entry));
    const auto size32 =
        big_sizes ? static_cast<uint32_t>(kMarker32) : static_cast<uint32_t>(entry.size);
    Put32(central, size32);
    Put32(central, size32);
    Put16(central, static_cast<uint32_t>(entry.name.size()));
    Put16(central, static_cast<uint32_t>(extra.size()));
    Put16(central, 0);
    Put16(central, 0);
    Put16(central, 0);
    Put32(central, 0100644u << 16);
    Put32(central,
          big_offset ? static_cast<uint32_t>(kMarker32) : static_cast<uint32_t>(offsets[index]));
    central += entry.name + extra;
  }
  const uint64_t count = directory_order.size();
  const uint64_t directory_size = central.size();
  if (directory_at >= kMarker32) {
    const uint64_t record_at = directory_at + directory_size;
    Put32(central, 0x06064b50);
    Put64(central, 44);
    Put16(central, 45);
    Put16(central, 45);
    Put32(central, 0);
    Put32(central, 0);
    Put64(central, count);
    Put64(central, count);
    Put64(central, directory_size);
    Put64(central, directory_at);
    Put32(central, 0x07064b50);
    Put32(central, 0);
    Put64(central, record_at);
    Put32(central, 1);
  }
  Put32(central, 0x06054b50);
  Put32(central, 0);
  Put16(central, static_cast<uint32_t>(count));
  Put16(central, static_cast<uint32_t>(count));
  Put32(central, static_cast<uint32_t>(directory_size));
  Put32(central, directory_at >= kMarker32 ? static_cast<uint32_t>(kMarker32)
                                           : static_cast<uint32_t>(directory_at));
  Put16(central, 0);
  write_at(directory_at, central);
  ASSERT_EQ(0, close(fd));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += name + " ";
  }
  return text;
}

ProgramResult Run(const std::vector<std::string>& argv) {
  ProgramOptions options;
  options.timeout_seconds = 600;
  return RunProgram(argv, options);
}

// Opens a chunk with Python's zipfile: each entry's name and size in directory order, the data
// of the entries named in checked read to their end (so their CRCs are checked), and whether
// the chunk ends in a ZIP64 end record's locator.
constexpr const char* kPythonReader = R"(
import sys, zipfile
path, checked = sys.argv[1], set(sys.argv[2:])
with zipfile.ZipFile(path) as z:
    for info in z.infolist():
        print(info.filename, info.file_size)
        if info.filename in checked:
            with z.open(info) as member:
                while member.read(1 << 20):
                    pass
with open(path, 'rb') as f:
    f.seek(-42, 2)
    print('zip64-end' if f.read(4) == b'PK\x06\x07' else 'plain-end')
)";

// What the four readers say against a chunk that holds `names` of `sizes` (directory order):
// each lists it, and tests the entries in checked, whose data are cheap to read. Empty when
// every one of them agrees. zip64_end: whether the chunk is to end in ZIP64 records.
std::string ReadersSay(const std::string& chunk, const std::vector<std::string>& names,
                       const std::vector<uint64_t>& sizes, const std::vector<std::string>& checked,
                       bool zip64_end) {
  std::string complaints;
  auto complain = [&complaints](const std::string& what, const ProgramResult& result) {
    complaints +=
        what + ": status " + std::to_string(result.status) + "\n" + result.out + result.err + "\n";
  };
  std::vector<std::string> listed;
  ProgramResult unzip = Run({"unzip", "-Z1", chunk});
  if (unzip.status != 0 || Lines(unzip.out) != names) {
    complain("unzip -Z1", unzip);
  }
  if (!checked.empty()) {
    std::vector<std::string> argv = {"unzip", "-tqq", chunk};
    argv.insert(argv.end(), checked.begin(), checked.end());
    if (ProgramResult tested = Run(argv); tested.status != 0) {
      complain("unzip -t", tested);
    }
  }
  const std::string seven = RunProgram({"sh", "-c", "command -v 7zz || command -v 7z"}).out;
  if (!seven.empty()) {
    const std::string program = Lines(seven).front();
    ProgramResult list = Run({program, "l", "-ba", "-slt", chunk});
    std::vector<std::string> paths;
    for (const std::string& line : Lines(list.out)) {
      if (line.starts_with("Path = ")) {
        paths.push_back(line.substr(7));
      }
    }
    if (list.status != 0 || paths != names) {
      complain("7-Zip l", list);
    }
    if (!checked.empty()) {
      std::vector<std::string> argv = {program, "t", "-bd", chunk};
      argv.insert(argv.end(), checked.begin(), checked.end());
      if (ProgramResult tested = Run(argv); tested.status != 0) {
        complain("7-Zip t", tested);
      }
    }
  }
  ProgramResult tar = Run({"bsdtar", "-tf", chunk});
  if (tar.status != 0 || Lines(tar.out) != names) {
    complain("bsdtar -t", tar);
  }
  if (!checked.empty()) {
    std::vector<std::string> argv = {"bsdtar", "-xOf", chunk};
    argv.insert(argv.end(), checked.begin(), checked.end());
    if (ProgramResult extracted = Run(argv); extracted.status != 0) {
      complain("bsdtar -x", extracted);
    }
  }
  std::vector<std::string> argv = {"python3", "-c", kPythonReader, chunk};
  argv.insert(argv.end(), checked.begin(), checked.end());
  ProgramResult python = Run(argv);
  std::vector<std::string> expected;
  for (size_t i = 0; i < names.size(); ++i) {
    expected.push_back(names[i] + " " + std::to_string(sizes[i]));
  }
  expected.emplace_back(zip64_end ? "zip64-end" : "plain-end");
  if (python.status != 0 || Lines(python.out) != expected) {
    complain("Python's zipfile (expected " + Joined(expected) + ")", python);
  }
  return complaints;
}

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
int64_t AvailableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    if (line.starts_with("MemAvailable:")) {
      return std::stoll(line.substr(line.find(':') + 1)) * 1024;  // in kB
    }
  }
  return 0;
}

// Held for a whole case: the cases of several test runs on one machine (developers' trees
// side by side, a shared CI host) take turns, machine-wide, so that their gigabytes of disk
// and of /dev/shm are never wanted at once. ctest's resource lock orders one run only.
class MachineTurn {
 public:
  MachineTurn()
      : fd_(open("/tmp/quorvel-big-archive-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~MachineTurn() {
    if (fd_ >= 0) {
      close(fd_);
    }
  }
  MachineTurn(const MachineTurn&) = delete;
  MachineTurn& operator=(const MachineTurn&) = delete;

 private:
  int fd_;
};

// Why a case that writes chunks of several GiB cannot run here; empty when it can.
std::string NoRoom(const std::string& dir) {
  struct statvfs fs_info {};
  if (statvfs(dir.c_str(), &fs_info) != 0) {
    return "cannot measure the free space of " + dir;
  }
  const auto free_bytes =
      static_cast<int64_t>(fs_info.f_bavail) * static_cast<int64_t>(fs_info.f_frsize);
  if (free_bytes < kSpaceNeeded) {
    return "needs about 10 GiB free beside " + dir + " for its chunks, and " +
           std::to_string(free_bytes) + " bytes are free";
  }
  return "";
}

// What one chunk holds: its entries' names and sizes in directory order.
struct Expected {
  std::string chunk;
  std::vector<size_t> entries;  // indices into the archive's entries
  bool zip64_end;
};

// Splits the archive and checks what the run said, that the archive went, and each chunk:
// no larger than asked, and read by the four readers as holding exactly its entries.
// The archive lies in archive_dir (the current directory's, else another), and the run may
// carry COMSPEC in options.
void SplitAndRead(const TempDir& dir, const std::string& stem, int64_t requested,
                  const std::vector<BigEntry>& entries, const std::vector<Expected>& chunks,
                  const std::string& archive_dir = "", ProgramOptions options = {}) {
  options.timeout_seconds = 1200;
  const std::string where = archive_dir.empty() ? dir.path() : archive_dir;
  const std::string typed = archive_dir.empty() ? stem : archive_dir + "/" + stem;
  ProgramResult result = RunQuorvel({typed, std::to_string(requested)}, dir.path(), options);
  ASSERT_FALSE(result.timed_out);
  // Chunks are named as the archive was, its folder in capitals.
  std::string expected = test::Banner(requested) + test::Counted(static_cast<int>(entries.size()));
  for (const Expected& chunk : chunks) {
    std::string name = typed.substr(0, typed.size() - stem.size()) + chunk.chunk;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    expected += "Building Chunk: " + name + "\r\n";
  }
  EXPECT_EQ(expected, result.out);
  EXPECT_FALSE(fs::exists(where + "/" + stem + ".ZIP")) << "the archive was not deleted";
  for (const Expected& chunk : chunks) {
    SCOPED_TRACE(chunk.chunk);
    const std::string path = where + "/" + chunk.chunk;
    ASSERT_TRUE(fs::is_regular_file(path));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(path)), requested);
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    std::vector<std::string> checked;
    for (size_t index : chunk.entries) {
      names.push_back(entries[index].name);
      sizes.push_back(entries[index].size);
      if (!entries[index].data.empty()) {
        checked.push_back(entries[index].name);
      }
    }
    EXPECT_EQ("", ReadersSay(path, names, sizes, checked, chunk.zip64_end));
    fs::remove(path);  // room for the next
  }
}

// An archive past 4 GiB (a ZIP64 archive: its end and its last entries' offsets need ZIP64
// fields) into chunks for a FAT32 disk, 4 GiB less one byte at most. The first chunk passes
// 2 GiB: its offsets need all 32 bits, and no ZIP64 end record.
TEST(BigArchiveTest, SplitsPastFourGiBIntoChunksOfAtMostFourGiBLessOne) {
  MachineTurn turn;
  TempDir dir;
  if (std::string why = NoRoom(dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<BigEntry> entries = {
      {"A.BIN", 2300000000, "", false},
      {"B.BIN", 2100000000, "", false},
      {"C.BIN", 100000000, "", false},
      {"S1.TXT", 100000, test::PatternData("S1", 100000), false},
      {"S2.TXT", 90000, test::PatternData("S2", 90000), false},
      {"S3.TXT", 80000, test::PatternData("S3", 80000), false},
  };
  WriteSparseArchive(dir / "BIG.ZIP", entries, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
  ASSERT_GT(fs::file_size(dir / "BIG.ZIP"), uint64_t{4} << 30);
  SplitAndRead(dir, "BIG", 4294967295, entries,
               {{"BIGA.ZIP", {0, 2, 3, 4, 5}, false}, {"BIGB.ZIP", {1}, false}});
}

// The same archive split the way the commands say when COMSPEC names the interpreter: each
// chunk begins as a whole copy of the archive in the current directory, which the archiver
// trims in place, and which then moves beside the archive. With the archive in memory
// (/dev/shm) and the current directory on the disk, the copy and the move cross file systems,
// with files past 4 GiB.
TEST(BigArchiveTest, CopiesTrimsAndMovesPastFourGiBAcrossFileSystems) {
  MachineTurn turn;
  TempDir dir;
  if (std::string why = NoRoom(dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  struct statvfs shm {};
  if (statvfs("/dev/shm", &shm) != 0 ||
      static_cast<int64_t>(shm.f_bavail) * static_cast<int64_t>(shm.f_frsize) < int64_t{6} << 30) {
    GTEST_SKIP() << "needs /dev/shm on another file system with some 6 GiB free for the chunks";
  }
  // What /dev/shm holds is memory: its free space may be more than the machine can give.
  if (int64_t available = AvailableMemory(); available < int64_t{8} << 30) {
    GTEST_SKIP() << "needs some 8 GiB of available memory for the chunks in /dev/shm, and "
                 << available << " bytes are available";
  }
  char pattern[] = "/dev/shm/qv-big-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(pattern));
  const std::string shm_dir = pattern;
  // Memory is given back however the case ends.
  struct Removed {
    std::string path;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } removed{shm_dir};
  const std::vector<BigEntry> entries = {
      {"A.BIN", 2300000000, "", false},
      {"B.BIN", 2100000000, "", false},
      {"C.BIN", 100000000, "", false},
      {"S1.TXT", 100000, test::PatternData("S1", 100000), false},
  };
  WriteSparseArchive(shm_dir + "/BIG.ZIP", entries, {0, 1, 2, 3}, {0, 1, 2, 3});
  ProgramOptions options;
  options.env["COMSPEC"] = test::BinDir() + "/qvshell";
  SplitAndRead(dir, "BIG", 4294967295, entries,
               {{"BIGA.ZIP", {0, 2, 3}, false}, {"BIGB.ZIP", {1}, false}}, shm_dir, options);
}

// A chunk past 4 GiB: an entry of 4 GiB or more, planned with its real size, and after it in
// the directory two small entries that lie at the archive's start. Their offsets in the chunk
// need ZIP64 fields they never had: one gets a ZIP64 extra of its own, the other's ZIP64
// extra gains the offset; the chunk's end needs the ZIP64 end record. The other chunk needs
// none, though the archive has one.
TEST(BigArchiveTest, ChunkPastFourGiBGetsZip64OffsetsAndEnd) {
  MachineTurn turn;
  TempDir dir;
  if (std::string why = NoRoom(dir.path()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::vector<BigEntry> entries = {
      {"HUGE.BIN", 4400000000, "", false},
      {"S1.TXT", 100000, test::PatternData("S1", 100000), false},
      {"S2.TXT", 90000, test::PatternData("S2", 90000), true},
      {"D.BIN", 600000000, "", false},
  };
  WriteSparseArchive(dir / "HUGE.ZIP", entries, {1, 2, 0, 3}, {0, 1, 2, 3});
  SplitAndRead(dir, "HUGE", 4600000000, entries,
               {{"HUGEA.ZIP", {0, 1, 2}, true}, {"HUGEB.ZIP", {3}, false}});
}

// An entry past 4 GiB only uncompressed: 4.5 GiB of zeros deflated to some 4.7 MB. It is planned
// with its compressed size; its local header marks one size and gives both, as local headers
// must. Its data are not read back (inflating 4.5 GiB takes a reader a minute).
TEST(BigArchiveTest, EntryPastFourGiBUncompressed) {
  MachineTurn turn;
  TempDir dir;
  ProgramOptions options;
  options.cwd = dir.path();
  ProgramResult made =
      RunProgram({"python3", std::string(QV_SOURCE_DIR) + "/tests/data/fixtures/make_fixture.py",
                  "deflated_zeros", "ZEROS.ZIP"},
                 options);
  ASSERT_EQ(0, made.status) << made.out << made.err;
  const std::vector<BigEntry> entries = {
      {"ZEROS.DAT", uint64_t{4608} << 20, "", false},
      {"N1.BIN", 3000000, "x", false},
      {"N2.BIN", 2800000, "x", false},
  };
  SplitAndRead(dir, "ZEROS", 7000000, entries,
               {{"ZEROSA.ZIP", {0}, false}, {"ZEROSB.ZIP", {1, 2}, false}});
}

}  // namespace
}  // namespace qv
