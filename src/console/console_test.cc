/*
 * Checks number text, redirected output and the on-screen cell model by calling the console's free
 * functions while a capture object is alive. ScopedConsoleCapture collects the bytes of redirected
 * output; ScopedScreenCapture takes rows, columns and a starting cursor, then exposes cells and
 * the cursor's place. Writes within a test build on one another through the shared cursor, so
 * their order matters. Many expectations turn on whether a text, written from the current column,
 * still ends by the last one.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/failure.h"

namespace qv {
namespace {

// The text of a model row, bytes as written, trailing blanks dropped.
std::string RowText(const ScopedScreenCapture& screen, int row, int width) {
  std::string text;
  for (int column = 1; column <= width; ++column) {
    text.push_back(static_cast<char>(screen.Cell(row, column).byte));
  }
  // In an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

TEST(NumberTextTest, SignPositionDigitsAndTrailingBlank) {
  struct Case {
    int64_t value;
    const char* text;
  };
  for (const Case& c : {Case{0, " 0"}, Case{-1, "-1"}, Case{12000, " 12000"},
                        Case{2147483647, " 2147483647"}, Case{-2147483648LL, "-2147483648"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.text, NumberText(c.value));
    ScopedConsoleCapture capture;
    WriteNumber(c.value);
    // WriteNumber adds one blank that NumberText leaves out: 12000 takes seven columns, for sign
    // position, five digits and blank.
    EXPECT_EQ(std::string(c.text) + " ", capture.text());
  }
}

TEST(RedirectedTest, LineEndsAreCrLfAndLineFitUsesTheOutputColumn) {
  ScopedConsoleCapture capture;
  SetTextColor(14, 0);
  WriteText(std::string(66, 'a'));
  WriteText(std::string(14, 'b'));  // column 67: fits
  // The 66 + 14 characters before it filled column 80, so a line end goes out ahead of this one.
  WriteText("c", true);
  WriteText("\t");
  WriteText(std::string(72, 'd'));  // column 9 after the tab: fits
  WriteText("e");                   // column 81: moves
  MoveCursor(1, 1);                 // the screen's cursor only
  WriteText("f");
  EXPECT_EQ(
      std::string(66, 'a') + std::string(14, 'b') + "\r\nc\r\n\t" + std::string(72, 'd') + "\r\nef",
      capture.text());
}

TEST(RedirectedTest, NameBytesGoOutUnchanged) {
  const std::string name("A\x1b[2J\x07\x82\xff\x7f\x01", 10);
  ScopedConsoleCapture capture;
  WriteText(name);
  EXPECT_EQ(name, capture.text());
}

TEST(ScreenModelTest, EightyCharactersPendTheWrapAndALineEndAddsOneRow) {
  ScopedScreenCapture screen(25, 80, 1, 1);
  WriteText(std::string(80, 'x'));
  EXPECT_EQ(1, screen.Row());
  // Column 81 stands for a wrap still pending; the line end below uses it up and so reaches row 2,
  // not row 3.
  EXPECT_EQ(81, screen.Column());
  WriteText("", true);
  EXPECT_EQ(2, screen.Row());
  EXPECT_EQ(1, screen.Column());
  WriteText(std::string(80, 'y'));
  EXPECT_EQ(3, CursorRow());  // carries out the pending wrap
  EXPECT_EQ(1, screen.Column());
  WriteText("z", true);
  EXPECT_EQ("z", RowText(screen, 3, 80));
  EXPECT_EQ(4, screen.Row());
}

TEST(ScreenModelTest, LineFitRuleAtColumns67To74) {
  ScopedScreenCapture screen(25, 80, 1, 67);
  WriteText(std::string(14, 'a'));
  EXPECT_EQ(1, screen.Row());
  MoveCursor(2, 67);
  // From column 67, 15 characters would end in column 81, so the whole text moves to row 3 and row
  // 2 stays blank.
  WriteText(std::string(15, 'b'));
  EXPECT_EQ(3, screen.Row());
  EXPECT_EQ('b', screen.Cell(3, 1).byte);
  EXPECT_EQ(' ', screen.Cell(2, 67).byte);
  MoveCursor(5, 73);
  // Sign position, six digits and trailing blank make eight characters: from column 73 they end in
  // column 80, from 74 in 81.
  WriteNumber(123456);
  EXPECT_EQ(5, screen.Row());
  MoveCursor(6, 74);
  WriteNumber(123456);
  EXPECT_EQ(7, screen.Row());
  EXPECT_EQ(" 123456", RowText(screen, 7, 80));
  MoveCursor(8, 2);
  WriteText(std::string(256, 'c'));  // 256 never fits after column 1
  EXPECT_EQ(' ', screen.Cell(8, 2).byte);
  EXPECT_EQ('c', screen.Cell(9, 1).byte);
}

TEST(ScreenModelTest, HundredCharactersAtColumnOneWrapWithoutALineEndFirst) {
  ScopedScreenCapture screen(25, 80, 4, 1);
  std::string text;
  for (int i = 0; i < 100; ++i) {
    text.push_back(static_cast<char>('0' + i % 10));
  }
  WriteText(text);
  EXPECT_EQ(text.substr(0, 80), RowText(screen, 4, 80));
  EXPECT_EQ(text.substr(80), RowText(screen, 5, 80));
  EXPECT_EQ(5, screen.Row());
  EXPECT_EQ(21, screen.Column());
}

TEST(ScreenModelTest, StartOnTheLastRowScrollsFirst) {
  {
    ScopedScreenCapture screen(25, 80, 25, 7);
    EXPECT_EQ(24, screen.Row());
    EXPECT_EQ(7, screen.Column());
  }
  {
    ScopedScreenCapture screen(25, 80, 0, 0);  // no answer: start of the last row assumed
    EXPECT_EQ(24, screen.Row());
    EXPECT_EQ(1, screen.Column());
  }
}

TEST(ScreenModelTest, OutputAreaScrollsAndTheLastRowStays) {
  ScopedScreenCapture screen(5, 10, 1, 1);
  MoveCursor(5, 1);
  WriteText("LABEL");
  MoveCursor(1, 1);
  // The output area is rows 1 to 4. The line ends after "four" and "five" each scroll it, so "one"
  // and "two" are gone and row 4 is blank.
  for (const char* line : {"one", "two", "three", "four", "five"}) {
    WriteText(line, true);
  }
  EXPECT_EQ("three", RowText(screen, 1, 10));
  EXPECT_EQ("five", RowText(screen, 3, 10));
  EXPECT_EQ("", RowText(screen, 4, 10));
  EXPECT_EQ("LABEL", RowText(screen, 5, 10));
  EXPECT_EQ(4, screen.Row());
  // A line end from the last row itself moves the output area, not that row.
  MoveCursor(5, 6);
  SetTextColor(31, 0);
  WriteText("!", true);
  EXPECT_EQ("LABEL!", RowText(screen, 5, 10));
  EXPECT_EQ("five", RowText(screen, 2, 10));
  EXPECT_EQ(4, screen.Row());
  EXPECT_EQ(1, screen.Column());
  // The new row is blank in grey, never blinking.
  EXPECT_EQ(7, screen.Cell(4, 1).attribute);
}

TEST(ScreenModelTest, ColoursByNumber) {
  struct Case {
    int32_t foreground, background;
    uint8_t attribute;
  };
  ScopedScreenCapture screen(25, 80, 1, 1);
  // Foreground 16 and up sets the blink bit, and the background keeps its low three bits: 29 is 16
  // + 13, giving 0x80 + 0x0D = 0x8D, and background 9 becomes 1, giving 0x11.
  for (const Case& c : {Case{7, 0, 0x07}, Case{14, 0, 0x0E}, Case{29, 0, 0x8D}, Case{31, 0, 0x8F},
                        Case{1, 9, 0x11}, Case{16, 15, 0xF0}}) {
    SCOPED_TRACE(c.foreground);
    SetTextColor(c.foreground, c.background);
    WriteText("x");
    EXPECT_EQ(c.attribute, screen.Cell(1, screen.Column() - 1).attribute);
  }
  // Each bad argument lies one step outside its range: 0-31, 0-15, rows 1-25 and columns 1-80.
  EXPECT_THROW(SetTextColor(32, 0), RunFailure);
  EXPECT_THROW(SetTextColor(7, 16), RunFailure);
  EXPECT_THROW(MoveCursor(0, 1), RunFailure);
  EXPECT_THROW(MoveCursor(26, 1), RunFailure);
  EXPECT_THROW(MoveCursor(1, 81), RunFailure);
}

}  // namespace
}  // namespace qv
