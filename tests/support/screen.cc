/*
 * Bytes from the program go into libvterm, which keeps the grid of cells that the queries read
 * back. The other direction runs through callbacks: answers and typed keys leave as bytes for the
 * reply function, while bells and cursor visibility land in the Screen's own fields. Row text is
 * built from cells, and both the full text and the needle search are built from rows. Bytes the
 * emulator sends before a reply function is set are dropped.
 */
#include "screen.h"

#include <vterm.h>

#include <utility>

namespace qv::test {
namespace {

int ColourIndex(const VTermColor& colour, bool foreground) {
  // The default mark is a flag beside the colour's type, so it is tested first: a default colour
  // held as RGB would otherwise give -2.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return kDefaultColour;
  }
  if (!VTERM_COLOR_IS_INDEXED(&colour)) {
    return -2;  // an RGB colour: never sent by the program
  }
  return colour.indexed.idx;
}

void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (code >> 6)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    // For U+2554 the three bytes are E2 95 94: the top 4 bits, then two groups of 6.
    text.push_back(static_cast<char>(0xE0 | (code >> 12)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (code >> 18)));
    text.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// How many bytes at the end of text start a UTF-8 character that is not complete yet.
size_t CutCharacter(std::string_view text) {
  // Three bytes back is enough, because the longest character has four and an incomplete one lacks
  // at least one.
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<uint8_t>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) {
      continue;  // a continuation byte: look further back for the lead
    }
    // The lead byte gives the full length. Text ending in E2 95 stops at back 2 with length 3, so
    // 2 bytes are cut; ending in E2 95 94 it stops at back 3 and nothing is.
    size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

struct Screen::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  // libvterm keeps a pointer to this table, not a copy, so it has to live as long as vt.
  VTermScreenCallbacks callbacks = {};
  std::function<void(std::string_view)> reply;
};

Screen::Screen(int rows, int columns)
    : impl_(std::make_unique<Impl>()), rows_(rows), columns_(columns) {
  impl_->vt = vterm_new(rows, columns);
  vterm_set_utf8(impl_->vt, 1);
  // The callback gets the Impl and looks up reply at each call, so OnReply may set or replace it
  // later.
  vterm_output_set_callback(
      impl_->vt,
      [](const char* bytes, size_t length, void* user) {
        auto* impl = static_cast<Impl*>(user);
        if (impl->reply) {
          impl->reply(std::string_view(bytes, length));
        }
      },
      impl_.get());
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->callbacks.settermprop = [](VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) {
      static_cast<Screen*>(user)->cursor_visible_ = value->boolean != 0;
    }
    return 1;
  };
  impl_->callbacks.bell = [](void* user) {
    ++static_cast<Screen*>(user)->bells_;
    return 1;
  };
  // The callbacks hold this Screen's address, so the object must stay where it was built.
  vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, this);
  // Without a reset the first SGR crashes libvterm 0.1.4 and colours stay uninitialised.
  vterm_screen_reset(impl_->screen, 1);
}

// Runs before impl_ is destroyed, so the callback table outlives the emulator that points to it.
Screen::~Screen() { vterm_free(impl_->vt); }

void Screen::OnReply(std::function<void(std::string_view)> reply) {
  impl_->reply = std::move(reply);
}

void Screen::Feed(std::string_view bytes) {
  // A character split over two writes would come out as U+FFFD.
  std::string text = held_ + std::string(bytes);
  // If "A" and E2 arrive first, "A" goes through and E2 waits; when 95 94 follow, the whole
  // character is written.
  size_t cut = CutCharacter(text);
  held_ = text.substr(text.size() - cut);
  text.resize(text.size() - cut);
  vterm_input_write(impl_->vt, text.data(), text.size());
}

// The key only produces bytes for the reply function; the grid changes once the program's response
// is fed back.
void Screen::TypeFunctionKey(int number) {
  vterm_keyboard_key(impl_->vt, static_cast<VTermKey>(VTERM_KEY_FUNCTION(number)), VTERM_MOD_NONE);
}

// The bytes of a cursor key depend on the mode the program has set, so its output must be fed
// before the key is typed.
void Screen::Type(Key key) {
  VTermKey vterm_key = VTERM_KEY_NONE;
  switch (key) {
    case Key::kUp:
      vterm_key = VTERM_KEY_UP;
      break;
    case Key::kDown:
      vterm_key = VTERM_KEY_DOWN;
      break;
    case Key::kLeft:
      vterm_key = VTERM_KEY_LEFT;
      break;
    case Key::kRight:
      vterm_key = VTERM_KEY_RIGHT;
      break;
    case Key::kHome:
      vterm_key = VTERM_KEY_HOME;
      break;
    case Key::kEnd:
      vterm_key = VTERM_KEY_END;
      break;
    case Key::kEscape:
      vterm_key = VTERM_KEY_ESCAPE;
      break;
    case Key::kEnter:
      vterm_key = VTERM_KEY_ENTER;
      break;
    case Key::kBackspace:
      vterm_key = VTERM_KEY_BACKSPACE;
      break;
  }
  vterm_keyboard_key(impl_->vt, vterm_key, VTERM_MOD_NONE);
}

ShownCell Screen::Cell(int row, int column) const {
  VTermScreenCell cell = {};
  // libvterm counts from 0, so Cell(1, 1) reads position 0, 0.
  vterm_screen_get_cell(impl_->screen, VTermPos{row - 1, column - 1}, &cell);
  ShownCell shown = {};
  shown.glyph = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  shown.foreground = ColourIndex(cell.fg, true);
  shown.background = ColourIndex(cell.bg, false);
  shown.blink = cell.attrs.blink != 0;
  shown.bold = cell.attrs.bold != 0;
  return shown;
}

std::string Screen::Row(int row) const {
  std::string text;
  // The length in bytes up to the last glyph that is not a blank, so inner blanks stay and a blank
  // row comes out empty.
  size_t kept = 0;
  for (int column = 1; column <= columns_; ++column) {
    char32_t glyph = Cell(row, column).glyph;
    AppendUtf8(text, glyph);
    if (glyph != U' ') {
      kept = text.size();
    }
  }
  text.resize(kept);
  return text;
}

std::string Screen::Text() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) {
    text += Row(row) + "\n";
  }
  return text;
}

// Rows are searched one at a time, so a needle that runs over a row's end is not found, nor one
// that needs the dropped trailing blanks.
int Screen::FindRow(std::string_view needle) const {
  for (int row = 1; row <= rows_; ++row) {
    if (Row(row).find(needle) != std::string::npos) {
      return row;
    }
  }
  return 0;
}

int Screen::CursorRow() const {
  VTermPos position = {};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &position);
  return position.row + 1;
}

int Screen::CursorColumn() const {
  VTermPos position = {};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &position);
  return position.col + 1;
}

}  // namespace qv::test
