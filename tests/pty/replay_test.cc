// The renderer against the console model: random console operations are rendered into a
// terminal emulator, which must then show exactly the model's cells, colours, blink and
// cursor. No pseudo-terminal: the renderer's bytes go to the emulator directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "console/code_page_437.h"
#include "console/console.h"
#include "screen.h"

namespace qv {
namespace {

// DOS colour numbers are RGB bit order, the emulator's palette the other way round.
int PaletteIndex(int dos_colour) {
  // Bits 0 and 2 trade places while bits 1 and 3 stay: DOS 14 (binary 1110) becomes 11 (1011), and
  // 13 (1101) stays 13.
  return ((dos_colour & 1) << 2) | (dos_colour & 2) | ((dos_colour & 4) >> 2) | (dos_colour & 8);
}

// Decodes one complete UTF-8 sequence of one to three bytes, told apart by the string's length
// alone. An empty string or a four-byte sequence must not be passed in. The bytes E2 86 90 give
// 0x2000 + 0x180 + 0x10, which is U+2190.
char32_t CodePoint(const std::string& utf8) {
  auto byte = [&](size_t i) { return static_cast<char32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) {
    return byte(0);
  }
  if (utf8.size() == 2) {
    return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
  }
  return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
}

// Where the model and the emulator disagree, as text; empty when they agree.
std::string Mismatch(const ScopedScreenCapture& model, const test::Screen& screen) {
  for (int row = 1; row <= screen.rows(); ++row) {
    for (int column = 1; column <= screen.columns(); ++column) {
      ScreenCell cell = model.Cell(row, column);
      test::ShownCell shown = screen.Cell(row, column);
      char32_t glyph = CodePoint(GlyphText(cell.byte));
      int background = PaletteIndex((cell.attribute >> 4) & 7);
      bool blank = glyph == U' ';
      // Blink must match even on a blank, but a blank's foreground is invisible and is not
      // compared. A blank on black may also show the default background, whereas any other glyph
      // on black needs palette index 0 itself.
      bool same = shown.glyph == glyph && shown.blink == ((cell.attribute & 128) != 0) &&
                  (shown.background == background ||
                   (blank && background == 0 && shown.background == test::kDefaultColour)) &&
                  (blank || shown.foreground == PaletteIndex(cell.attribute & 15));
      if (!same) {
        return "cell " + std::to_string(row) + ";" + std::to_string(column) + ": model byte " +
               std::to_string(cell.byte) + " attribute " + std::to_string(cell.attribute) +
               ", shown U+" + std::to_string(static_cast<uint32_t>(shown.glyph)) + " fg " +
               std::to_string(shown.foreground) + " bg " + std::to_string(shown.background) +
               (shown.blink ? " blinking" : "") + "\n" + screen.Text();
      }
    }
  }
  return {};
}

struct Size {
  int columns;
  int rows;
};

TEST(ReplayTest, TheEmulatorShowsWhatTheModelHolds) {
  // The fixed seed makes a failing run repeatable in the same build. All sizes and runs draw from
  // this one generator, so an added or removed draw changes everything after it.
  std::mt19937 random(20261222);
  auto below = [&random](int limit) {
    return static_cast<int>(random() % static_cast<unsigned>(limit));
  };
  for (Size size :
       {Size{80, 25}, Size{20, 10}, Size{13, 5}, Size{132, 24}, Size{10, 3}, Size{12, 2}}) {
    for (int run = 0; run < 60; ++run) {
      SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows) + " run " +
                   std::to_string(run));
      int start_row = below(size.rows + 1);  // 0: the terminal does not answer
      int start_column = 1 + below(size.columns);
      test::Screen screen(size.rows, size.columns);
      // Rows count from 1, so with start_row 0 the emulator's cursor goes to row 1 while the model
      // is still told 0.
      screen.Feed("\x1b[" + std::to_string(std::max(start_row, 1)) + ";" +
                  std::to_string(start_column) + "H");
      ScopedScreenCapture model(size.rows, size.columns, start_row, start_column);
      size_t fed = 0;
      for (int operation = 0; operation < 40; ++operation) {
        switch (below(6)) {
          case 0:
          case 1: {
            // Up to 300 bytes of any value, zero included: more than the whole screen holds at the
            // four smaller sizes (24 to 200 cells).
            std::string text(static_cast<size_t>(below(301)), '\0');
            for (char& c : text) {
              c = static_cast<char>(below(256));
            }
            WriteText(text, below(2) == 1);
            break;
          }
          case 2:
            SetTextColor(below(32), below(16));
            break;
          case 3:
            MoveCursor(1 + below(size.rows), 1 + below(size.columns));
            break;
          case 4:
            CursorRow();
            break;
          default:
            WriteNumber(static_cast<int32_t>(random()), below(2) == 1);
            break;
        }
        // bytes() accumulates over the run, so only the part past fed is new; feeding it all again
        // would replay earlier operations.
        screen.Feed(std::string_view(model.bytes()).substr(fed));
        fed = model.bytes().size();
        ASSERT_EQ(model.Row(), screen.CursorRow()) << "after operation " << operation;
        // The model's column can lie past the right edge, where the emulator's cursor stays on the
        // last column.
        ASSERT_EQ(std::min(model.Column(), size.columns), screen.CursorColumn())
            << "after operation " << operation;
      }
      // Cells are compared only after all 40 operations, so a wrong cell that a later one
      // overwrites goes unnoticed.
      std::string mismatch = Mismatch(model, screen);
      ASSERT_EQ("", mismatch);
    }
  }
}

}  // namespace
}  // namespace qv
