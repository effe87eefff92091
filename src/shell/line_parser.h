#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// What a command line asks for once its conditions hold.
enum class CommandKind {
  kNothing,  // an empty line, or redirections only
  kDelete,   // "del NAME"
  kCopy,     // "copy SOURCE DEST"
  kProgram,  // any other first word: a program and its arguments
};

// One parsed command line. Words are separated by blanks and tabs outside double quotes, which
// are dropped; otherwise they are taken literally: no wildcard expansion, no variables.
struct CommandLine {
  std::vector<std::string> conditions;  // "if exist NAME" names, in order; all must exist
  CommandKind kind = CommandKind::kNothing;
  std::vector<std::string> words;  // kDelete: NAME; kCopy: SOURCE, DEST; kProgram: all words
  std::string input;               // "< NAME", empty when there is none
  std::string output;              // "> NAME" or ">> NAME", empty when there is none
  bool append = false;             // the output was given as ">>"
};

// Parses a command line. "<" and ">" need no blank around them; where one is given twice,
// the last one counts. Error, with a short message, when the line cannot be carried out (a
// redirection without a name, a bad "if", a wrong number of names).
Result<CommandLine> ParseCommandLine(std::string_view line);

}  // namespace qv
