/*
 * Checks how a Result carries an error through the QV_TRY macros. Parsed fails on demand with a
 * chosen kind, Doubled chains two such calls and records how far it came, and the table compares
 * that progress with the error that comes out.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

Result<int> Parsed(int value, ErrorKind kind) {
  if (value < 0) {
    return Error{"no number", kind};
  }
  return value;
}

// Each step passes a failure on untouched, and the steps after it do not run.
Result<std::string> Doubled(int value, ErrorKind kind, int& reached) {
  QV_TRY(number, Parsed(value, kind));
  reached = 1;
  // The second step fails for values from 0 to 9, with a kind of its own: 3 gives -7 and
  // kTooManyFiles, whatever kind was passed in.
  QV_TRY_DONE(Parsed(*number - 10, ErrorKind::kTooManyFiles));
  reached = 2;
  // Reached only from 10 upwards; 12 passes both steps and gives "24".
  return std::to_string(*number * 2);
}

TEST(ResultTest, HelpersPassTheErrorOnWithItsKind) {
  struct Case {
    const char* name;
    int value;
    ErrorKind kind;
    std::string message;
    ErrorKind want_kind;
    int reached;
  };
  const Case cases[] = {
      {"Succeeds", 12, ErrorKind::kOther, "", ErrorKind::kOther, 2},
      {"FirstFailsDiskFull", -1, ErrorKind::kDiskFull, "no number", ErrorKind::kDiskFull, 0},
      {"FirstFailsOther", -1, ErrorKind::kOther, "no number", ErrorKind::kOther, 0},
      {"SecondFails", 3, ErrorKind::kDiskFull, "no number", ErrorKind::kTooManyFiles, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reached = 0;
    Result<std::string> got = Doubled(c.value, c.kind, reached);
    EXPECT_EQ(c.reached, reached);
    EXPECT_EQ(c.reached == 2, got.ok());
    EXPECT_EQ(c.message, got.error());
    EXPECT_EQ(c.want_kind, got.kind());
    if (got) {
      EXPECT_EQ("24", *got);
    }
  }
}

TEST(ResultTest, DiskFullIsTheKindWithTheProgramsWords) {
  Result<int> full = DiskFull();
  EXPECT_EQ(ErrorKind::kDiskFull, full.kind());
  EXPECT_EQ("Disk full", full.error());
  // A message alone is of no kind a caller acts on, whatever it says.
  Result<int> said = Error{"Disk full"};
  EXPECT_EQ(ErrorKind::kOther, said.kind());
}

}  // namespace
}  // namespace qv
