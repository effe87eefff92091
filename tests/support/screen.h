#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::test {

// One cell as the emulator shows it. Colours are palette indexes 0-15 in ANSI order (DOS
// yellow 14 reads 11), or kDefaultColour for a cell no colour was ever set on.
struct ShownCell {
  char32_t glyph;  // ' ' for a blank or never written cell
  int foreground;
  int background;
  bool blink;
  bool bold;
};
inline constexpr int kDefaultColour = -1;

// A terminal emulator (libvterm) fed with bytes, for assertions on what a user would see.
// Rows and columns are 1-based.
class Screen {
 public:
  Screen(int rows, int columns);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // The emulator's bytes towards the program: answers to queries and keys.
  void OnReply(std::function<void(std::string_view)> reply);
  // Output of the program. A UTF-8 character cut at the end is held back for the next call.
  void Feed(std::string_view bytes);
  // Keys as the emulator sends them: a function key F1-F12, or a named key.
  enum class Key { kUp, kDown, kLeft, kRight, kHome, kEnd, kEscape, kEnter, kBackspace };
  void TypeFunctionKey(int number);
  void Type(Key key);

  int rows() const { return rows_; }
  int columns() const { return columns_; }
  ShownCell Cell(int row, int column) const;
  // A row's text in UTF-8, trailing blanks dropped.
  std::string Row(int row) const;
  // All rows, each ending in '\n', trailing blanks dropped; an 80x25 screenshot as text.
  std::string Text() const;
  // The first row (1-based) whose text contains the needle, or 0.
  int FindRow(std::string_view needle) const;
  int CursorRow() const;
  int CursorColumn() const;
  bool CursorVisible() const { return cursor_visible_; }
  // How often a BEL reached the terminal.
  int Bells() const { return bells_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int rows_;
  int columns_;
  std::string held_;  // the start of a UTF-8 character cut off by the last Feed
  bool cursor_visible_ = true;
  int bells_ = 0;
};

}  // namespace qv::test
