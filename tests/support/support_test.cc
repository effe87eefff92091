// The test support's own promises, where breaking one would let other tests pass wrongly or
// disturb the tests that run after them in the same process.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "run_program.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::ProgramOptions;
using test::ProgramResult;
using test::RunProgram;
using test::TempDir;

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

std::string PathNow() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "(unset)";
}

void WriteScript(const TempDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body + "\n");
  ASSERT_EQ(0, chmod((dir / name).c_str(), 0755));
}

// A bare name is looked up on the PATH the program gets, and the test's own PATH stays.
TEST(RunProgramTest, FindsABareNameOnTheProgramsPath) {
  TempDir dir;
  WriteScript(dir, "only-here", "echo found");
  const std::string path_before = PathNow();
  const int descriptors = OpenDescriptors();
  ProgramOptions options;
  options.env["PATH"] = dir.path();
  ProgramResult found = RunProgram({"only-here"}, options);
  EXPECT_EQ(0, found.status) << found.err;
  EXPECT_EQ("found\n", found.out);
  EXPECT_EQ("", found.err);

  ProgramResult missing = RunProgram({"only-here"});
  EXPECT_EQ(-1, missing.status);
  EXPECT_EQ("spawn failed: only-here is not on the PATH it would run with", missing.err);
  EXPECT_EQ(path_before, PathNow());
  EXPECT_EQ(descriptors, OpenDescriptors()) << "a descriptor leaked";
}

// The program starts with no signal ignored or blocked, though the test process ignores
// SIGPIPE, and the runner leaves the test process's own action as it found it.
TEST(RunProgramTest, ProgramStartsWithDefaultSignalActions) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction saved = {};
  ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &saved));
  ProgramResult result =
      RunProgram({"sed", "-n", "s/^Sig\\(Blk\\|Ign\\):\\t//p", "/proc/self/status"});
  struct sigaction after = {};
  sigaction(SIGPIPE, &saved, &after);
  EXPECT_EQ(0, result.status) << result.err;
  // The masks, signal n at bit n - 1. Signals 1 to 31 only: the C library keeps two of its
  // own above them ignored in every child it spawns.
  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  ASSERT_EQ(2, std::sscanf(result.out.c_str(), "%llx %llx", &blocked, &ignored)) << result.out;
  EXPECT_EQ(0ULL, blocked) << result.out;
  EXPECT_EQ(0ULL, ignored & 0x7FFFFFFFULL) << result.out;
  EXPECT_TRUE(after.sa_handler == SIG_IGN) << "the runner changed the test's SIGPIPE action";

  // At its default action in the test process, SIGPIPE stays there.
  struct sigaction before = {};
  sigaction(SIGPIPE, nullptr, &before);
  ASSERT_TRUE(before.sa_handler == SIG_DFL);
  RunProgram({"true"});
  sigaction(SIGPIPE, nullptr, &after);
  EXPECT_TRUE(after.sa_handler == SIG_DFL) << "the runner changed the test's SIGPIPE action";
}

// A program that ends without reading its input: the runner's writes meet a broken pipe,
// which must not end the test process (SIGPIPE is at its default action here) nor stay
// pending for it.
TEST(RunProgramTest, ProgramThatLeavesItsInputUnread) {
  struct sigaction action = {};
  sigaction(SIGPIPE, nullptr, &action);
  ASSERT_TRUE(action.sa_handler == SIG_DFL);
  const int descriptors = OpenDescriptors();
  ProgramOptions options;
  options.input = std::string(4 << 20, 'x');
  ProgramResult result = RunProgram({"true"}, options);
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_FALSE(result.timed_out);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
  EXPECT_EQ(descriptors, OpenDescriptors()) << "a descriptor leaked";
}

// A program that reads all of a large input while it writes as much: neither side may wait
// for the other for ever.
TEST(RunProgramTest, LargeInputAndOutputTogether) {
  ProgramOptions options;
  options.input = std::string(3 << 20, 'y');
  ProgramResult result = RunProgram({"cat"}, options);
  EXPECT_EQ(0, result.status) << result.err;
  EXPECT_TRUE(result.out == options.input);
}

// A write that fails is a failure of the test at the caller's line, naming the path, and it
// stops the caller there.
TEST(TempDirTest, WriteThatFailsFailsTheTest) {
  TempDir dir;
  const std::string path = dir / "missing/FILE.ZIP";
  EXPECT_NONFATAL_FAILURE(
      { EXPECT_THROW(dir.Write("missing/FILE.ZIP", "bytes"), std::runtime_error); },
      "cannot write " + path + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace qv
