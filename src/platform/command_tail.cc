/*
 * Joins the arguments after the program name with single spaces, then drops leading spaces, cuts
 * the line at the first carriage return or NUL and puts it in upper case unless keep_case is set.
 */
#include "platform/command_tail.h"

#include "platform/text.h"

namespace qv {

std::string CommandTail(std::string_view command_line, bool keep_case) {
  size_t start = 0;
  while (start < command_line.size() && command_line[start] == ' ') {
    ++start;
  }
  std::string tail;
  for (size_t i = start; i < command_line.size(); ++i) {
    char c = command_line[i];
    if (c == '\r' || c == '\0') {
      break;
    }
    tail.push_back(keep_case ? c : UpperAscii(c));
  }
  return tail;
}

std::string CommandTailFrom(int argc, const char* const* argv, bool keep_case) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) {
      line.push_back(' ');
    }
    line += argv[i];
  }
  return CommandTail(line, keep_case);
}

}  // namespace qv
