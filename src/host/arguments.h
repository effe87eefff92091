#pragma once

#include <string>
#include <string_view>

namespace qv {

// A blank between the other characters of the name's argument, as the tail holds it: no argument
// can hold this character, and only blanks separate words, so the word keeps it. WordText
// gives it back as a blank.
inline constexpr char kBlankInArgument = '\0';

// A tail's letters a-z: upper-cased, as the run reads its words, or as typed, for showing a
// name back as the user wrote it.
enum class TailLetters { kUpperCased, kAsTyped };

// The command tail of a command line: leading blanks (code 32 only) removed, a-z upper-cased
// (unless kAsTyped), cut at the first CR or NUL, trailing blanks kept.
std::string CommandTail(std::string_view command_line,
                        TailLetters letters = TailLetters::kUpperCased);

// The command tail of this run: the arguments after the program name joined with single
// blanks, then the rules of CommandTail, but for the blanks inside the first argument that is
// not all blanks, the name (between its first and last character that is no blank), which the
// tail holds as kBlankInArgument.
std::string CommandTailFrom(int argc, const char* const* argv,
                            TailLetters letters = TailLetters::kUpperCased);

// A word of the tail as the run uses it: each kBlankInArgument a blank again.
std::string WordText(std::string_view word);

}  // namespace qv
