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

// What the options in front of the name ask for. Options are read in any case, up to the first
// argument that does not begin with "-" (or is "-" alone), or up to "--", which ends them.
// Short ones may stand together (-nk, -no DIR, -oDIR).
struct CommandOptions {
  std::string output_folder;   // -o DIR, --output DIR, --output=DIR, as typed; empty: none
  bool dry_run = false;        // -n, --dry-run
  bool keep = false;           // -k, --keep
  bool help = false;           // -h, --help
  bool version = false;        // --version
  std::string not_understood;  // the first option not understood, or -o without a folder
};

// A run's command line: its options, and the command tail of the arguments after them.
struct RunArguments {
  CommandOptions options;
  std::string tail;        // CommandTailFrom the arguments after the options
  std::string typed_tail;  // the same with its letters as typed
};

// Reads argv (argv[0] the program) into its options and its command tail.
RunArguments ReadArguments(int argc, const char* const* argv);

// Whether a word of the upper-cased tail is the keep option (-K, --KEEP), which may stand
// where KEEP does.
bool IsKeepOption(std::string_view word);

// Whether a word of the upper-cased tail is one of the other options, which go before the
// name: -N, -O, -H and their long forms, --OUTPUT=DIR, and short ones together (-NK).
bool IsLeadingOption(std::string_view word);

}  // namespace qv
