#pragma once

#include <string>
#include <string_view>

namespace qv {

// The command tail of a command line: leading blanks (code 32 only) removed, a-z upper-cased
// (unless keep_case), cut at the first CR or NUL, trailing blanks kept.
std::string CommandTail(std::string_view command_line, bool keep_case = false);

// The command tail of this run: the arguments after the program name joined with single
// blanks, then the rules of CommandTail.
std::string CommandTailFrom(int argc, const char* const* argv, bool keep_case = false);

}  // namespace qv
