#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "run_program.h"
#include "scoped_env.h"
#include "shell/interpreter.h"
#include "shell/line_parser.h"
#include "temp_dir.h"
#include "zip_builder.h"
#include "zipdir/archive_directory.h"

namespace qv {
namespace {

using Words = std::vector<std::string>;

// One line and what parsing it must give. The defaults let a failing row stop after the message,
// since the test looks at no other field once an error is expected.
struct ParseCase {
  const char* name;
  std::string line;
  std::string error;  // empty: the line parses
  Words conditions = {};
  CommandKind kind = CommandKind::kNothing;
  Words words = {};
  std::string input = {};
  std::string output = {};
  bool append = false;
};

// Each row's name becomes part of a test name, so it must be unique and made of letters, digits or
// underscores. LastRedirectionCounts shows that a later sign replaces all of an earlier one: ">>
// a" sets output "a" with append true, "> b" then sets output "b" and append back to false, and "<
// d" replaces "c". In IfWithoutCommand the redirection is taken out first, which leaves three
// words; the parser wants at least one more after the name and reports the syntax error.
const ParseCase kParseCases[] = {
    {"ChunkCopy",
     "copy NUMBERS.ZIP QVTEMP.ZIP > null",
     "",
     {},
     CommandKind::kCopy,
     {"NUMBERS.ZIP", "QVTEMP.ZIP"},
     "",
     "null",
     false},
    {"ArchiverLine",
     "pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > null",
     "",
     {},
     CommandKind::kProgram,
     {"pkzip", "-d", "QVTEMP.ZIP", "*.*", "-x@QVLIST.$$$"},
     "",
     "null",
     false},
    {"IfExistDel",
     "if exist NUMBERSA.ZIP del NUMBERSA.ZIP",
     "",
     {"NUMBERSA.ZIP"},
     CommandKind::kDelete,
     {"NUMBERSA.ZIP"},
     "",
     "",
     false},
    {"KeywordsIgnoreCase",
     "IF Exist a ERASE b",
     "",
     {"a"},
     CommandKind::kDelete,
     {"b"},
     "",
     "",
     false},
    {"NestedIf",
     "if exist a if exist b copy a b",
     "",
     {"a", "b"},
     CommandKind::kCopy,
     {"a", "b"},
     "",
     "",
     false},
    {"RedirectionsWithoutBlanks",
     "prog>null<in arg",
     "",
     {},
     CommandKind::kProgram,
     {"prog", "arg"},
     "in",
     "null",
     false},
    {"RedirectionFirstAndAppend",
     ">>log prog",
     "",
     {},
     CommandKind::kProgram,
     {"prog"},
     "",
     "log",
     true},
    {"LastRedirectionCounts",
     "prog >> a > b < c < d",
     "",
     {},
     CommandKind::kProgram,
     {"prog"},
     "d",
     "b",
     false},
    {"TabsSeparate", "copy\ta\t \tb\t", "", {}, CommandKind::kCopy, {"a", "b"}, "", "", false},
    {"EmptyLine", " \t ", "", {}, CommandKind::kNothing, {}, "", "", false},
    {"RedirectionOnly", "> null", "", {}, CommandKind::kNothing, {}, "", "null", false},
    {"ShellSignsAreLiteral",
     "prog a;b $(x) `y` a&&b a|b \"c d\" *",
     "",
     {},
     CommandKind::kProgram,
     {"prog", "a;b", "$(x)", "`y`", "a&&b", "a|b", "c d", "*"},
     "",
     "",
     false},
    {"QuotedNamesWithBlanks",
     "if exist \"MY DOCS/PHOTOSA.ZIP\" del \"MY DOCS/PHOTOSA.ZIP\"",
     "",
     {"MY DOCS/PHOTOSA.ZIP"},
     CommandKind::kDelete,
     {"MY DOCS/PHOTOSA.ZIP"},
     "",
     "",
     false},
    {"QuotesInsideAWordAndAroundSigns",
     "copy a\" b\"c \"x > y\">\"n ul\"",
     "",
     {},
     CommandKind::kCopy,
     {"a bc", "x > y"},
     "",
     "n ul",
     false},
    {"QuoteLeftOpenRunsToTheEnd",
     "del \"a b > c",
     "",
     {},
     CommandKind::kDelete,
     {"a b > c"},
     "",
     "",
     false},
    {"VerbNeedsWholeWord",
     "copyx a b",
     "",
     {},
     CommandKind::kProgram,
     {"copyx", "a", "b"},
     "",
     "",
     false},
    {"IfInsideIsAWord", "del if", "", {}, CommandKind::kDelete, {"if"}, "", "", false},
    {"OutputWithoutName", "prog >", "Missing file name after >"},
    {"InputFollowedByOutput", "prog < > x", "Missing file name after <"},
    {"IfWithoutExist", "if a==b del a", "Syntax error: if exist NAME command"},
    {"IfWithoutCommand", "if exist a > null", "Syntax error: if exist NAME command"},
    {"DelWithoutName", "del > null", "Syntax error: del NAME"},
    {"DelOfTwoNames", "if exist a del a b", "Syntax error: del NAME"},
    {"CopyOfOneName", "copy a", "Syntax error: copy SOURCE DEST"},
    {"CopyOfThreeNames", "copy a b c", "Syntax error: copy SOURCE DEST"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ParseCase. Without it a failing row is shown as raw bytes rather than as its command line.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.line; }

class ParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, MatchesTable) {
  const ParseCase& c = GetParam();
  Result<CommandLine> got = ParseCommandLine(c.line);
  if (!c.error.empty()) {
    // An assertion that ends the test, because the next line asks for an error that a successful
    // result does not hold.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(c.error, got.error());
    return;
  }
  // The comparisons below dereference the result, so a failed parse must end the test here.
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(c.conditions, got->conditions);
  EXPECT_EQ(c.kind, got->kind);
  EXPECT_EQ(c.words, got->words);
  EXPECT_EQ(c.input, got->input);
  EXPECT_EQ(c.output, got->output);
  EXPECT_EQ(c.append, got->append);
}

INSTANTIATE_TEST_SUITE_P(Table, ParseTest, testing::ValuesIn(kParseCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The real interpreter, run in a work directory below a root that also holds a bin directory
// for programs, so that a test sees anything touched outside the work directory.
class ShellTest : public testing::Test {
 protected:
  // Both paths are built from root_, and members are initialised in the order they are declared,
  // so root_ has to stay declared ahead of work_ and bin_.
  ShellTest() : work_(root_ / "work"), bin_(root_ / "bin") {
    std::filesystem::create_directory(work_);
    std::filesystem::create_directory(bin_);
  }

  // Hands the line over as a single argument, so no other shell splits or expands it first. An
  // empty path means a PATH of bin_ alone; a test whose program needs cat, sleep or python3 has to
  // name the system directories itself.
  test::ProgramResult Run(const std::string& line, const std::string& path = "") const {
    test::ProgramOptions options;
    options.cwd = work_;
    options.env.emplace("PATH", path.empty() ? bin_ : path);
    return test::RunProgram({test::BinDir() + "/qvshell", "/C", line}, options);
  }

  void Write(const std::string& name, std::string_view bytes) const {
    root_.Write("work/" + name, bytes);
  }
  std::string Read(const std::string& name) const { return root_.Read("work/" + name); }
  bool Exists(const std::string& name) const { return root_.Exists("work/" + name); }

  // The names in the work directory.
  std::set<std::string> Files() const {
    // A set, so that comparisons do not depend on the order in which the directory lists its
    // entries. Subdirectories are counted too, and names keep the case they have on disk.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(work_)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A program in dir that writes its arguments, one a line, to bin/ARGS and exits with 3.
  std::string Recorder(const std::string& dir, const std::string& name) const {
    std::string path = dir + "/" + name;
    // The stream is a temporary, closed at the end of this statement, so the script is complete
    // before anything runs it. "$@" keeps the arguments apart, and printf repeats its format for
    // each of them. The output path is absolute, so the record lands in bin whatever directory the
    // program starts in. Status 3 differs from the 0, 1 and 127 these tests expect of the
    // interpreter itself, so seeing it proves the program's own status came through.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << bin_ << "/ARGS'\nexit 3\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  // The script opens ARGS with ">", so this gives the arguments of the latest recorded run only.
  std::string RecordedArgs() const { return root_.Read("bin/ARGS"); }

  test::TempDir root_;
  std::string work_;
  std::string bin_;
};

TEST_F(ShellTest, IfExistRunsTheRestOnlyWhenAFileMatches) {
  Write("keep.txt", "k");
  struct Case {
    const char* condition;
    bool runs;
  };
  const Case cases[] = {{"KEEP.TXT", true},  {"keep.txt", true}, {"*.TXT", true}, {"k?EP.*", true},
                        {"GONE.TXT", false}, {"*.ZIP", false},   {"a;b", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.condition);
    // The condition is put into the line unquoted, so it must hold no blank. A condition that
    // fails is no error: the status is 0 in both cases, and only the file RAN tells them apart.
    test::ProgramResult result = Run(std::string("if exist ") + c.condition + " copy keep.txt RAN");
    EXPECT_EQ(0, result.status);
    EXPECT_EQ(c.runs, Exists("RAN"));
    // Clears the trace for the next case; removing a file that is not there is no error.
    std::filesystem::remove(work_ + "/RAN");
  }
  // A directory is not a file.
  std::filesystem::create_directory(work_ + "/SUB.TXT");
  // With keep.txt still there, "*.TXT" would match it and the copy would rightly run. The new
  // source has no extension, so it cannot match either.
  std::filesystem::remove(work_ + "/keep.txt");
  Write("src", "s");
  Run("if exist SUB.TXT copy src RAN");
  Run("if exist *.TXT copy src RAN");
  EXPECT_FALSE(Exists("RAN"));
}

TEST_F(ShellTest, DelRemovesWhatMatchesWithoutRegardToCase) {
  Write("a.tmp", "");
  Write("B.TMP", "");
  Write("c.txt", "");
  test::ProgramResult result = Run("del *.tmp");
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ(std::set<std::string>{"c.txt"}, Files());

  result = Run("del C.TXT");
  EXPECT_EQ(0, result.status);
  EXPECT_TRUE(Files().empty());

  // The same line again, now with nothing to match: status 1, and the message repeats the name as
  // it was typed.
  result = Run("del C.TXT");
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("File not found: C.TXT\r\n", result.out);
}

// A del that fails says why and names what it was given; the interpreter goes on to its end.
TEST_F(ShellTest, DelThatFailsSaysWhyAndLeavesTheFile) {
  Write("KEEP.TXT", "kept");
  // POSIX lets a read-only file be unlinked when its directory is writable, so the refusal
  // expected below has to come from the interpreter's own rule.
  std::filesystem::permissions(root_ / "work/KEEP.TXT", std::filesystem::perms::owner_read);
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"del KEEP.TXT", "Path/File access error: KEEP.TXT"},
      {"del A+B", "Bad file name: A+B"},
      {"del D:KEEP.TXT", "Device unavailable: D:KEEP.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::ProgramResult result = Run(c.line);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(std::string(c.message) + "\r\n", result.out);
    EXPECT_EQ("kept", Read("KEEP.TXT"));
  }
}

TEST_F(ShellTest, CopyReplacesTheDestinationByteForByte) {
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>((i * 7) % 256));
  }
  Write("data.bin", bytes);
  // The run's own work copy, which the main program made and holds: longer than the copy,
  // none of it may survive.
  Result<HostFile> held = HostFile::CreateWorkFile(work_ + "/qvtemp.zip", 0600);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->Write(std::string(400000, 'x')));
  test::ProgramResult result = Run("copy DATA.BIN QVTEMP.ZIP");
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("        1 file(s) copied\r\n", result.out);
  EXPECT_TRUE(bytes == Read("qvtemp.zip"));  // too long to print
  EXPECT_EQ((std::set<std::string>{"data.bin", "qvtemp.zip"}), Files());

  // A new file takes the name's upper-case form, which the main program finds again.
  EXPECT_EQ(0, Run("copy data.bin new.zip").status);
  EXPECT_TRUE(bytes == Read("NEW.ZIP"));
}

TEST_F(ShellTest, CopyThatCannotBeMadeLeavesTheFilesAlone) {
  Write("data.bin", "precious");
  Write("old.zip", "old");
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"copy DATA.BIN data.bin", "Cannot copy a file onto itself: data.bin"},
      {"copy MISSING.BIN old.zip", "File not found: MISSING.BIN"},
      {"copy *.BIN old.zip", "Bad file name: *.BIN"},
      {"copy data.bin NOSUCH/OLD.ZIP", "Cannot create NOSUCH/OLD.ZIP"},
      // A file that is there and not the run's own is never written over.
      {"copy data.bin OLD.ZIP", "Cannot create OLD.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    test::ProgramResult result = Run(c.line);
    EXPECT_EQ(1, result.status);
    EXPECT_EQ(std::string(c.message) + "\r\n        0 file(s) copied\r\n", result.out);
    EXPECT_EQ("precious", Read("data.bin"));
    EXPECT_EQ("old", Read("old.zip"));
    EXPECT_EQ((std::set<std::string>{"data.bin", "old.zip"}), Files());
  }
}

TEST_F(ShellTest, CopyAcrossFileSystems) {
  struct stat shm;
  struct stat work;
  // Renames and hard links do not cross file systems, so the test means something only when the
  // two device numbers differ; the number of work is read only once both stat calls have
  // succeeded.
  if (stat("/dev/shm", &shm) != 0 || stat(work_.c_str(), &work) != 0 || shm.st_dev == work.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // A name within the 8.3 rule, unique to this process.
  std::string source = "/dev/shm/Q" + std::to_string(getpid() % 10000000) + ".BIN";
  std::string bytes(3 << 20, 'q');
  // A zero byte inside the 3 MiB shows that the copy goes by length and not by a terminator.
  bytes[12345] = '\0';
  std::ofstream(source, std::ios::binary) << bytes;
  test::ProgramResult result = Run("copy " + source + " COPY.BIN");
  // The source lies outside the temporary root, so the test removes it itself, as soon as the run
  // is over and before any check.
  std::filesystem::remove(source);
  EXPECT_EQ(0, result.status) << result.out;
  EXPECT_TRUE(bytes == Read("COPY.BIN"));  // too long to print
}

TEST_F(ShellTest, OutputToNullIsTheFileDeletedAsNULL) {
  Write("a.txt", "a");
  ASSERT_EQ(0, Run("copy a.txt b.txt > null").status);
  EXPECT_EQ((std::set<std::string>{"a.txt", "B.TXT", "NULL"}), Files());
  EXPECT_EQ("        1 file(s) copied\r\n", Read("NULL"));
  ASSERT_EQ(0, Run("del NULL").status);
  EXPECT_FALSE(Exists("NULL"));

  // A user's own file of that name, in any case, is left as it is: the line fails.
  Write("Null", "the user's");
  test::ProgramResult refused = Run("copy a.txt c.txt > null");
  EXPECT_EQ(1, refused.status);
  EXPECT_EQ("Cannot create null\r\n", refused.out);
  EXPECT_EQ("the user's", Read("Null"));
  std::filesystem::remove(work_ + "/Null");

  // The run's own, made and held by the main program in another case, is emptied and written,
  // not joined by a second one.
  Result<HostFile> held = HostFile::CreateWorkFile(work_ + "/null", 0600);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->Write(std::string(100, 'j')));
  ASSERT_EQ(0, Run("copy a.txt c.txt >NULL").status);
  EXPECT_EQ("        1 file(s) copied\r\n", Read("null"));
  ASSERT_EQ(0, Run("copy a.txt d.txt>>Null").status);
  EXPECT_EQ("        1 file(s) copied\r\n        1 file(s) copied\r\n", Read("null"));
  EXPECT_EQ((std::set<std::string>{"a.txt", "B.TXT", "C.TXT", "D.TXT", "null"}), Files());
}

// Inside the main program, the archiver's run that the plan answers writes its message over
// the bytes its output file held and cuts what is left: the file holds that message alone, as
// after the emptying any other line's redirection makes.
TEST_F(ShellTest, PlannedArchiverRunLeavesOnlyItsMessageInItsOutput) {
  Write("A.ZIP", test::ZipBuilder{}.Add("A.TXT", 10).Add("B.TXT", 20).Add("C.TXT", 30).Bytes());
  Write("QVLIST.$$$", "B.TXT\r\n");
  const std::string archiver = bin_ + "/pkzip";
  std::ofstream(archiver) << "#!/bin/sh\nexit 9\n";
  chmod(archiver.c_str(), 0755);
  const std::string before = std::filesystem::current_path();
  ASSERT_EQ(0, chdir(work_.c_str()));
  test::ScopedEnv path("PATH", bin_.c_str());
  {
    Result<HostFile> file = HostFile::OpenForReading(work_ + "/A.ZIP", LinkRule::kNoFollow);
    ASSERT_TRUE(file) << file.error();
    Result<ArchiveDirectory> directory = ReadCheckedDirectory(*file);
    ASSERT_TRUE(directory) << directory.error();
    Result<FileIdentity> identity = file->Identity();
    ASSERT_TRUE(identity);
    std::string shown;
    InterpreterHooks hooks{[&shown](std::string_view text) { shown += text; },
                           [](const std::string&, const std::vector<std::string>&, int, int) {
                             return Result<int>(Error{"no program runs here"});
                           }};
    Interpreter inside(std::move(hooks), bin_,
                       KnownArchive{work_ + "/A.ZIP", &*file, *identity, &*directory, archiver,
                                    "QVTEMP.ZIP", HeldFolder{}});
    // The work files, as the main program makes them before a chunk's lines.
    Result<HostFile> held_copy = HostFile::CreateWorkFile(work_ + "/QVTEMP.ZIP", 0600);
    Result<HostFile> held_null = HostFile::CreateWorkFile(work_ + "/NULL", 0600);
    ASSERT_TRUE(held_copy && held_null);
    EXPECT_EQ(0, inside.CarryOut("copy A.ZIP QVTEMP.ZIP > NULL"));
    EXPECT_EQ("        1 file(s) copied\r\n", Read("NULL"));
    Write("NULL", std::string(200, 'j'));
    inside.one_pass()->Plan(work_ + "/QVLIST.$$$", {1});
    EXPECT_EQ(0, inside.CarryOut("pkzip -d QVTEMP.ZIP *.* -x@QVLIST.$$$ > NULL"));
    EXPECT_TRUE(inside.one_pass()->TakeWritten());
    EXPECT_EQ("2 entries deleted, 1 kept\r\n", Read("NULL"));
    EXPECT_EQ("", shown);
  }
  ASSERT_EQ(0, chdir(before.c_str()));
}

TEST_F(ShellTest, InputAndOutputRedirectionOfAProgram) {
  Write("input.txt", "line one\r\nline two\r\n");
  // The input is found although its case differs, and the new output file is named OUT.TXT. PATH
  // is given because cat is not in bin_.
  test::ProgramResult result = Run("cat <INPUT.TXT > Out.Txt", "/usr/bin:/bin");
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("", result.out);
  EXPECT_EQ("line one\r\nline two\r\n", Read("OUT.TXT"));

  // A missing input stops the command before it runs, and makes no output file.
  result = Run("cat < missing.txt > SECOND.TXT", "/usr/bin:/bin");
  EXPECT_EQ(1, result.status);
  EXPECT_EQ("Cannot read missing.txt\r\n", result.out);
  EXPECT_FALSE(Exists("SECOND.TXT"));
}

// Started with its standard streams closed, the interpreter must not take a redirected file for
// one of them and close it again behind the program's back.
TEST_F(ShellTest, RedirectionWithTheStandardStreamsClosed) {
  Write("input.txt", "line one\r\n");
  test::ProgramOptions options;
  options.cwd = work_;
  options.env.emplace("PATH", "/usr/bin:/bin");
  // After -c and its script, sh takes the next argument as $0 and the rest as "$@", so exec
  // replaces sh with qvshell and the status is qvshell's. With descriptors 0, 1 and 2 closed, the
  // next files opened get exactly those numbers, as POSIX hands out the lowest free one.
  test::ProgramResult result =
      test::RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" <&- >&- 2>&-",
                        test::BinDir() + "/qvshell", "/C", "cat <INPUT.TXT > Out.Txt"},
                       options);
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("line one\r\n", Read("OUT.TXT"));
}

TEST_F(ShellTest, ProgramsComeFromPathOrTheOwnDirectoryNeverTheCurrentOne) {
  Recorder(bin_, "rec");
  // The wildcard and the dollar signs must reach the program as typed, since the interpreter
  // expands neither.
  test::ProgramResult result = Run("rec -d QVTEMP.ZIP *.* -x@QVLIST.$$$");
  EXPECT_EQ(3, result.status);
  EXPECT_EQ("-d\nQVTEMP.ZIP\n*.*\n-x@QVLIST.$$$\n", RecordedArgs());

  // Relative PATH entries, empty ones included, stand for the current directory: skipped.
  std::filesystem::remove(bin_ + "/ARGS");
  // A program in the current directory, which would leave bin/ARGS if it were ever started. The
  // old record was removed just before, so its absence below is proof that it was not.
  Recorder(work_, "local");
  for (const char* path : {"/nonexistent", ":.:/nonexistent", "work:."}) {
    SCOPED_TRACE(path);
    result = Run("local arg", path);
    EXPECT_EQ(127, result.status);
    EXPECT_EQ("Program not found: local\r\n", result.out);
    // Spelling out the current directory does not help either: the name is still not found.
    EXPECT_EQ(127, Run("./local arg", path).status);
  }
  EXPECT_FALSE(root_.Exists("bin/ARGS"));

  // The interpreter's own directory comes after PATH.
  Write("a.txt", "a");
  // PATH leads nowhere, so the outer qvshell can find the inner one only beside itself. B.TXT then
  // exists only if the inner one ran and made the copy.
  result = Run("qvshell /C copy a.txt b.txt", "/nonexistent");
  EXPECT_EQ(0, result.status);
  EXPECT_EQ("a", Read("B.TXT"));
}

// Some parents start their children with the child signal ignored. The kernel then reaps a
// program unasked, and the interpreter must still learn how it ended.
TEST_F(ShellTest, ProgramStatusWithTheChildSignalIgnoredAtStart) {
  Recorder(bin_, "rec");
  test::ProgramOptions options;
  options.cwd = work_;
  options.env.emplace("PATH", bin_ + ":/usr/bin:/bin");
  // An ignored signal stays ignored across exec, while a handler would be reset, so qvshell starts
  // with SIGCHLD ignored. Under -c, sys.argv[0] is "-c" and the program to start is sys.argv[1].
  const std::string ignoring_start =
      "import os, signal, sys\n"
      "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
      "os.execv(sys.argv[1], sys.argv[1:])";
  test::ProgramResult result = test::RunProgram(
      {"python3", "-c", ignoring_start, test::BinDir() + "/qvshell", "/C", "rec -d X"}, options);
  // With the signal still ignored, waiting for the child would fail with ECHILD and its status 3
  // would be lost.
  EXPECT_EQ(3, result.status) << result.err;
  EXPECT_EQ("-d\nX\n", RecordedArgs());
}

TEST_F(ShellTest, ShellSignsInNamesRunNothingAndTouchNothingOutside) {
  Recorder(bin_, "rec");
  Write("a.txt", "a");
  std::string touch = "/usr/bin/touch " + root_.path() + "/PWNED";
  // The parser splits only at blanks, so the signs merely change the words. "del a.txt;..." and
  // "copy a.txt `touch PWNED`" have too many words and are syntax errors. In the "if" line the
  // condition is the name "a.txt|touch", and what it guards starts with the word PWNED, not with
  // del.
  const std::string lines[] = {
      "del a.txt;" + touch,
      "del x&&touch PWNED",
      "copy a.txt b$(touch${IFS}PWNED)",
      "copy a.txt `touch PWNED`",
      "if exist a.txt|touch PWNED del a.txt",
      "copy a.txt (c)&touch",
      "rec > o$(touch PWNED)",
      "rec ;" + touch + " $(touch PWNED) `touch PWNED` &touch PWNED|touch PWNED $HOME",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    test::ProgramResult result = Run(line);
    EXPECT_FALSE(root_.Exists("PWNED"));
    EXPECT_FALSE(Exists("PWNED"));
  }
  // The record of the last line, one word a row: the program received each sign and even $HOME
  // unchanged.
  EXPECT_EQ(";/usr/bin/touch\n" + root_.path() + "/PWNED\n$(touch\nPWNED)\n`touch\nPWNED`\n" +
                "&touch\nPWNED|touch\nPWNED\n$HOME\n",
            RecordedArgs());
  EXPECT_EQ("a", Read("a.txt"));
  // Whatever was made, was made as a name in the work directory.
  std::set<std::string> outside;
  for (const auto& entry : std::filesystem::directory_iterator(root_.path())) {
    outside.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"bin", "work"}), outside);
  // New names are cut to eight characters and three of extension: "b$(touch${IFS}PWNED)" becomes
  // "B$(TOUCH" and "${I", and "(c)&touch" overflows by one letter into "(C)&TOUC.H". The output
  // name "o$(touch" has eight characters and fits whole.
  EXPECT_EQ((std::set<std::string>{"a.txt", "B$(TOUCH.${I", "(C)&TOUC.H", "O$(TOUCH"}), Files());
}

struct PassOnCase {
  const char* name;
  int signal_number;
};
void PrintTo(const PassOnCase& c, std::ostream* out) { *out << c.name; }

// ShellTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class SignalPassedOnTest : public ShellTest, public testing::WithParamInterface<PassOnCase> {};

// A termination or hang-up sent to the interpreter alone reaches the program it runs, and the
// interpreter ends by it only once the program has ended (here after its own clean-up).
TEST_P(SignalPassedOnTest, ReachesTheProgramThenEndsTheInterpreter) {
  const PassOnCase& c = GetParam();
  std::string program = bin_ + "/waiter";
  // The shell acts on the trap between one short sleep and the next; nothing is left running.
  std::ofstream(program) << "#!/bin/sh\n"
                         << "trap 'echo ended > \"" << bin_ << "/ENDED\"; exit 7' TERM HUP\n"
                         << "echo ready\nwhile :; do sleep 0.1; done\n";
  chmod(program.c_str(), 0755);
  test::ProgramOptions options;
  options.cwd = work_;
  // The system directories are needed for the sleep inside the script.
  options.env.emplace("PATH", bin_ + ":/usr/bin:/bin");
  // The script prints "ready" after it has set its trap, so a signal sent on seeing that word
  // cannot arrive too early.
  options.interrupt_after = "ready";
  options.interrupt_signal = c.signal_number;
  // The signal goes to qvshell and not to its process group; the program can get it only if the
  // interpreter passes it on.
  options.interrupt_group = false;
  test::ProgramResult result =
      test::RunProgram({test::BinDir() + "/qvshell", "/C", "waiter"}, options);
  // A program that never got the signal would loop for ever, and the run would end by its time
  // limit.
  EXPECT_FALSE(result.timed_out);
  // The status reflects the signal, 143 for SIGTERM (15) and 129 for SIGHUP (1), and not the 7
  // with which the program's trap exits.
  EXPECT_EQ(128 + c.signal_number, result.status);
  EXPECT_EQ("ended\n", root_.Read("bin/ENDED"));
}

constexpr PassOnCase kPassOnCases[] = {{"Termination", SIGTERM}, {"HangUp", SIGHUP}};

INSTANTIATE_TEST_SUITE_P(Table, SignalPassedOnTest, testing::ValuesIn(kPassOnCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
