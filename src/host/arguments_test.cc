#include "host/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace qv {
namespace {

TEST(CommandTailTest, LeadingBlanksGoLettersRiseTrailingBlanksStay) {
  EXPECT_EQ("FOO.ZIP 1200  ", CommandTail("   foo.zip 1200  "));
  EXPECT_EQ("", CommandTail("    "));
  EXPECT_EQ("A\tB\xe9", CommandTail("a\tb\xe9"));
  EXPECT_EQ("AB", CommandTail(std::string("ab\rcd", 5)));
  // Without the length 5 the string would end at the NUL before CommandTail saw it.
  EXPECT_EQ("AB", CommandTail(std::string("ab\0cd", 5)));
  EXPECT_EQ("KEEP.ZIP", UpperCase("Keep.zip"));
}

TEST(CommandTailTest, BlanksInsideTheNameBelongToItOthersSeparate) {
  struct ArgsCase {
    std::vector<const char*> args;  // after the program's name
    std::string tail;               // with kBlankInArgument shown as "_"
  };
  const ArgsCase cases[] = {
      {{"My Documents/photos.zip", "100000"}, "MY_DOCUMENTS/PHOTOS.ZIP 100000"},
      // Blanks at an argument's ends separate, as the joined tail always had them.
      {{"  numbers ", " 2000 "}, "NUMBERS   2000 "},
      {{"help "}, "HELP "},
      {{"a  b", "x"}, "A__B X"},
      {{"a\tb c"}, "A\tB_C"},
      {{"ab\rc d", "1"}, "AB"},
      // A script's "$SIZE $KEEP" is two words, as the joined tail always had them.
      {{"t", "4000 KEEP"}, "T 4000 KEEP"},
      {{"My Docs/t", "4000  keep"}, "MY_DOCS/T 4000  KEEP"},
      // An empty or all-blank argument before the name is not the name.
      {{"", " ", "a b", "1 2"}, "A_B 1 2"},
  };
  for (const ArgsCase& c : cases) {
    std::vector<const char*> argv = {"quorvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string tail = CommandTailFrom(static_cast<int>(argv.size()), argv.data());
    for (char& ch : tail) {
      ch = ch == kBlankInArgument ? '_' : ch;
    }
    EXPECT_EQ(c.tail, tail);
  }
  EXPECT_EQ("MY DOCS", WordText(std::string("MY\0DOCS", 7)));
}

TEST(RunArgumentsTest, OptionsBeforeTheNameThenTheTail) {
  struct OptionsCase {
    const char* name;
    std::vector<const char*> args;  // after the program's name
    std::string options;            // the options read, as read_back writes them
    std::string tail;
  };
  // What was read, in one line: the flags given of "nkhv", then the folder and the option not
  // understood.
  auto read_back = [](const CommandOptions& o) {
    std::string text;
    text += o.dry_run ? "n" : "";
    text += o.keep ? "k" : "";
    text += o.help ? "h" : "";
    text += o.version ? "v" : "";
    text += o.output_folder.empty() ? "" : " o=" + o.output_folder;
    text += o.not_understood.empty() ? "" : " ?=" + o.not_understood;
    return text;
  };
  const OptionsCase cases[] = {
      {"NoOptions", {"kilo", "1200", "keep"}, "", "KILO 1200 KEEP"},
      {"Keep", {"-k", "kilo", "1200"}, "k", "KILO 1200"},
      {"LongKeepAnyCase", {"--Keep", "kilo", "1200"}, "k", "KILO 1200"},
      {"DryRun", {"--dry-run", "kilo", "1200"}, "n", "KILO 1200"},
      {"OutputFolderAsTyped", {"-o", "Out Dir", "kilo", "1200"}, " o=Out Dir", "KILO 1200"},
      {"OutputFolderJoined", {"-oout", "kilo", "1"}, " o=out", "KILO 1"},
      {"LongOutput", {"--output", "out", "kilo", "1"}, " o=out", "KILO 1"},
      {"LongOutputWithEquals", {"--OUTPUT=a=b", "kilo", "1"}, " o=a=b", "KILO 1"},
      {"ShortOnesTogether", {"-nko", "out", "kilo", "1"}, "nk o=out", "KILO 1"},
      {"Help", {"-h"}, "h", ""},
      {"Version", {"--version", "kilo"}, "v", "KILO"},
      // After the name, options are words of the tail, read as the run reads them.
      {"OptionsAfterTheNameAreWords", {"kilo", "1200", "-k"}, "", "KILO 1200 -K"},
      {"OutputAfterTheNameIsAWord", {"kilo", "1", "-o"}, "", "KILO 1 -O"},
      {"DoubleDashEndsThem", {"-k", "--", "-n", "1"}, "k", "-N 1"},
      {"DashAloneIsAName", {"-", "1"}, "", "- 1"},
      {"Unknown", {"-x", "kilo", "1"}, " ?=-x", ""},
      {"UnknownAmongShortOnes", {"-kx", "kilo", "1"}, "k ?=-kx", ""},
      {"UnknownLong", {"--keeps", "kilo", "1"}, " ?=--keeps", ""},
      {"OutputWithoutFolder", {"-o"}, " ?=-o", ""},
      {"OutputEmpty", {"--output=", "kilo", "1"}, " ?=--output=", ""},
      {"NameWithBlanksAfterOptions",
       {"-k", "My Docs/k", "1 keep"},
       "k",
       std::string("MY\0DOCS/K 1 KEEP", 16)},
  };
  for (const OptionsCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const char*> argv = {"quorvel"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunArguments line = ReadArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(c.options, read_back(line.options));
    EXPECT_EQ(c.tail, line.tail);
    EXPECT_EQ(UpperCase(line.typed_tail), line.tail);
  }
}

TEST(RunArgumentsTest, WordsOfTheTailThatAreOptions) {
  for (const char* word : {"-K", "--KEEP"}) {
    EXPECT_TRUE(IsKeepOption(word)) << word;
    EXPECT_FALSE(IsLeadingOption(word)) << word;
  }
  for (const char* word : {"-N", "-O", "--DRY-RUN", "--OUTPUT", "--OUTPUT=X", "-NK", "-H"}) {
    EXPECT_TRUE(IsLeadingOption(word)) << word;
  }
  for (const char* word : {"KEEP", "-", "--", "-X", "--KEEPS", "-5", "--OUTPUT="}) {
    EXPECT_FALSE(IsKeepOption(word) || IsLeadingOption(word)) << word;
  }
}

}  // namespace
}  // namespace qv
