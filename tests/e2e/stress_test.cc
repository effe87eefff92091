// Two runs at once, round after round: in one directory on two archives, and on one archive
// from two directories. Whether they overlap is up to the scheduler, so no round requires it;
// every round requires that no entry is lost, that each run says it split or why it stopped,
// that no chunk holds another archive's entries, and that no work file is left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "read_back.h"
#include "run_output.h"
#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::ReadEntry;
using test::Sorted;
using test::TempDir;

constexpr int kRounds = 20;
// A run on these archives takes well under a second; a hung one is killed after this.
constexpr int kRunDeadlineSeconds = 120;
constexpr std::chrono::milliseconds kPoll{10};
constexpr char kMaxSize[] = "1100000";

struct Finished {
  int status = -1;  // exit status, or 128 + signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

// One quorvel started without waiting, its output going to files beside its directory.
class StartedRun {
 public:
  StartedRun(const std::vector<std::string>& args, const std::string& cwd,
             const std::string& out_prefix,
             const std::map<std::string, std::string>& extra_env = {})
      : out_(out_prefix + ".out"), err_(out_prefix + ".err") {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (name != "COMSPEC" && name != "PATH" && name != "TZ" && extra_env.count(name) == 0) {
        env.push_back(entry);
      }
    }
    env.push_back("PATH=" + test::BinDir());
    env.emplace_back("TZ=UTC");
    for (const auto& [name, value] : extra_env) {
      env.push_back(std::string(name).append("=").append(value));
    }
    std::vector<std::string> argv = {test::BinDir() + "/quorvel"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp;
    argp.reserve(argv.size() + 1);
    for (std::string& s : argv) {
      argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    std::vector<char*> envp;
    envp.reserve(env.size() + 1);
    for (std::string& s : env) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    int spawned = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start quorvel: " << std::strerror(spawned);
      pid_ = -1;
    }
  }
  ~StartedRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  StartedRun(const StartedRun&) = delete;
  StartedRun& operator=(const StartedRun&) = delete;

  // Whether it has ended, without waiting.
  bool Ended() {
    int status = 0;
    if (pid_ <= 0) {
      return true;
    }
    pid_t got = waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      finished_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return pid_ <= 0;
  }

  // Waits for the end, killing the run at the deadline.
  Finished Wait() {
    for (int64_t waited_ms = 0; !Ended(); waited_ms += kPoll.count()) {
      if (waited_ms >= int64_t{kRunDeadlineSeconds} * 1000) {
        kill(pid_, SIGKILL);
        finished_.timed_out = true;
      }
      std::this_thread::sleep_for(kPoll);
    }
    finished_.out = TempDir::ReadFile(out_);
    finished_.err = TempDir::ReadFile(err_);
    return finished_;
  }

 private:
  pid_t pid_ = -1;
  std::string out_;
  std::string err_;
  Finished finished_;
};

// Stored entries of `size` bytes each, under names that tell the archive apart.
std::string BigArchive(const std::string& prefix, int count, uint32_t size) {
  test::ZipBuilder builder;
  for (int i = 0; i < count; ++i) {
    builder.Add(prefix + "/PART" + std::to_string(i) + ".BIN", size + static_cast<uint32_t>(i));
  }
  return builder.Bytes();
}

std::vector<ReadEntry> EntriesOf(const std::string& path) {
  std::string why;
  std::optional<test::ReadArchive> read = test::ReadBack(path, why);
  EXPECT_TRUE(read) << path << ": " << why;
  return read ? read->entries : std::vector<ReadEntry>();
}

// The chunks of stem that exist in dir.
std::vector<std::string> Chunks(const std::string& dir, const std::string& stem) {
  std::vector<std::string> chunks;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string path = std::string(dir).append("/").append(stem) + letter + ".ZIP";
    if (fs::exists(path)) {
      chunks.push_back(path);
    }
  }
  return chunks;
}

// The entry names of each chunk, chunk A's first.
using Plan = std::vector<std::vector<std::string>>;

// Chunks of `per_chunk` of BigArchive's entries each, largest first.
Plan PlanOf(const std::string& prefix, int count, int per_chunk) {
  Plan plan;
  for (int last = count - 1; last >= 0; last -= per_chunk) {
    std::vector<std::string>& chunk = plan.emplace_back();
    for (int i = std::max(0, last - per_chunk + 1); i <= last; ++i) {
      chunk.push_back(prefix + "/PART" + std::to_string(i) + ".BIN");
    }
  }
  return plan;
}

// Either the archive is there byte for byte and its chunks hold none of its entries twice
// or anything else, or it is gone and exactly its planned chunks hold exactly its entries.
void ExpectNothingLost(const std::string& dir, const std::string& stem, const std::string& bytes,
                       const std::vector<ReadEntry>& entries, const Plan& plan) {
  SCOPED_TRACE(stem);
  std::vector<ReadEntry> held;
  std::vector<std::vector<std::string>> names;
  for (const std::string& chunk : Chunks(dir, stem)) {
    std::vector<ReadEntry> in_chunk = EntriesOf(chunk);
    EXPECT_FALSE(in_chunk.empty()) << chunk;
    names.push_back(test::NamesOf(in_chunk));
    held.insert(held.end(), in_chunk.begin(), in_chunk.end());
  }
  held = Sorted(held);
  const std::string archive = dir + "/" + stem + ".ZIP";
  if (fs::exists(archive)) {
    EXPECT_TRUE(TempDir::ReadFile(archive) == bytes) << "the archive changed";
    EXPECT_TRUE(std::includes(entries.begin(), entries.end(), held.begin(), held.end()))
        << "a chunk holds what the archive does not";
  } else {
    EXPECT_TRUE(held == entries) << "the archive is gone, and its chunks do not hold exactly "
                                 << held.size() << " of its " << entries.size() << " entries";
    EXPECT_EQ(plan, names);
  }
}

void ExpectNoWorkFiles(const std::string& dir) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
    EXPECT_TRUE(name != "QVLIST.$$$" && name != "QVTEMP.ZIP" && name != "NULL" &&
                !name.starts_with("QVTEMP.ZIP."))
        << entry.path() << " stayed";
  }
}

// What a run may say when it did not split: the whole output.
bool StoppedFor(const Finished& run, const std::vector<std::string>& reasons) {
  return std::find(reasons.begin(), reasons.end(), run.out) != reasons.end();
}

// The run said exactly what a split says, or exactly one of the reasons to stop.
void ExpectSaysWhy(const Finished& run, const std::string& split,
                   const std::vector<std::string>& reasons) {
  EXPECT_FALSE(run.timed_out);
  EXPECT_EQ(run.out == split ? 0 : 3, run.status);  // a split, or a refusal before writing
  EXPECT_EQ("", run.err);
  EXPECT_TRUE(run.out == split || StoppedFor(run, reasons))
      << "neither a split nor a reason to stop:\n"
      << run.out;
}

TEST(ConcurrentRunsTest, TwoArchivesInOneDirectory) {
  TempDir dir;
  // 3 MiB each, three chunks each.
  const std::string one = BigArchive("ONE", 12, 256 * 1024);
  const std::string two = BigArchive("TWO", 12, 256 * 1024);
  dir.Write("ONE.ZIP", one);
  dir.Write("TWO.ZIP", two);
  const std::vector<ReadEntry> one_entries = Sorted(EntriesOf(dir / "ONE.ZIP"));
  const std::vector<ReadEntry> two_entries = Sorted(EntriesOf(dir / "TWO.ZIP"));
  const std::vector<std::string> reasons = {
      "Another run is working in this directory. Aborting.\r\n"};
  const std::string one_split = test::SplitOutput("ONE", 1100000, 12, 3);
  const std::string two_split = test::SplitOutput("TWO", 1100000, 12, 3);
  int overlaps = 0;
  for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string here = dir / ("round" + std::to_string(round));
    fs::create_directory(here);
    fs::copy_file(dir / "ONE.ZIP", here + "/ONE.ZIP");
    fs::copy_file(dir / "TWO.ZIP", here + "/TWO.ZIP");
    Finished first;
    Finished second;
    {
      StartedRun run_one({"one", kMaxSize}, here, here + ".one");
      StartedRun run_two({"two", kMaxSize}, here, here + ".two");
      first = run_one.Wait();
      second = run_two.Wait();
    }
    SCOPED_TRACE("ONE: " + first.out + "\nTWO: " + second.out);
    ExpectSaysWhy(first, one_split, reasons);
    ExpectSaysWhy(second, two_split, reasons);
    EXPECT_TRUE(first.out == one_split || second.out == two_split)
        << "the directory's lock stopped both";
    overlaps += StoppedFor(first, reasons) || StoppedFor(second, reasons) ? 1 : 0;
    ExpectNothingLost(here, "ONE", one, one_entries, PlanOf("ONE", 12, 4));
    ExpectNothingLost(here, "TWO", two, two_entries, PlanOf("TWO", 12, 4));
    ExpectNoWorkFiles(here);
    if (!HasFailure()) {
      fs::remove_all(here);
    }
  }
  RecordProperty("overlapping_rounds", overlaps);
}

TEST(ConcurrentRunsTest, OneArchiveFromTwoDirectories) {
  TempDir dir;
  // 4 MiB, four chunks beside it.
  const std::string nums = BigArchive("NUMS", 16, 256 * 1024);
  dir.Write("NUMS.ZIP", nums);
  const std::vector<ReadEntry> entries = Sorted(EntriesOf(dir / "NUMS.ZIP"));
  // The loser finds the archive locked, or already split and deleted; or the archive goes
  // between its lookup and its opening, which the failure report says.
  const std::vector<std::string> reasons = {
      "Another run is splitting ../SHARED/NUMS.ZIP. Aborting.\r\n",
      "File not found. Aborting.\r\n",
      test::Report("Path/File access error"),
  };
  const std::string split = test::SplitOutput("../SHARED/NUMS", 1100000, 16, 4);
  int overlaps = 0;
  for (int round = 1; round <= kRounds && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string here = dir / ("round" + std::to_string(round));
    for (const char* sub : {"/shared", "/w1", "/w2"}) {
      fs::create_directories(here + sub);
    }
    fs::copy_file(dir / "NUMS.ZIP", here + "/shared/NUMS.ZIP");
    Finished first;
    Finished second;
    {
      StartedRun run_one({"../shared/nums", kMaxSize}, here + "/w1", here + "/one");
      StartedRun run_two({"../shared/nums", kMaxSize}, here + "/w2", here + "/two");
      first = run_one.Wait();
      second = run_two.Wait();
    }
    SCOPED_TRACE("w1: " + first.out + "\nw2: " + second.out);
    for (Finished* run : {&first, &second}) {
      run->out = test::MaskLocation(run->out);
    }
    ExpectSaysWhy(first, split, reasons);
    ExpectSaysWhy(second, split, reasons);
    EXPECT_TRUE(first.out == split || second.out == split) << "the archive's lock stopped both";
    overlaps += first.out == reasons[0] || second.out == reasons[0] ? 1 : 0;
    ExpectNothingLost(here + "/shared", "NUMS", nums, entries, PlanOf("NUMS", 16, 4));
    for (const char* sub : {"/shared", "/w1", "/w2"}) {
      ExpectNoWorkFiles(here + sub);
    }
    EXPECT_TRUE(Chunks(here + "/w1", "NUMS").empty() && Chunks(here + "/w2", "NUMS").empty())
        << "chunks go beside the archive";
    if (!HasFailure()) {
      fs::remove_all(here);
    }
  }
  RecordProperty("overlapping_rounds", overlaps);
}

// Three unrelated archives, each under a chunk name of the one before (X.ZIP, XA.ZIP,
// XAA.ZIP), split at once from three directories: a run either splits its archive or refuses
// before it writes, naming the file in its way; no entry of any of them is ever lost.
TEST(ConcurrentRunsTest, ArchivesUnderEachOthersChunkNames) {
  TempDir dir;
  const std::vector<std::string> stems = {"X", "XA", "XAA"};
  std::vector<std::string> bytes;
  std::vector<ReadEntry> originals;  // every entry of the three
  for (const std::string& stem : stems) {
    bytes.push_back(BigArchive(stem, 4, 3000));  // two chunks at 8000
    dir.Write(stem + ".ZIP", bytes.back());
    std::vector<ReadEntry> entries = EntriesOf(dir / (stem + ".ZIP"));
    originals.insert(originals.end(), entries.begin(), entries.end());
  }
  originals = Sorted(originals);
  // What a run that does not split may say: the file in its way (the archive of the run after
  // it, or that run's lock on it), or its own archive locked or gone.
  const std::regex refused(
      "([\\s\\S]*\\r\\n)?(\\.\\./SHARED/XA*[AB]\\.ZIP (is not a chunk of \\.\\./SHARED/XA*\\.ZIP: "
      "[^;]*;|cannot be read [^,]*, so it is not known to be a chunk of \\.\\./SHARED/XA*\\.ZIP:) "
      "move it away or rename it, then run again|\\.\\./SHARED/XA*\\.ZIP cannot be "
      "split here: XA*[AB]\\.ZIP is an archive another run is splitting, and is left alone|"
      "Another run is splitting \\.\\./SHARED/XA*\\.ZIP|File not found)\\. Aborting\\.\\r\\n");
  int splits = 0;
  for (int round = 1; round <= 30 && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string here = dir / ("round" + std::to_string(round));
    for (const char* sub : {"/shared", "/w0", "/w1", "/w2"}) {
      fs::create_directories(here + sub);
    }
    for (const std::string& stem : stems) {
      fs::copy_file(dir / (stem + ".ZIP"), fs::path(here) / "shared" / (stem + ".ZIP"));
    }
    std::vector<Finished> finished(stems.size());
    {
      std::vector<std::unique_ptr<StartedRun>> runs;
      for (size_t i = 0; i < stems.size(); ++i) {
        const std::string w = "/w" + std::to_string(i);
        runs.push_back(std::make_unique<StartedRun>(
            std::vector<std::string>{"../shared/" + stems[i], "8000"}, here + w, here + w));
      }
      for (size_t i = 0; i < runs.size(); ++i) {
        finished[i] = runs[i]->Wait();
      }
    }
    for (size_t i = 0; i < stems.size(); ++i) {
      SCOPED_TRACE(stems[i] + ": " + finished[i].out);
      const std::string split = test::SplitOutput("../SHARED/" + stems[i], 8000, 4, 2);
      const std::string out = test::MaskLocation(finished[i].out);
      EXPECT_FALSE(finished[i].timed_out);
      EXPECT_EQ("", finished[i].err);
      if (out == split) {
        EXPECT_EQ(0, finished[i].status);
        ++splits;
      } else {
        EXPECT_TRUE(std::regex_match(out, refused)) << "neither a split nor a reason to stop";
        EXPECT_EQ(3, finished[i].status);
      }
    }
    // Every entry of the three is still in some archive there, byte for byte.
    std::vector<ReadEntry> held;
    for (const fs::directory_entry& entry : fs::directory_iterator(here + "/shared")) {
      std::vector<ReadEntry> in_file = EntriesOf(entry.path());
      held.insert(held.end(), in_file.begin(), in_file.end());
    }
    held = Sorted(held);
    EXPECT_TRUE(std::includes(held.begin(), held.end(), originals.begin(), originals.end()))
        << "an entry is lost";
    for (const char* sub : {"/shared", "/w0", "/w1", "/w2"}) {
      ExpectNoWorkFiles(here + sub);
    }
    if (!HasFailure()) {
      fs::remove_all(here);
    }
  }
  RecordProperty("splits", splits);
}

// The overlap the rounds above reach only by chance, made certain: the second run opens the
// archive, the first splits it and deletes it, and only then does the second take its lock.
TEST(ConcurrentRunsTest, RunThatLocksTheArchiveOnlyAfterAnotherSplitIt) {
  TempDir dir;
  for (const char* sub : {"shared", "w1", "w2", "hold"}) {
    fs::create_directories(dir / sub);
  }
  const std::string nums = BigArchive("NUMS", 5, 2000);
  dir.Write("shared/NUMS.ZIP", nums);
  const std::vector<ReadEntry> entries = Sorted(EntriesOf(dir / "shared/NUMS.ZIP"));
  std::string asan_options =
      std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") : "";
  // A sanitizer's runtime then does not insist on being loaded first.
  asan_options += std::string(asan_options.empty() ? "" : ":") + "verify_asan_link_order=0";
  StartedRun held({"../shared/nums", "4000"}, dir / "w2", dir / "held",
                  {{"LD_PRELOAD", QV_HOLD_FLOCK_LIBRARY},
                   {"QV_HOLD_FLOCK", dir / "hold"},
                   {"ASAN_OPTIONS", asan_options}});
  for (int64_t waited_ms = 0; !dir.Exists("hold/reached"); waited_ms += kPoll.count()) {
    ASSERT_FALSE(held.Ended()) << "the held run ended before its lock:\n" << held.Wait().out;
    ASSERT_LT(waited_ms, int64_t{kRunDeadlineSeconds} * 1000)
        << "the held run never reached its lock";
    std::this_thread::sleep_for(kPoll);
  }
  test::ProgramResult first = test::RunQuorvel({"../shared/nums", "4000"}, dir / "w1");
  const std::string split = test::SplitOutput("../SHARED/NUMS", 4000, 5, 5);
  ASSERT_EQ(split, first.out);
  ASSERT_FALSE(dir.Exists("shared/NUMS.ZIP"));
  dir.Write("hold/go", "");
  Finished second = held.Wait();
  SCOPED_TRACE("w1: " + first.out + "\nw2: " + second.out);

  // It finds the archive it opened split and gone once it holds the lock, and leaves the
  // other run's chunks alone (it once deleted the first and lost its entries).
  ExpectSaysWhy(second, split, {"Another run is splitting ../SHARED/NUMS.ZIP. Aborting.\r\n"});
  EXPECT_NE(split, second.out) << "it split an archive that was gone";
  ExpectNothingLost(dir / "shared", "NUMS", nums, entries, PlanOf("NUMS", 5, 1));
  ExpectNoWorkFiles(dir / "w2");
  ExpectNoWorkFiles(dir / "shared");
}

}  // namespace
}  // namespace qv
