// Whole runs on sparse archives whose end records claim far more than the file holds: a
// directory of 128 MiB, or 2^31 - 1 entries, in a few KiB on the disk. The run must refuse
// each with its message at a peak memory that the records really there bound, not the claim.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <set>
#include <string>

#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::ProgramOptions;
using test::ProgramResult;
using test::Put16;
using test::Put32;
using test::Put64;
using test::TempDir;

constexpr int64_t kMiB = int64_t{1} << 20;
// Far above what a run over a few small records takes, far below any of the claims.
constexpr int64_t kMostPeak = 64 * kMiB;

// Runs quorvel under a wrapper that reports the peak resident size of its child (the run) on
// its standard error, last line, in KiB; the run's own output is passed through.
constexpr char kMeasured[] = R"(
import os, resource, subprocess, sys
env = dict(os.environ, PATH=os.path.dirname(sys.argv[1]))
status = subprocess.run(sys.argv[1:], env=env).returncode
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)
sys.exit(status if status >= 0 else 128 - status)
)";

// A ZIP64 end record, its locator and a plain end record whose every field is the marker.
std::string Zip64End(uint64_t record_at, uint64_t entries, uint64_t size, uint64_t offset) {
  std::string end;
  Put32(end, 0x06064b50);
  Put64(end, 44);
  Put16(end, 45);
  Put16(end, 45);
  Put32(end, 0);
  Put32(end, 0);
  Put64(end, entries);
  Put64(end, entries);
  Put64(end, size);
  Put64(end, offset);
  Put32(end, 0x07064b50);
  Put32(end, 0);
  Put64(end, record_at);
  Put32(end, 1);
  Put32(end, 0x06054b50);
  for (int i = 0; i < 4; ++i) {
    Put16(end, 0xFFFF);
  }
  Put32(end, 0xFFFFFFFF);
  Put32(end, 0xFFFFFFFF);
  Put16(end, 0);
  return end;
}

// A file of `size` bytes, holes but for `head` at its start and `tail` at its end.
void WriteSparse(const std::string& path, const std::string& head, int64_t size,
                 const std::string& tail) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
  }
  ASSERT_EQ(0, truncate(path.c_str(), size - static_cast<int64_t>(tail.size())));
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << tail;
  ASSERT_TRUE(out.flush()) << path;
}

struct ClaimCase {
  const char* name;
  int64_t file_size;
  std::string (*head)();
  std::string (*tail)(int64_t file_size);
  const char* says;  // in the run's output
  int status;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

// One stored entry, A, at the file's start: its local header and 10 bytes of data.
std::string EntryA() { return test::ZipBuilder{}.Add("A", 10).Bytes().substr(0, 41); }

const ClaimCase kClaimCases[] = {
    // A's central record lies just before the end, so the backward scan counts its one entry;
    // the directory the ZIP64 record gives starts 128 MiB before that, in the holes. (A file
    // whose end records do not read is searched back to its start for others: a larger one
    // only takes longer.)
    {.name = "DirectoryOf128MiB",
     .file_size = 128 * kMiB + kMiB / 16,
     .head = EntryA,
     .tail =
         [](int64_t file_size) {
           std::string central = test::ZipBuilder{}.Add("A", 10).Bytes().substr(41, 47);
           const auto record_at = static_cast<uint64_t>(file_size) - 56 - 20 - 22;
           const uint64_t size = 128 * kMiB;
           return central + Zip64End(record_at, 1, size, record_at - size);
         },
     .says = "CLAIM.ZIP cannot be split: central directory record 1 is damaged. Aborting.\r\n",
     .status = 3},
    // No header to count: the backward scan reads every byte down to the first, for 2^31 - 1
    // entries it never finds.
    {.name = "MostEntriesTheListsNumber",
     .file_size = 128 * kMiB,
     .head = [] { return std::string(); },
     .tail =
         [](int64_t file_size) {
           const auto record_at = static_cast<uint64_t>(file_size) - 56 - 20 - 22;
           const uint64_t entries = (uint64_t{1} << 31) - 1;
           return Zip64End(record_at, entries, entries * 46, 0);
         },
     .says = "Bad record number",
     .status = 3},
};

class ClaimsTest : public testing::TestWithParam<ClaimCase> {};

TEST_P(ClaimsTest, RefusedAtAPeakTheRecordsBound) {
  const ClaimCase& c = GetParam();
  TempDir dir;
  WriteSparse(dir / "CLAIM.ZIP", c.head(), c.file_size, c.tail(c.file_size));
  ProgramOptions options;
  options.cwd = dir.path();
  options.env.emplace("COMSPEC", std::nullopt);
  options.env.emplace("TZ", "UTC");
  // Twice the apparent size may be more than the disk has free: the warning is answered.
  options.input = "Y";
  ProgramResult result = RunProgram(
      {"python3", "-c", kMeasured, test::BinDir() + "/quorvel", "claim", "100000"}, options);
  SCOPED_TRACE(result.out);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(c.status, result.status);
  EXPECT_NE(std::string::npos, result.out.find(c.says));
  const size_t last_line = result.err.find_last_of('\n', result.err.size() - 2);
  const int64_t peak_kib =
      std::stoll(result.err.substr(last_line == std::string::npos ? 0 : last_line + 1));
  EXPECT_LT(peak_kib * 1024, kMostPeak) << "peak " << peak_kib << " KiB";
  EXPECT_EQ((std::set<std::string>{"CLAIM.ZIP"}), test::NamesIn(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Table, ClaimsTest, testing::ValuesIn(kClaimCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
