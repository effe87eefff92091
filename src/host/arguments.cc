#include "host/arguments.h"

#include <vector>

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

// Reads one option argument (arg, upper-cased in upper) into options; next is the argument
// after it, which -o takes as its folder when the folder is not in arg itself. Returns how many
// arguments it took, 0 when it did not understand arg.
int ReadOption(std::string_view arg, std::string_view upper, const char* next,
               CommandOptions& options) {
  if (upper.starts_with("--")) {
    if (upper == "--KEEP") {
      options.keep = true;
    } else if (upper == "--DRY-RUN") {
      options.dry_run = true;
    } else if (upper == "--HELP") {
      options.help = true;
    } else if (upper == "--VERSION") {
      options.version = true;
    } else if (upper.starts_with("--OUTPUT=")) {
      options.output_folder = arg.substr(9);
      return options.output_folder.empty() ? 0 : 1;
    } else if (upper == "--OUTPUT" && next != nullptr && *next != '\0') {
      options.output_folder = next;
      return 2;
    } else {
      return 0;
    }
    return 1;
  }
  for (size_t i = 1; i < upper.size(); ++i) {
    switch (upper[i]) {
      case 'K':
        options.keep = true;
        break;
      case 'N':
        options.dry_run = true;
        break;
      case 'H':
        options.help = true;
        break;
      case 'O':
        // The folder follows, in the same argument or as the next one.
        if (i + 1 < arg.size()) {
          options.output_folder = arg.substr(i + 1);
          return 1;
        }
        if (next == nullptr || *next == '\0') {
          return 0;
        }
        options.output_folder = next;
        return 2;
      default:
        return 0;
    }
  }
  return 1;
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

RunArguments ReadArguments(int argc, const char* const* argv) {
  RunArguments line;
  int first = 1;
  while (first < argc) {
    const std::string_view arg = argv[first];
    if (arg == "--") {
      ++first;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      break;  // the name, or "-" alone, which is a name too
    }
    const std::string upper = UpperCase(arg);
    const int taken =
        ReadOption(arg, upper, first + 1 < argc ? argv[first + 1] : nullptr, line.options);
    if (taken == 0) {
      line.options.not_understood = arg;
      return line;
    }
    first += taken;
  }
  // The rest is read as the command line always was, from its own program name on.
  std::vector<const char*> rest = {argc > 0 ? argv[0] : ""};
  rest.insert(rest.end(), argv + first, argv + argc);
  const auto count = static_cast<int>(rest.size());
  line.tail = CommandTailFrom(count, rest.data());
  line.typed_tail = CommandTailFrom(count, rest.data(), TailLetters::kAsTyped);
  return line;
}

bool IsKeepOption(std::string_view word) { return word == "-K" || word == "--KEEP"; }

bool IsLeadingOption(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || IsKeepOption(word)) {
    return false;
  }
  CommandOptions options;
  const std::string folder = "F";  // stands for the folder a trailing -o would take
  return ReadOption(word, word, folder.c_str(), options) != 0;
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
