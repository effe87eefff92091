#include "shell/line_parser.h"

#include <cstddef>
#include <string>
#include <vector>

#include "base/text.h"

namespace qv {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsRedirection(char c) { return c == '<' || c == '>'; }

bool IsWord(std::string_view word, std::string_view keyword) {
  return EqualIgnoringCase(word, keyword);
}

// A word runs up to a blank, a tab or a redirection sign outside double quotes; the quotes
// themselves are dropped, so "My Documents/A.ZIP" is one word. A quote left open runs to the
// end of the line.
std::string TakeWord(std::string_view line, size_t& at) {
  std::string word;
  bool quoted = false;
  while (at < line.size() && (quoted || (!IsBlank(line[at]) && !IsRedirection(line[at])))) {
    if (line[at] == '"') {
      quoted = !quoted;
    } else {
      word.push_back(line[at]);
    }
    ++at;
  }
  return word;
}

}  // namespace

Result<CommandLine> ParseCommandLine(std::string_view line) {
  CommandLine command;
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    char c = line[at];
    if (IsBlank(c)) {
      ++at;
      continue;
    }
    if (!IsRedirection(c)) {
      words.push_back(TakeWord(line, at));
      continue;
    }
    ++at;
    bool append = c == '>' && at < line.size() && line[at] == '>';
    if (append) {
      ++at;
    }
    while (at < line.size() && IsBlank(line[at])) {
      ++at;
    }
    std::string name = TakeWord(line, at);
    if (name.empty()) {
      return Error{c == '>' ? "Missing file name after >" : "Missing file name after <"};
    }
    if (c == '>') {
      command.output = name;
      command.append = append;
    } else {
      command.input = name;
    }
  }

  size_t first = 0;
  while (first < words.size() && IsWord(words[first], "if")) {
    // Only the test for a file is known, and it must guard a command.
    if (first + 3 >= words.size() || !IsWord(words[first + 1], "exist")) {
      return Error{"Syntax error: if exist NAME command"};
    }
    command.conditions.push_back(words[first + 2]);
    first += 3;
  }
  command.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first), words.end());
  if (command.words.empty()) {
    return command;
  }
  const std::string& verb = command.words.front();
  if (IsWord(verb, "del") || IsWord(verb, "erase")) {
    if (command.words.size() != 2) {
      return Error{"Syntax error: del NAME"};
    }
    command.kind = CommandKind::kDelete;
    command.words.erase(command.words.begin());
  } else if (IsWord(verb, "copy")) {
    if (command.words.size() != 3) {
      return Error{"Syntax error: copy SOURCE DEST"};
    }
    command.kind = CommandKind::kCopy;
    command.words.erase(command.words.begin());
  } else {
    command.kind = CommandKind::kProgram;
  }
  return command;
}

}  // namespace qv
