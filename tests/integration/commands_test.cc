// RunCommand with the project's own interpreter, as the program runs it without COMSPEC:
// the platform's command runner and the interpreter built beside this test, together.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "base/failure.h"
#include "host/processes.h"
#include "scoped_env.h"
#include "temp_dir.h"

namespace qv {
namespace {

using test::ScopedEnv;

std::string FailureOf(std::string_view line) {
  try {
    RunCommand(line);
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  return "";
}

// Without COMSPEC the project's interpreter, built beside this test, carries out the line.
TEST(RunCommandTest, OwnInterpreterRunsTheLine) {
  test::TempDir dir;
  ScopedEnv no_comspec("COMSPEC", nullptr);
  dir.Write("s", "archive bytes");
  std::string line = "copy " + (dir / "S") + " " + (dir / "T") + " > " + (dir / "NULL");
  if (line.size() > 124) {
    GTEST_SKIP() << "TMPDIR too long for a command line";
  }
  RunCommand(line);
  EXPECT_EQ("archive bytes", dir.Read("T"));
  EXPECT_EQ("        1 file(s) copied\r\n", dir.Read("NULL"));

  // A program that is not there is the command's own trouble: the run goes on.
  ScopedEnv path("PATH", "/nonexistent");
  EXPECT_EQ("", FailureOf("nosuchprogram -d X > " + (dir / "OUT")));
  EXPECT_EQ("Program not found: nosuchprogram\r\n", dir.Read("OUT"));
}

}  // namespace
}  // namespace qv
