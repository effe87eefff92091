// quorvel on terminals that ask for less than the full screen: one whose TERM has no cursor
// addressing gets the redirected text, and NO_COLOR keeps the screen's layout without colours.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "pty_run.h"
#include "run_output.h"
#include "run_program.h"
#include "screen.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::kMagenta;
using test::kYellow;
using test::NumberedRows;
using test::PtyOptions;
using test::PtyRun;
using test::Quorvel;
using test::Screen;
using test::TempDir;
using test::ZipBuilder;

const std::string kNumsArchive =
    ZipBuilder{}.Add("ONE.TXT", 2400).Add("TWO.TXT", 1800).Add("THREE.TXT", 1200).Bytes();

// The lines of a text with CR LF line ends; the text after the last line end is dropped.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  for (size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n")) {
    std::string line(text.substr(0, end));
    lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
    text.remove_prefix(end + 2);
  }
  return lines;
}

// No cell on the screen has a colour or blinks: all are in the terminal's defaults.
void ExpectNoColourAnywhere(Screen& screen) {
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column) {
      test::ShownCell cell = screen.Cell(row, column);
      if (cell.foreground != test::kDefaultColour || cell.background != test::kDefaultColour ||
          cell.blink) {
        ADD_FAILURE() << "cell " << row << ";" << column << " has colours or blinks:\n"
                      << screen.Text();
        return;
      }
    }
  }
}

// The terminal's modes as they were at the start.
void ExpectModesGivenBack(PtyRun& run) {
  struct termios now = run.Modes();
  const struct termios& start = run.StartModes();
  EXPECT_EQ(start.c_iflag, now.c_iflag);
  EXPECT_EQ(start.c_lflag, now.c_lflag);
  EXPECT_EQ(start.c_cc[VMIN], now.c_cc[VMIN]);
  EXPECT_EQ(start.c_cc[VTIME], now.c_cc[VTIME]);
}

struct PlainCase {
  const char* name;
  std::optional<std::string> term;  // nullopt: TERM unset
};
void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

const PlainCase kPlainCases[] = {
    {"TermUnset", std::nullopt},
    {"TermEmpty", ""},
    {"TermDumb", "dumb"},
};

class PlainTerminalTest : public testing::TestWithParam<PlainCase> {};

// The terminal gets exactly the lines redirected output holds, progress copies included, each
// at the cursor where the last one left it: no cursor move, no colour, no scroll region (the
// terminal's own scrolling moves every row), and no question asked.
TEST_P(PlainTerminalTest, GetsTheRedirectedText) {
  const PlainCase& c = GetParam();
  TempDir redirected_dir;
  redirected_dir.Write("NUMS.ZIP", kNumsArchive);
  test::ProgramResult redirected = test::RunQuorvel({"nums", "4000"}, redirected_dir.path());
  ASSERT_EQ(0, redirected.status);
  ASSERT_EQ(test::SplitOutput("NUMS", 4000, 3, 3), redirected.out);
  std::vector<std::string> lines = Lines(redirected.out);

  TempDir dir;
  dir.Write("NUMS.ZIP", kNumsArchive);
  PtyOptions options = Quorvel(dir.path(), {"nums", "4000"});
  options.env["TERM"] = c.term;
  options.screen_before = NumberedRows(25, 25);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit(30000)) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_EQ(0, run.status());
  EXPECT_TRUE(dir.Exists("NUMSC.ZIP"));
  EXPECT_EQ(0, run.Replies()) << "asked the terminal";

  // The first line went over ROW25, and every line end scrolled the whole screen.
  const int first = 25 - static_cast<int>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i], screen.Row(first + static_cast<int>(i))) << screen.Text();
  }
  EXPECT_EQ("ROW24", screen.Row(first - 1)) << screen.Text();
  EXPECT_EQ("", screen.Row(25));
  EXPECT_EQ(25, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
  ExpectNoColourAnywhere(screen);
  ExpectModesGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTerminalTest, testing::ValuesIn(kPlainCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct PlainKeyCase {
  const char* name;
  const char* key;
  bool goes_on;
};
void PrintTo(const PlainKeyCase& c, std::ostream* out) { *out << c.name; }

constexpr PlainKeyCase kPlainKeyCases[] = {
    {"YGoesOn", "y", true},
    {"NDeclines", "n", false},
};

class PlainTerminalKeyTest : public testing::TestWithParam<PlainKeyCase> {};

// On a dumb terminal the warning still takes one key from the keyboard, without Enter and
// without echoing it, and decides on it.
TEST_P(PlainTerminalKeyTest, WarningTakesOneKeyUnechoed) {
  const PlainKeyCase& c = GetParam();
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  TempDir dir;
  PtyOptions options = test::QuorvelOnSmallDisk(dir.path());
  options.env["TERM"] = "dumb";
  PtyRun run(options);
  Screen& screen = run.screen();
  const std::string prompt = "Press \"Y\" to override and continue...";
  ASSERT_TRUE(run.WaitForText(prompt)) << screen.Text();
  ASSERT_TRUE(run.WaitUntil([&] { return run.Sleeping(); }, 3000));
  int row = screen.FindRow(prompt);
  run.Type(c.key);
  ASSERT_TRUE(run.WaitForExit()) << "the key alone did not decide:\n" << screen.Text();
  EXPECT_EQ(c.goes_on ? 4 : 5, run.status());  // too small after Y, else declined
  EXPECT_EQ("WARNING Estimated free disk space required for this sizing is " +
                std::to_string(test::SmallDiskArchive().size()),
            screen.Row(row - 2))
      << screen.Text();
  EXPECT_EQ("and you have only " + std::to_string(test::SmallDiskFreeSpace(dir / "disk")) +
                " bytes free on this drive.",
            screen.Row(row - 1));
  EXPECT_EQ(prompt, screen.Row(row)) << screen.Text();
  if (c.goes_on) {
    EXPECT_EQ("BIG.ZIP is only " + std::to_string(test::SmallDiskArchive().size()) +
                  " bytes! It already falls under your",
              screen.Row(row + 1))
        << screen.Text();
    EXPECT_EQ("requested MaxSize of 400000. Aborting.", screen.Row(row + 2));
  } else {
    EXPECT_EQ("", screen.Row(row + 1)) << screen.Text();
  }
  EXPECT_EQ(0, run.Replies()) << "asked the terminal";
  ExpectNoColourAnywhere(screen);
  ExpectModesGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, PlainTerminalKeyTest, testing::ValuesIn(kPlainKeyCases),
                         [](const auto& row) { return std::string(row.param.name); });

struct NoColourCase {
  const char* name;
  const char* no_color;
  bool coloured;
};
void PrintTo(const NoColourCase& c, std::ostream* out) { *out << c.name; }

constexpr NoColourCase kNoColourCases[] = {
    {"SetNoColour", "1", false},
    {"EmptyKeepsColours", "", true},
};

class NoColourTest : public testing::TestWithParam<NoColourCase> {};

// The oversize message on a screen with old content, started on its last row: with NO_COLOR
// set the layout is the screen's (the output area scrolls above the last row, the progress
// line is redrawn in place) and every cell keeps the terminal's default colours, LARGER
// without blink. Set but empty, it asks for nothing.
TEST_P(NoColourTest, KeepsTheLayoutWithoutColours) {
  const NoColourCase& c = GetParam();
  TempDir dir;
  ZipBuilder zip;
  for (int i = 1; i <= 5; ++i) {
    zip.Add("F" + std::to_string(i) + ".TXT", 300);
  }
  dir.Write("BIG.ZIP", zip.Add("HUGE.TXT", 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "1000"});
  options.env["NO_COLOR"] = c.no_color;
  options.screen_before = NumberedRows(25, 25);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_EQ(3, run.status());  // an entry larger than asked

  // The old rows scrolled up by the run's ten, ROW25 in its place.
  std::string shown;
  for (int row = 11; row <= 24; ++row) {
    shown += "ROW" + std::to_string(row) + "\n";
  }
  shown +=
      "Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives\n"
      "Copyright (C) 2026 the Quorvel developers. Free to use, copy and share.\n"
      "Maximum size wanted per ZIP: 1000\n"
      "Processing internal files: 6\n"
      "Inside of BIG.ZIP there exists a file named HUGE.TXT.\n"
      "In its compressed state (including variable control information), HUGE.TXT\n"
      "is LARGER than your requested 1000 byte maxsize. It is 3000 in its raw\n"
      "compressed state (plus a variable number of control bytes). Aborting.\n"
      "The smallest size that splits BIG.ZIP is 3776.\n"
      "\n"
      "ROW25\n";
  ASSERT_EQ(shown, screen.Text());
  const int title = 15;
  const int larger = 21;

  test::ShownCell name = screen.Cell(title, 1);
  test::ShownCell word = screen.Cell(larger, 4);
  EXPECT_EQ(U'L', word.glyph);
  if (c.coloured) {
    EXPECT_EQ(kYellow, name.foreground);
    EXPECT_EQ(kMagenta, word.foreground);
    EXPECT_TRUE(word.blink);
  } else {
    ExpectNoColourAnywhere(screen);
  }
  ExpectModesGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, NoColourTest, testing::ValuesIn(kNoColourCases),
                         [](const auto& row) { return std::string(row.param.name); });

// doc/screen.txt with NO_COLOR set: the same screen, cell for cell, in default colours.
TEST(NoColourTest, DemoSplitLooksAsDocumented) {
  const std::string source = QV_SOURCE_DIR;
  TempDir dir;
  dir.Write("NUMBERS.ZIP", TempDir::ReadFile(source + "/sample/NUMBERS.ZIP"));
  PtyOptions options = Quorvel(dir.path(), {"NUMBERS.ZIP", "12000"});
  options.env["NO_COLOR"] = "1";
  options.screen_before = "$ quorvel NUMBERS.ZIP 12000\r\n";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit(30000)) << run.screen().Text();
  EXPECT_TRUE(dir.Exists("NUMBERSC.ZIP"));
  EXPECT_EQ(TempDir::ReadFile(source + "/doc/screen.txt"), run.screen().Text());
  ExpectNoColourAnywhere(run.screen());
}

}  // namespace
}  // namespace qv
