#include "host/arguments.h"

#include "base/text.h"

namespace qv {
namespace {

// The characters that end a command line: a CR, and in a line as DOS gives it a NUL; in the
// run's own arguments a NUL stands for a blank inside an argument.
constexpr std::string_view kLineEnds("\r\0", 2);
constexpr std::string_view kArgumentsEnd = "\r";

std::string TailOf(std::string_view command_line, TailLetters letters, std::string_view ends) {
  size_t start = 0;
  while (start < command_line.size() && command_line[start] == ' ') {
    ++start;
  }
  std::string tail;
  for (size_t i = start; i < command_line.size(); ++i) {
    char c = command_line[i];
    if (ends.find(c) != std::string_view::npos) {
      break;
    }
    tail.push_back(letters == TailLetters::kAsTyped ? c : UpperAscii(c));
  }
  return tail;
}

}  // namespace

std::string CommandTail(std::string_view command_line, TailLetters letters) {
  return TailOf(command_line, letters, kLineEnds);
}

std::string CommandTailFrom(int argc, const char* const* argv, TailLetters letters) {
  std::string line;
  bool name_seen = false;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      line.push_back(' ');
    }
    // "My Documents/photos.zip" is one word, as the shell passed it. Only the name: the words
    // after it are read as the tail always read them, so that a script's "$SIZE $KEEP" is
    // still two words. Blanks at an argument's ends separate, as they always have.
    std::string argument = argv[i];
    size_t first = argument.find_first_not_of(' ');
    size_t last = argument.find_last_not_of(' ');
    for (size_t k = first; !name_seen && first != std::string::npos && k < last; ++k) {
      if (argument[k] == ' ') {
        argument[k] = kBlankInArgument;
      }
    }
    name_seen = name_seen || first != std::string::npos;
    line += argument;
  }
  return TailOf(line, letters, kArgumentsEnd);
}

std::string WordText(std::string_view word) {
  std::string text(word);
  for (char& c : text) {
    if (c == kBlankInArgument) {
      c = ' ';
    }
  }
  return text;
}

}  // namespace qv
