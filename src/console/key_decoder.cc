/*
 * Turns the bytes a terminal sends into PC keys, one per call, taken off the front of a queue the
 * caller owns. DecodeKey chooses by the first byte: ESC goes to DecodeEscape and from there to
 * DecodeSequence for '[' or 'O', bytes from 0x80 go to DecodeUtf8, and the rest are keys by
 * themselves. The tables map a recognised key and its modifier to a scan code. Nothing is
 * remembered between calls except what stays in the queue, so an unfinished key is scanned again
 * from its start once more bytes are appended.
 */
#include "console/key_decoder.h"

#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "console/code_page_437.h"

namespace qv {
namespace {

// Scan codes of one key alone and with Shift, Ctrl or Alt.
struct KeyCodes {
  // 0 means there is no such key; WithModifier then gives an empty string.
  uint8_t plain, shift, ctrl, alt;
};

// Indexed by the function key's number less one: F5 is entry 4, with plain code 63.
constexpr KeyCodes kFunctionKeys[12] = {
    {59, 84, 94, 104},  {60, 85, 95, 105},  {61, 86, 96, 106},    {62, 87, 97, 107},
    {63, 88, 98, 108},  {64, 89, 99, 109},  {65, 90, 100, 110},   {66, 91, 101, 111},
    {67, 92, 102, 112}, {68, 93, 103, 113}, {133, 135, 137, 139}, {134, 136, 138, 140},
};
// From here to kDelete the plain and shift codes are equal, so Shift makes no difference to these
// keys.
constexpr KeyCodes kUp = {72, 72, 141, 152};
constexpr KeyCodes kDown = {80, 80, 145, 160};
constexpr KeyCodes kRight = {77, 77, 116, 157};
constexpr KeyCodes kLeft = {75, 75, 115, 155};
constexpr KeyCodes kHome = {71, 71, 119, 151};
constexpr KeyCodes kEnd = {79, 79, 117, 159};
constexpr KeyCodes kPageUp = {73, 73, 132, 153};
constexpr KeyCodes kPageDown = {81, 81, 118, 161};
constexpr KeyCodes kInsert = {82, 82, 146, 162};
constexpr KeyCodes kDelete = {83, 83, 147, 163};
constexpr KeyCodes kNone = {0, 0, 0, 0};

// The letter keys by scan code from 16 on, for Alt with a letter.
constexpr std::string_view kLetterRows = "QWERTYUIOP....ASDFGHJKL.....ZXCVBNM";

// The braces build a string of exactly two characters, NUL included; it therefore never counts as
// empty.
std::string Extended(uint8_t scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }

// The key's code under the modifier parameter of a sequence (1 + Shift 1, Alt 2, Ctrl 4).
std::string WithModifier(const KeyCodes& key, int modifier) {
  int bits = modifier > 1 ? modifier - 1 : 0;
  uint8_t code = key.plain;
  // 10 is 8 + 2: either bit counts as Alt. Alt wins over Ctrl and Ctrl over Shift, as a key has
  // one code for each. Modifier 5 gives bits 4, hence Ctrl.
  if ((bits & 10) != 0) {
    code = key.alt;
  } else if ((bits & 4) != 0) {
    code = key.ctrl;
  } else if ((bits & 1) != 0) {
    code = key.shift;
  }
  return code == 0 ? std::string() : Extended(code);
}

// The numbers skip 16 and 22, so the offset grows by one after each gap: 15 gives index 4 (F5), 17
// index 5 (F6), 23 index 10 (F11).
const KeyCodes& TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return kFunctionKeys[number - 11];
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return kFunctionKeys[number - 12];
    case 23:
    case 24:
      return kFunctionKeys[number - 13];
    default:
      return kNone;
  }
}

const KeyCodes& LetterKey(char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return kFunctionKeys[final_byte - 'P'];
    default:
      return kNone;
  }
}

// With kKey or kDropped at least one byte has left the queue, which is what ends DecodeKey's loop.
// With kIncomplete the queue must be untouched, so that the key can be read again when more
// arrives.
enum class Decoded { kKey, kDropped, kIncomplete };

// One CSI or SS3 sequence at the front of queue (queue[1] is '[' or 'O').
Decoded DecodeSequence(std::string& queue, std::string& key) {
  const bool csi = queue[1] == '[';
  size_t i = 2;
  if (csi && i < queue.size() && queue[i] == '[') {  // the Linux console's F1-F5
    if (i + 1 >= queue.size()) {
      return Decoded::kIncomplete;
    }
    char letter = queue[i + 1];
    queue.erase(0, i + 2);
    if (letter < 'A' || letter > 'E') {
      return Decoded::kDropped;
    }
    key = Extended(kFunctionKeys[letter - 'A'].plain);
    return Decoded::kKey;
  }
  int numbers[2] = {0, 0};
  int count = 0;
  bool plain_parameters = true;  // digits and ';' only: no private marker
  for (; i < queue.size() && queue[i] >= 0x30 && queue[i] <= 0x3F; ++i) {
    char c = queue[i];
    if (c >= '0' && c <= '9') {
      if (count == 0) {
        count = 1;
      }
      // Digits stop counting once a number reaches 1000, so it stays at 9999 or less and cannot
      // overflow. Parameters after the second are not stored; count still grows, and the sequence
      // is dropped below.
      if (count <= 2 && numbers[count - 1] < 1000) {
        numbers[count - 1] = numbers[count - 1] * 10 + (c - '0');
      }
    } else if (c == ';') {
      // A leading ';' means an empty first parameter, so the digits after it belong to the second.
      count = count == 0 ? 2 : count + 1;
    } else {
      plain_parameters = false;
    }
  }
  while (i < queue.size() && queue[i] >= 0x20 && queue[i] <= 0x2F) {
    ++i;
    plain_parameters = false;
  }
  if (i >= queue.size()) {
    return Decoded::kIncomplete;
  }
  char final_byte = queue[i];
  if (final_byte < 0x40 || final_byte > 0x7E) {
    queue.erase(0, i);  // broken off: what follows is a key of its own
    return Decoded::kDropped;
  }
  // Taken off before the checks below, so that a sequence of no known key disappears whole instead
  // of leaving its tail to be read as typed characters.
  queue.erase(0, i + 1);
  if (!plain_parameters || count > 2) {
    return Decoded::kDropped;
  }
  // ESC O R is not caught here and still gives F3 through LetterKey.
  if (csi && final_byte == 'R') {
    return Decoded::kDropped;  // a late cursor report
  }
  int modifier = count == 2 ? numbers[1] : 0;
  if (csi && final_byte == '~') {
    key = WithModifier(TildeKey(numbers[0]), modifier);
  } else if (csi && final_byte == 'Z') {
    key = Extended(15);  // Shift+Tab
  } else {
    key = WithModifier(LetterKey(final_byte), modifier);
  }
  return key.empty() ? Decoded::kDropped : Decoded::kKey;
}

// ESC and what follows it at the front of queue.
Decoded DecodeEscape(std::string& queue, bool complete, std::string& key) {
  if (queue.size() == 1) {
    if (!complete) {
      return Decoded::kIncomplete;
    }
    queue.clear();
    key = "\x1b";
    return Decoded::kKey;
  }
  char next = queue[1];
  if (next == '[' || next == 'O') {
    Decoded decoded = DecodeSequence(queue, key);
    if (decoded != Decoded::kIncomplete || !complete) {
      return decoded;
    }
    if (next == 'O' && queue.size() == 2) {
      queue.clear();
      key = Extended(24);  // nothing followed: Alt+O
      return Decoded::kKey;
    }
    // Incomplete means the scan ran to the end of the queue, so clearing it loses no later key.
    queue.clear();
    return Decoded::kDropped;
  }
  char upper = UpperAscii(next);
  // The range check keeps a typed '.' from matching the filler dots in kLetterRows. The dots hold
  // the places of other scan codes: 'A' is at index 14, giving 16 + 14 = 30.
  size_t letter = upper >= 'A' && upper <= 'Z' ? kLetterRows.find(upper) : std::string_view::npos;
  if (letter != std::string_view::npos) {
    queue.erase(0, 2);
    key = Extended(static_cast<uint8_t>(16 + letter));
    return Decoded::kKey;
  }
  if (next >= '0' && next <= '9') {
    queue.erase(0, 2);
    // Alt+1 to Alt+9 are 120 to 128, and Alt+0 follows as 129.
    key = Extended(static_cast<uint8_t>(next == '0' ? 129 : 120 + (next - '1')));
    return Decoded::kKey;
  }
  queue.erase(0, 1);  // ESC itself; the byte after it is the next key
  key = "\x1b";
  return Decoded::kKey;
}

// A UTF-8 character at the front of queue, as the code page 437 byte of its glyph.
Decoded DecodeUtf8(std::string& queue, std::string& key) {
  auto lead = static_cast<uint8_t>(queue[0]);
  size_t length = lead >= 0xF0 ? 4 : (lead >= 0xE0 ? 3 : 2);
  if (lead < 0xC2 || lead > 0xF4) {
    queue.erase(0, 1);
    return Decoded::kDropped;
  }
  // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9 gives
  // 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t code = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if (i >= queue.size()) {
      return Decoded::kIncomplete;
    }
    auto byte = static_cast<uint8_t>(queue[i]);
    if ((byte & 0xC0) != 0x80) {
      // Just the lead byte goes: the byte that broke the character may start the next key.
      queue.erase(0, 1);
      return Decoded::kDropped;
    }
    code = code << 6 | (byte & 0x3F);
  }
  queue.erase(0, length);
  int byte = GlyphByte(code);
  if (byte < 0) {
    return Decoded::kDropped;
  }
  key = std::string(1, static_cast<char>(byte));
  return Decoded::kKey;
}

}  // namespace

std::string DecodeKey(std::string& queue, MoreKeys more) {
  const bool complete = more == MoreKeys::kNone;
  // Dropped bytes do not end the call; the loop goes on to the next key, so a cursor report
  // followed by "y" returns "y".
  while (!queue.empty()) {
    auto byte = static_cast<uint8_t>(queue.front());
    std::string key;
    Decoded decoded = Decoded::kKey;
    if (byte == 0x1b) {
      decoded = DecodeEscape(queue, complete, key);
    } else if (byte >= 0x80) {
      decoded = DecodeUtf8(queue, key);
      if (decoded == Decoded::kIncomplete && complete) {
        queue.clear();
        decoded = Decoded::kDropped;
      }
    } else {
      queue.erase(0, 1);
      if (byte == 0x7f) {
        key = "\x08";  // terminals send DEL for Backspace
      } else if (byte == 0) {
        // A lone NUL would look like the prefix of a scan code, so this key gets a code of its
        // own.
        key = Extended(3);  // Ctrl+@
      } else {
        key = std::string(1, static_cast<char>(byte));
      }
    }
    if (decoded == Decoded::kKey) {
      return key;
    }
    if (decoded == Decoded::kIncomplete) {
      // The same result as for an empty queue; the caller tells them apart by the bytes still
      // queued.
      return {};
    }
  }
  return {};
}

}  // namespace qv
