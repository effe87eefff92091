/*
 * Runs command lines through RunCommand with COMSPEC pointing at a script or at a file that cannot
 * start. The script records its arguments in a file, which the tests compare byte for byte;
 * failures are compared by message.
 */
#include "host/processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "scoped_env.h"
#include "temp_dir.h"

namespace qv {
namespace {

using std::string_literals::operator""s;

using test::ScopedEnv;

std::string FailureOf(std::string_view line) {
  try {
    RunCommand(line);
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  return "";
}

// An interpreter that writes each argument it gets, NUL-terminated, to ARGS beside itself.
class RecordingInterpreterTest : public testing::Test {
 protected:
  RecordingInterpreterTest() : comspec_("COMSPEC", (dir_ / "rec").c_str()) {
    // The unnamed stream closes at the end of this statement, so the script is complete before it
    // runs. printf repeats its format for each argument, and ">" empties ARGS on each run.
    std::ofstream(dir_ / "rec") << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << dir_.path()
                                << "/ARGS'\n";
    chmod((dir_ / "rec").c_str(), 0755);
  }
  std::string Received() const { return dir_.Read("ARGS"); }

  // Declared before comspec_, whose constructor needs the directory's path.
  test::TempDir dir_;
  ScopedEnv comspec_;
};

TEST_F(RecordingInterpreterTest, GetsTheSwitchAndTheLineAsTwoArguments) {
  RunCommand("copy A.ZIP QVTEMP.ZIP > null");
  // The s suffix keeps the NULs inside the literal, where a plain C string would end after "/C".
  EXPECT_EQ("/C\0copy A.ZIP QVTEMP.ZIP > null\0"s, Received());
  RunCommand("pkzip  $HOME;`x` *.*");
  EXPECT_EQ("/C\0pkzip  $HOME;`x` *.*\0"s, Received());
}

TEST_F(RecordingInterpreterTest, TakesLinesOfAnyLengthAsOneArgument) {
  // An archive path of eight nested folders and blanks: far past the 124 characters of old.
  std::string line = "copy \"/" + std::string(4000, 'x') + "/MY DOCS/A.ZIP\" QVTEMP.ZIP > null";
  RunCommand(line);
  EXPECT_EQ("/C\0"s + line + '\0', Received());
}

TEST(RunCommandTest, InterpreterThatCannotStart) {
  test::TempDir dir;
  ScopedEnv missing("COMSPEC", (dir / "none").c_str());
  EXPECT_EQ("Illegal function call", FailureOf("del X"));
  std::ofstream(dir / "plain") << "not a program\n";
  ScopedEnv not_executable("COMSPEC", (dir / "plain").c_str());
  EXPECT_EQ("Illegal function call", FailureOf("del X"));
}

}  // namespace
}  // namespace qv
