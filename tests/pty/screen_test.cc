// Whole runs of quorvel on a pseudo-terminal, read back from a terminal emulator's cells:
// what a user sees, and the terminal as the run hands it back.
#include "screen.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pty_run.h"
#include "run_output.h"
#include "run_program.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::kBlack;
using test::kGrey;
using test::kMagenta;
using test::kWhite;
using test::kYellow;
using test::NumberedRows;
using test::PtyOptions;
using test::PtyRun;
using test::Quorvel;
using test::Screen;
using test::TempDir;
using test::ZipBuilder;

// Palette indexes as the emulator reports them (ANSI order) for the program's DOS colours.

// The cells of `text` starting at (row, column) all have these colours.
void ExpectColours(const Screen& screen, int row, int column, std::string_view text, int foreground,
                   bool blink) {
  for (size_t i = 0; i < text.size(); ++i) {
    test::ShownCell cell = screen.Cell(row, column + static_cast<int>(i));
    SCOPED_TRACE("column " + std::to_string(column + static_cast<int>(i)));
    EXPECT_EQ(static_cast<char32_t>(text[i]), cell.glyph);
    EXPECT_EQ(foreground, cell.foreground);
    EXPECT_EQ(kBlack, cell.background);
    EXPECT_EQ(blink, cell.blink);
    EXPECT_FALSE(cell.bold);
  }
}

// After the program ended or stopped: modes as at the start, the cursor visible, and the next
// program's text at the cursor in default colours, wrapping at the right edge, and scrolling
// the whole screen from the last row.
void ExpectTerminalGivenBack(PtyRun& run) {
  struct termios now = run.Modes();
  const struct termios& start = run.StartModes();
  EXPECT_EQ(start.c_iflag, now.c_iflag);
  EXPECT_EQ(start.c_oflag, now.c_oflag);
  EXPECT_EQ(start.c_cflag, now.c_cflag);
  EXPECT_EQ(start.c_lflag, now.c_lflag);
  EXPECT_EQ(start.c_cc[VMIN], now.c_cc[VMIN]);
  EXPECT_EQ(start.c_cc[VTIME], now.c_cc[VTIME]);
  Screen& screen = run.screen();
  EXPECT_TRUE(screen.CursorVisible());
  int row = screen.CursorRow();
  int column = screen.CursorColumn();
  run.WriteAsOtherProgram("$");
  ASSERT_TRUE(run.WaitUntil([&] { return screen.Cell(row, column).glyph == U'$'; }, 3000))
      << "the next text did not land at the cursor " << row << ";" << column;
  test::ShownCell prompt = screen.Cell(row, column);
  EXPECT_EQ(test::kDefaultColour, prompt.foreground);
  EXPECT_EQ(test::kDefaultColour, prompt.background);
  EXPECT_FALSE(prompt.blink);

  run.WriteAsOtherProgram("\x1b[2;1H" +
                          std::string(static_cast<size_t>(screen.columns() + 3), 'W'));
  EXPECT_TRUE(run.WaitUntil([&] { return screen.Row(3).rfind("WWW", 0) == 0; }, 3000))
      << "a long line did not wrap:\n"
      << screen.Text();
  EXPECT_EQ(std::string(static_cast<size_t>(screen.columns()), 'W'), screen.Row(2))
      << "a long line did not fill its row before it wrapped";
  std::string last = "\x1b[" + std::to_string(screen.rows()) + ";1H\x1b[2KLAST\n";
  run.WriteAsOtherProgram(last);
  EXPECT_TRUE(run.WaitUntil([&] { return screen.Row(screen.rows() - 1) == "LAST"; }, 3000))
      << "a line end on the last row did not scroll the screen:\n"
      << screen.Text();
}

std::string ReadFileBytes(const std::string& path) { return TempDir::ReadFile(path); }

// A command interpreter that carries out only the copy, as a plain copy program would, and
// then is gone: the next line of the first chunk cannot be started, which ends the run with the
// failure prompt.
std::string CopyOnlyInterpreter(const TempDir& dir) {
  dir.Write("copy.sh",
            "#!/bin/sh\ncase \"$2\" in copy*) /bin/cp BIG.ZIP QVTEMP.ZIP; exec /bin/rm -f \"$0\";; "
            "esac\n");
  chmod((dir / "copy.sh").c_str(), 0755);
  return dir / "copy.sh";
}

// Thirty entries, each too small to matter; the interpreter that only copies ends the run at
// the first chunk with the failure prompt.
TEST(ScreenTest, BannerProgressChunkLineAndFailurePrompt) {
  TempDir dir;
  ZipBuilder zip;
  for (int i = 1; i <= 30; ++i) {
    zip.Add("F" + std::to_string(i) + ".TXT", 400);
  }
  dir.Write("BIG.ZIP", zip.Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "5000"});
  options.env["COMSPEC"] = CopyOnlyInterpreter(dir);
  PtyRun run(options);
  Screen& screen = run.screen();
  ASSERT_TRUE(run.WaitForText("Hit any key to return to system")) << screen.Text();

  ASSERT_EQ("Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives", screen.Row(1));
  ExpectColours(screen, 1, 1, "Quorvel 1.21", kYellow, false);
  ExpectColours(screen, 1, 13, " - splits", kGrey, false);
  EXPECT_EQ("Maximum size wanted per ZIP: 5000", screen.Row(3));
  ExpectColours(screen, 3, 1, "Maximum size wanted per ZIP:", kGrey, false);
  ExpectColours(screen, 3, 29, " 5000 ", kYellow, false);
  // Redrawn in place: one row, the last count, on the row below the banner.
  EXPECT_EQ("Processing internal files: 30", screen.Row(4));
  EXPECT_EQ(4, screen.FindRow("Processing"));
  ExpectColours(screen, 4, 1, "Processing internal files:", kGrey, false);
  ExpectColours(screen, 4, 27, " 30 ", kYellow, false);
  EXPECT_EQ("Building Chunk: BIGA.ZIP", screen.Row(5));
  ExpectColours(screen, 5, 1, "Building Chunk: ", kGrey, false);
  ExpectColours(screen, 5, 17, "BIGA.ZIP", kYellow, false);
  EXPECT_EQ("", screen.Row(6));
  EXPECT_EQ("Illegal function call in module QUORV121 at address ####:####",
            test::MaskLocation(screen.Row(7)));
  EXPECT_EQ("", screen.Row(8));
  EXPECT_EQ("Hit any key to return to system", screen.Row(9));
  EXPECT_EQ(9, screen.CursorRow());
  EXPECT_EQ(32, screen.CursorColumn());

  // The prompt may still be pausing before it reads: press again until the run ends.
  ASSERT_TRUE(run.WaitUntil(
      [&] {
        run.Type("x");
        return run.WaitForExit(300);
      },
      10000));
  EXPECT_EQ(1, run.status());  // stopped after its first chunk began
  EXPECT_EQ(10, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
  // Text already on the screen keeps its colours.
  ExpectColours(screen, 5, 17, "BIGA.ZIP", kYellow, false);
  ExpectTerminalGivenBack(run);
}

struct FitCase {
  const char* name;
  int columns;
  size_t name_length;
  // Rows after "In its compressed state (...), " holding the name, and whether it starts on
  // that row (it fits) or on the next.
  bool fits;
  int name_rows;
};
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

constexpr FitCase kFitCases[] = {
    {.name = "FourteenFitsAtColumn67",
     .columns = 80,
     .name_length = 14,
     .fits = true,
     .name_rows = 1},
    {.name = "FifteenMovesToTheNextRow",
     .columns = 80,
     .name_length = 15,
     .fits = false,
     .name_rows = 1},
    {.name = "EightyFillsARowAndTheLineEndAddsNoEmptyRow",
     .columns = 80,
     .name_length = 80,
     .fits = false,
     .name_rows = 1},
    {.name = "HundredWrapsItsEightyFirstToColumnOne",
     .columns = 80,
     .name_length = 100,
     .fits = false,
     .name_rows = 2},
    {.name = "FifteenFitsOnAWiderScreen",
     .columns = 100,
     .name_length = 15,
     .fits = true,
     .name_rows = 1},
};

class LineFitTest : public testing::TestWithParam<FitCase> {};

// The oversize message writes its 66-character text and then the entry's name.
TEST_P(LineFitTest, OversizeMessageBreaksWhereTheNameDoesNotFit) {
  const FitCase& c = GetParam();
  std::string name = std::string(c.name_length - 4, 'N') + ".TXT";
  TempDir dir;
  dir.Write("BIG.ZIP", ZipBuilder{}.Add(name, 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "1000"});
  options.columns = c.columns;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  const std::string lead = "In its compressed state (including variable control information), ";
  int row = screen.FindRow(lead.substr(0, lead.size() - 1));
  ASSERT_NE(0, row) << screen.Text();
  std::string shown;
  if (c.fits) {
    EXPECT_EQ(lead + name, screen.Row(row));
    shown = name;
  } else {
    EXPECT_EQ(lead.substr(0, lead.size() - 1), screen.Row(row));
    for (int i = 1; i <= c.name_rows; ++i) {
      shown += screen.Row(row + i);
    }
    EXPECT_EQ(name, shown);
    EXPECT_EQ(
        name.substr(0, static_cast<size_t>(c.columns) < name.size() ? static_cast<size_t>(c.columns)
                                                                    : name.size()),
        screen.Row(row + 1));
  }
  int next = row + (c.fits ? 1 : 1 + c.name_rows);
  EXPECT_EQ("is LARGER than your requested 1000 byte maxsize. It is 3000 in its raw",
            screen.Row(next))
      << screen.Text();
  EXPECT_EQ("compressed state (plus a variable number of control bytes). Aborting.",
            screen.Row(next + 1));
  ExpectColours(screen, next, 4, "LARGER", kMagenta, true);
  ExpectColours(screen, next, 10, " than", kGrey, false);
}

INSTANTIATE_TEST_SUITE_P(Table, LineFitTest, testing::ValuesIn(kFitCases),
                         [](const auto& row) { return std::string(row.param.name); });

// doc/screen.txt is the screen at the end of the demo's split, 80x25, the command typed on the
// first row. QV_UPDATE_SCREEN_DOC=1 writes it anew from this run.
TEST(ScreenTest, DemoSplitLooksAsDocumented) {
  const std::string source = QV_SOURCE_DIR;
  const std::string document = source + "/doc/screen.txt";
  TempDir dir;
  dir.Write("NUMBERS.ZIP", TempDir::ReadFile(source + "/sample/NUMBERS.ZIP"));
  PtyOptions options = Quorvel(dir.path(), {"NUMBERS.ZIP", "12000"});
  options.screen_before = "$ quorvel NUMBERS.ZIP 12000\r\n";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit(30000)) << run.screen().Text();
  EXPECT_TRUE(dir.Exists("NUMBERSC.ZIP"));
  EXPECT_FALSE(dir.Exists("NUMBERS.ZIP"));
  const std::string shown = run.screen().Text();
  if (std::getenv("QV_UPDATE_SCREEN_DOC") != nullptr) {
    TempDir::WriteFile(document, shown);
  }
  EXPECT_EQ(TempDir::ReadFile(document), shown);
  ExpectColours(run.screen(), run.screen().FindRow("NUMBERSA.ZIP"), 17, "NUMBERSA.ZIP", kYellow,
                false);
}

// An entry name is outside input: its control bytes and bytes above 127 show as code page 437
// glyphs and never act on the terminal (no bell, no cleared screen, no cursor move).
TEST(ScreenTest, ControlBytesInANameShowAsGlyphs) {
  // Fourteen bytes: the name stays on the row after the 66-character text.
  const std::string name("A\x1b[2J\x07\x0b\x0c\t\x08\x82\xff\x7f\x01", 14);
  const std::string glyphs = "A\u2190[2J\u2022\u2642\u2640\u25cb\u25d8\u00e9\u00a0\u2302\u263a";
  TempDir dir;
  dir.Write("BIG.ZIP", ZipBuilder{}.Add(name, 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "1000"});
  options.screen_before = NumberedRows(25, 1) + "\x1b[2;1H";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  int row = screen.FindRow("Inside of BIG.ZIP");
  ASSERT_NE(0, row) << screen.Text();
  EXPECT_EQ("Inside of BIG.ZIP there exists a file named " + glyphs + ".", screen.Row(row));
  EXPECT_EQ("In its compressed state (including variable control information), " + glyphs,
            screen.Row(row + 1));
  ExpectColours(screen, row, 45, "A", kYellow, false);
  EXPECT_EQ(kYellow, screen.Cell(row, 46).foreground);
  EXPECT_EQ("ROW01", screen.Row(1));
  EXPECT_EQ("ROW25", screen.Row(25));
  EXPECT_EQ(0, screen.Bells());
  EXPECT_EQ(3, run.status());  // an entry larger than asked
}

struct StartCase {
  const char* name;
  int start_row;
  int first_row;      // where the usage screen's first line ends up
  const char* above;  // the row above it
};
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

constexpr StartCase kStartCases[] = {
    {.name = "TopRow", .start_row = 1, .first_row = 1, .above = nullptr},
    {.name = "NearTheBottomScrollsTheOutputArea",
     .start_row = 20,
     .first_row = 10,
     .above = "ROW19"},
    {.name = "LastRowScrollsFirst", .start_row = 25, .first_row = 10, .above = "ROW24"},
};

class StartTest : public testing::TestWithParam<StartCase> {};

// The usage screen's 14 lines from a given start row: the output area scrolls, the last row
// never does, and the run hands the terminal back as it found it.
TEST_P(StartTest, UsageScreenScrollsAboveTheLastRow) {
  const StartCase& c = GetParam();
  TempDir dir;
  PtyOptions options = Quorvel(dir.path(), {});
  options.screen_before = NumberedRows(25, c.start_row);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_EQ(0, run.status());
  EXPECT_EQ("Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives",
            screen.Row(c.first_row))
      << screen.Text();
  EXPECT_EQ("          quorvel c:\\data\\fromdad 720000", screen.Row(c.first_row + 12));
  if (c.above != nullptr) {
    EXPECT_EQ(c.above, screen.Row(c.first_row - 1));
  }
  EXPECT_EQ("ROW25", screen.Row(25));
  EXPECT_EQ(c.first_row + 14, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
  ExpectTerminalGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, StartTest, testing::ValuesIn(kStartCases),
                         [](const auto& row) { return std::string(row.param.name); });

// --version is a line for scripts, also on a terminal: the line alone, in the terminal's own
// colours, and the terminal is asked nothing.
TEST(ScreenTest, VersionIsOnePlainLine) {
  TempDir dir;
  PtyOptions options = Quorvel(dir.path(), {"--version"});
  options.screen_before = NumberedRows(25, 5);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_EQ(0, run.status());
  EXPECT_EQ("Quorvel 1.21", screen.Row(5)) << screen.Text();
  EXPECT_EQ("ROW06", screen.Row(6));
  EXPECT_EQ(6, screen.CursorRow());
  EXPECT_EQ(1, screen.CursorColumn());
  EXPECT_EQ(0, run.Replies()) << "the terminal was asked something";
  for (int column = 1; column <= 12; ++column) {
    EXPECT_EQ(test::kDefaultColour, screen.Cell(5, column).foreground) << column;
  }
  ExpectTerminalGivenBack(run);
}

// Output redirected, the keyboard still the terminal: plain text with CR LF in the file, no
// sequence on the screen, and the keyboard's modes handed back.
TEST(ScreenTest, RedirectedOutputWithTheKeyboardOnTheTerminal) {
  TempDir dir;
  PtyOptions options = Quorvel(dir.path(), {});
  options.argv.insert(options.argv.begin(), {"/bin/sh", "-c", "\"$@\" > out.txt", "sh"});
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  EXPECT_EQ(0, run.status());
  EXPECT_EQ(test::Usage(), dir.Read("out.txt"));
  EXPECT_EQ("", run.screen().Row(1));
  ExpectTerminalGivenBack(run);
}

// A terminal that never answers the cursor question: the run takes the cursor to be at the
// start of the last row and goes on.
TEST(ScreenTest, NoAnswerToTheCursorQuestion) {
  TempDir dir;
  PtyOptions options = Quorvel(dir.path(), {});
  options.answer = false;
  options.screen_before = NumberedRows(25, 5);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_EQ(0, run.status());
  EXPECT_EQ("Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives", screen.Row(10))
      << screen.Text();
  EXPECT_EQ("ROW24", screen.Row(9));
  EXPECT_EQ("ROW25", screen.Row(25));
  EXPECT_EQ(24, screen.CursorRow());
}

struct WarningKeyCase {
  const char* name;
  std::string bytes;               // typed as they are, or
  int function_key;                // F1-F12 from the emulator's keyboard, or
  std::optional<Screen::Key> key;  // a named key from it
  bool typed_ahead;
  bool goes_on;
};
void PrintTo(const WarningKeyCase& c, std::ostream* out) { *out << c.name; }

const WarningKeyCase kWarningKeyCases[] = {
    {.name = "LowerY",
     .bytes = "y",
     .function_key = 0,
     .key = std::nullopt,
     .typed_ahead = false,
     .goes_on = true},
    {.name = "UpperY",
     .bytes = "Y",
     .function_key = 0,
     .key = std::nullopt,
     .typed_ahead = false,
     .goes_on = true},
    {.name = "N",
     .bytes = "N",
     .function_key = 0,
     .key = std::nullopt,
     .typed_ahead = false,
     .goes_on = false},
    {.name = "Escape",
     .bytes = "",
     .function_key = 0,
     .key = Screen::Key::kEscape,
     .typed_ahead = false,
     .goes_on = false},
    {.name = "Enter",
     .bytes = "",
     .function_key = 0,
     .key = Screen::Key::kEnter,
     .typed_ahead = false,
     .goes_on = false},
    {.name = "F1",
     .bytes = "",
     .function_key = 1,
     .key = std::nullopt,
     .typed_ahead = false,
     .goes_on = false},
    {.name = "ArrowUp",
     .bytes = "",
     .function_key = 0,
     .key = Screen::Key::kUp,
     .typed_ahead = false,
     .goes_on = false},
    {.name = "YTypedBeforeThePrompt",
     .bytes = "y",
     .function_key = 0,
     .key = std::nullopt,
     .typed_ahead = true,
     .goes_on = true},
};

class SpaceWarningTest : public testing::TestWithParam<WarningKeyCase> {};

// The warning in its colours, then one key: Y in either case goes on on the row below the
// prompt, any other key ends the run there and then.
TEST_P(SpaceWarningTest, OneKeyDecides) {
  const WarningKeyCase& c = GetParam();
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  TempDir dir;
  PtyOptions options = test::QuorvelOnSmallDisk(dir.path());
  if (c.typed_ahead) {
    options.typed_ahead = c.bytes;
  }
  PtyRun run(options);
  Screen& screen = run.screen();
  ASSERT_TRUE(run.WaitForText("Press \"Y\" to override and continue...")) << screen.Text();
  int row = screen.FindRow("WARNING");
  ASSERT_NE(0, row);
  const std::string need = " " + std::to_string(test::SmallDiskArchive().size()) + " ";
  const std::string free_bytes = std::to_string(test::SmallDiskFreeSpace(dir / "disk"));
  // Keys typed ahead are echoed where the cursor stands before the run starts.
  const std::string echoed = c.typed_ahead ? c.bytes : "";
  EXPECT_EQ(echoed + "WARNING Estimated free disk space required for this sizing is" + need,
            screen.Row(row) + " ")
      << screen.Text();
  EXPECT_EQ("and you have only " + free_bytes + " bytes free on this drive.", screen.Row(row + 1));
  EXPECT_EQ("Press \"Y\" to override and continue...", screen.Row(row + 2));
  const int column = 1 + static_cast<int>(echoed.size());
  ExpectColours(screen, row, column, "WARNING", kWhite, true);
  ExpectColours(screen, row, column + 7, " Estimated", kGrey, false);
  ExpectColours(screen, row, column + 61, need, kYellow, false);
  ExpectColours(screen, row + 1, 1, "and you have only", kGrey, false);
  ExpectColours(screen, row + 1, 18, " ", kYellow, false);

  if (!c.typed_ahead) {
    // The wait blocks on input: the program sleeps, sample after sample.
    ASSERT_TRUE(run.WaitUntil([&] { return run.Sleeping(); }, 3000));
    for (int sample = 0; sample < 5; ++sample) {
      usleep(20000);
      EXPECT_TRUE(run.Sleeping()) << "sample " << sample;
    }
    if (!c.bytes.empty()) {
      run.Type(c.bytes);
    } else if (c.function_key != 0) {
      screen.TypeFunctionKey(c.function_key);
    } else {
      screen.Type(*c.key);
    }
  }
  ASSERT_TRUE(run.WaitForExit()) << screen.Text();
  EXPECT_EQ(c.goes_on ? 4 : 5, run.status());  // too small after Y, else declined
  if (c.goes_on) {
    EXPECT_EQ("BIG.ZIP is only " + std::to_string(test::SmallDiskArchive().size()) +
                  " bytes! It already falls under your",
              screen.Row(row + 3))
        << screen.Text();
    EXPECT_EQ("requested MaxSize of 400000. Aborting.", screen.Row(row + 4));
  } else {
    EXPECT_EQ("", screen.Row(row + 3)) << screen.Text();
    EXPECT_EQ(row + 3, screen.CursorRow());
    EXPECT_EQ(1, screen.CursorColumn());
  }
  ExpectTerminalGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, SpaceWarningTest, testing::ValuesIn(kWarningKeyCases),
                         [](const auto& row) { return std::string(row.param.name); });

// In the terminal's background the keyboard is someone else's: the warning's key poll ends as
// at the end of redirected input, and the run ends there as declined.
TEST(ScreenTest, SpaceWarningInTheBackgroundEndsAsDeclined) {
  if (!test::SmallDiskUnavailable().empty()) {
    GTEST_SKIP() << test::SmallDiskUnavailable();
  }
  TempDir dir;
  PtyOptions options = test::QuorvelOnSmallDisk(dir.path());
  options.background = true;
  options.output_file = dir / "out.txt";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit(30000)) << run.screen().Text();
  EXPECT_NE(test::kStoppedInBackground, run.status()) << "stopped for the terminal";
  EXPECT_EQ(5, run.status());  // declined
  EXPECT_EQ(test::SpaceWarning(std::ssize(test::SmallDiskArchive()),
                               std::to_string(test::SmallDiskFreeSpace(dir / "disk"))),
            dir.Read("out.txt"));
  EXPECT_EQ(0, run.Replies()) << "asked the terminal";
  ExpectTerminalGivenBack(run);
}

// A command interpreter that shows it runs and then waits, for interrupting a command.
std::string SlowInterpreter(const TempDir& dir) {
  dir.Write("slow.sh", "#!/bin/sh\necho RUNNING\nexec sleep 30\n");
  chmod((dir / "slow.sh").c_str(), 0755);
  return dir / "slow.sh";
}

struct SignalCase {
  const char* name;
  int signal_number;
  bool typed;  // Ctrl-C on the keyboard rather than a signal sent to the process
  bool in_command;
};
void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

constexpr SignalCase kSignalCases[] = {
    {.name = "CtrlCAtThePrompt", .signal_number = SIGINT, .typed = true, .in_command = false},
    {.name = "TermAtThePrompt", .signal_number = SIGTERM, .typed = false, .in_command = false},
    {.name = "HangUpAtThePrompt", .signal_number = SIGHUP, .typed = false, .in_command = false},
    {.name = "CtrlCWhileACommandRuns", .signal_number = SIGINT, .typed = true, .in_command = true},
};

class SignalTest : public testing::TestWithParam<SignalCase> {};

// A signal ends the run as the signal asks, with the terminal handed back and the archive
// untouched.
TEST_P(SignalTest, EndsTheRunAndHandsTheTerminalBack) {
  const SignalCase& c = GetParam();
  TempDir dir;
  ZipBuilder zip;
  zip.Add("A.TXT", 3000).Add("B.TXT", 3000);
  dir.Write("BIG.ZIP", zip.Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "4000"});
  options.env["COMSPEC"] = c.in_command ? SlowInterpreter(dir) : CopyOnlyInterpreter(dir);
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText(c.in_command ? "RUNNING" : "Hit any key")) << run.screen().Text();
  if (c.typed) {
    run.Type("\x03");
  } else {
    kill(run.pid(), c.signal_number);
  }
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  EXPECT_EQ(128 + c.signal_number, run.status());
  EXPECT_EQ(zip.Bytes(), ReadFileBytes(dir / "BIG.ZIP"));
  ExpectTerminalGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, SignalTest, testing::ValuesIn(kSignalCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Ctrl-C while chunk B's archiver runs: the run says, on the row after what the command showed,
// what it leaves: chunk A made, the archive kept; chunk B's work is gone.
TEST(ScreenTest, CtrlCSaysWhatTheRunLeaves) {
  TempDir dir;
  ZipBuilder zip;
  zip.Add("A.TXT", 3000).Add("B.TXT", 3000);
  dir.Write("BIG.ZIP", zip.Bytes());
  // Carries out every line through the project's interpreter, but waits in chunk B's archiver.
  dir.Write("slow_b.sh",
            "#!/bin/sh\ncase \"$2\" in pkzip*) if [ -e seen ]; then echo RUNNING; "
            "exec /bin/sleep 30; fi; : > seen;; esac\nexec '" +
                test::BinDir() + "/qvshell' \"$@\"\n");
  chmod((dir / "slow_b.sh").c_str(), 0755);
  PtyOptions options = Quorvel(dir.path(), {"big", "4000"});
  options.env["COMSPEC"] = dir / "slow_b.sh";
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText("RUNNING")) << run.screen().Text();
  run.Type("\x03");
  ASSERT_TRUE(run.WaitForExit()) << run.screen().Text();
  EXPECT_EQ(128 + SIGINT, run.status());
  Screen& screen = run.screen();
  const int running = screen.FindRow("RUNNING");
  ASSERT_GT(running, 0) << screen.Text();
  EXPECT_EQ("Building Chunk: BIGB.ZIP", screen.Row(running - 1));
  EXPECT_EQ("Stopped: BIGA.ZIP is made; BIG.ZIP is kept.", screen.Row(running + 1))
      << screen.Text();
  EXPECT_EQ(zip.Bytes(), ReadFileBytes(dir / "BIG.ZIP"));
  EXPECT_TRUE(dir.Exists("BIGA.ZIP"));
  for (const char* gone : {"BIGB.ZIP", "QVTEMP.ZIP", "QVLIST.$$$", "NULL"}) {
    EXPECT_FALSE(dir.Exists(gone)) << gone;
  }
  ExpectTerminalGivenBack(run);
}

// With hang-ups ignored (nohup), a terminal that goes away ends the wait for a key as the end
// of input does, instead of leaving the program polling a dead terminal for ever.
TEST(ScreenTest, HangUpWithHangUpsIgnoredEndsTheWait) {
  TempDir dir;
  dir.Write("BIG.ZIP", ZipBuilder{}.Add("A.TXT", 3000).Add("B.TXT", 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "4000"});
  options.env["COMSPEC"] = CopyOnlyInterpreter(dir);
  options.ignore_hangup = true;
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForText("Hit any key")) << run.screen().Text();
  run.HangUp();
  ASSERT_TRUE(run.WaitForExit());
  EXPECT_EQ(1, run.status());  // the failure report's, after the first chunk began
}

// What the shell that runs a job says once Ctrl-Z has stopped it.
const std::string kStoppedLine = "[stopped " + std::to_string(128 + SIGTSTP) + "]";

// Ctrl-Z at the failure prompt hands the terminal back; on continue the program takes it
// again, with the cursor where the shell left it, and the prompt still answers. A shell with
// job control runs it: a stop is only carried out for a process group with a parent in its
// session.
TEST(ScreenTest, StopAndContinue) {
  TempDir dir;
  dir.Write("BIG.ZIP", ZipBuilder{}.Add("A.TXT", 3000).Add("B.TXT", 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "4000"});
  const std::string script =
      "set -m; \"$@\"; echo \"[stopped $?]\"; read -r _; fg; echo \"[exit $?]\"; read -r _";
  options.argv.insert(options.argv.begin(),
                      {"/bin/bash", "--norc", "--noprofile", "-c", script, "bash"});
  options.env["COMSPEC"] = CopyOnlyInterpreter(dir);
  PtyRun run(options);
  Screen& screen = run.screen();
  ASSERT_TRUE(run.WaitForText("Hit any key")) << screen.Text();
  int prompt_row = screen.CursorRow();
  run.Type("\x1a");
  ASSERT_TRUE(run.WaitForText(kStoppedLine)) << screen.Text();
  EXPECT_EQ("Hit any key to return to system", screen.Row(prompt_row));
  ExpectTerminalGivenBack(run);
  run.WriteAsOtherProgram("\x1b[20;1H\x1b[J");
  run.Type("\n");  // fg
  ASSERT_TRUE(run.WaitUntil([&] { return (run.Modes().c_lflag & ICANON) == 0; }, 5000))
      << "the terminal was not taken again";
  ASSERT_TRUE(run.WaitUntil(
      [&] {
        run.Type("x");
        return run.WaitForText("[exit 1]", 300);
      },
      10000))
      << screen.Text();
  // The prompt's closing line end went on from where the shell had left the cursor, below
  // the job's name that fg shows.
  int job_row = 0;
  for (int row = 1; row <= screen.rows(); ++row) {
    job_row = screen.Row(row) == "\"$@\"" ? row : job_row;
  }
  ASSERT_GT(job_row, 20) << screen.Text();
  EXPECT_EQ("", screen.Row(job_row + 1));
  EXPECT_EQ(job_row + 2, screen.FindRow("[exit 1]")) << screen.Text();
  ExpectTerminalGivenBack(run);
}

// Stopped at the failure prompt and sent on in the background ("bg"), the program does not
// take the terminal again, which would stop it at once; its key poll ends as at the end of
// input, and the run ends.
TEST(ScreenTest, StopAndContinueInTheBackground) {
  TempDir dir;
  dir.Write("BIG.ZIP", ZipBuilder{}.Add("A.TXT", 3000).Add("B.TXT", 3000).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"big", "4000"});
  const std::string script =
      "set -m; \"$@\"; echo \"[stopped $?]\"; read -r _; bg; wait %1; echo \"[exit $?]\"; "
      "read -r _";
  options.argv.insert(options.argv.begin(),
                      {"/bin/bash", "--norc", "--noprofile", "-c", script, "bash"});
  options.env["COMSPEC"] = CopyOnlyInterpreter(dir);
  PtyRun run(options);
  Screen& screen = run.screen();
  ASSERT_TRUE(run.WaitForText("Hit any key")) << screen.Text();
  run.Type("\x1a");
  ASSERT_TRUE(run.WaitForText(kStoppedLine)) << screen.Text();
  run.Type("\n");  // bg
  // The shell's line may reach the emulator in pieces: the cursor is the shell's once the
  // line has ended.
  ASSERT_TRUE(run.WaitUntil(
      [&] {
        int row = screen.FindRow("[exit ");
        return row != 0 && screen.CursorRow() == row + 1 && screen.CursorColumn() == 1;
      },
      10000))
      << screen.Text();
  EXPECT_NE(0, screen.FindRow("[exit 1]")) << screen.Text();
  ExpectTerminalGivenBack(run);
}

struct BackgroundCase {
  const char* name;
  bool redirected;  // standard output goes to a file, else to the terminal
};
void PrintTo(const BackgroundCase& c, std::ostream* out) { *out << c.name; }

constexpr BackgroundCase kBackgroundCases[] = {
    {"OutputRedirected", true},
    {"OutputOnTheTerminal", false},
};

class BackgroundTest : public testing::TestWithParam<BackgroundCase> {};

// Started in the terminal's background (as with "&" from an interactive shell), the program
// makes its split without ever stopping for the terminal: it changes no modes and asks
// nothing. On the terminal its output is plain text.
TEST_P(BackgroundTest, SplitsWithoutTouchingTheTerminal) {
  const BackgroundCase& c = GetParam();
  TempDir dir;
  dir.Write("NUMS.ZIP",
            ZipBuilder{}.Add("ONE.TXT", 2400).Add("TWO.TXT", 1800).Add("THREE.TXT", 1200).Bytes());
  PtyOptions options = Quorvel(dir.path(), {"nums", "4000"});
  options.background = true;
  if (c.redirected) {
    options.output_file = dir / "out.txt";
  }
  PtyRun run(options);
  ASSERT_TRUE(run.WaitForExit(30000)) << run.screen().Text();
  Screen& screen = run.screen();
  EXPECT_NE(test::kStoppedInBackground, run.status()) << "stopped for the terminal";
  EXPECT_EQ(0, run.status());
  EXPECT_TRUE(dir.Exists("NUMSC.ZIP"));
  EXPECT_FALSE(dir.Exists("NUMS.ZIP"));
  EXPECT_EQ(0, run.Replies()) << "asked the terminal";
  const std::string output = test::SplitOutput("NUMS", 4000, 3, 3);
  if (c.redirected) {
    EXPECT_EQ(output, dir.Read("out.txt"));
    EXPECT_EQ(std::string(static_cast<size_t>(screen.rows()), '\n'), screen.Text())
        << "wrote on the terminal";
  } else {
    // Plain text: its lines on the rows from the top, in the terminal's default colours.
    int row = 1;
    for (size_t at = 0; at < output.size(); ++row) {
      const size_t end = output.find("\r\n", at);
      std::string line = output.substr(at, end - at);
      line.erase(line.find_last_not_of(' ') + 1);
      EXPECT_EQ(line, screen.Row(row)) << screen.Text();
      at = end + 2;
    }
    EXPECT_EQ("", screen.Row(row));
    EXPECT_EQ(test::kDefaultColour, screen.Cell(row - 1, 17).foreground) << "not plain text";
  }
  ExpectTerminalGivenBack(run);
}

INSTANTIATE_TEST_SUITE_P(Table, BackgroundTest, testing::ValuesIn(kBackgroundCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
