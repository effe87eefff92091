/*
 * Checks the deletion of archive entries both through the pkzip program, run on a table of
 * archives, and through direct calls of the functions beneath it. Each table row builds its
 * archive in a temporary directory, and one parameterized test runs the program there and compares
 * the result with what independent readers saw beforehand. The direct tests set compaction in
 * place, a rewrite renamed over the archive and a write into a new copy against each other, using
 * inode numbers to tell the first two apart. Some rows build their archives with the zip and sh
 * programs, which must be installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "archiver/delete_entries.h"
#include "read_back.h"
#include "run_program.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace {

using qv::test::TempDir;
using qv::test::ZipBuilder;

// The archive as the independent readers read it back; a failure of theirs fails the test.
qv::test::ReadArchive ReadBack(const std::string& path) {
  std::string why;
  std::optional<qv::test::ReadArchive> read = qv::test::ReadBack(path, why);
  // EXPECT, not ASSERT: a fatal assertion returns void and would not compile in a function that
  // returns a value. The test is marked failed and carries on with the empty archive returned
  // below, so no caller dereferences an empty optional.
  EXPECT_TRUE(read) << path << ": " << why;
  return read.value_or(qv::test::ReadArchive{});
}

// The inode tells how an archive was written: compaction in place keeps it, while a temporary file
// renamed over the archive brings its own. After a failed stat the zeroed struct gives 0.
ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(0, stat(path.c_str(), &st)) << path;
  return st.st_ino;
}

// A fatal assertion in a helper leaves only the helper. When a tool fails, the test is marked
// failed but the calling lambda goes on to its next command, so the first failure reported is the
// one to look at.
void RunIn(const TempDir& dir, const std::vector<std::string>& argv) {
  qv::test::ProgramOptions options;
  options.cwd = dir.path();
  qv::test::ProgramResult result = qv::test::RunProgram(argv, options);
  ASSERT_EQ(0, result.status) << argv[0] << ": " << result.err;
}

// Files of a few hundred bytes that deflate well, so the entries are compressed.
void WriteFiles(const TempDir& dir) {
  dir.Write("a.txt", std::string(600, 'a') + "end of a\n");
  dir.Write("b.txt", std::string(400, 'b') + "end of b\n");
  dir.Write("README", "read me first\n");
  // Zipped with -r, this directory gives an entry of its own, "sub/", besides "sub/c.txt". The
  // rows that zip a.txt, README and sub therefore count 4 entries, not 3.
  std::filesystem::create_directory(dir / "sub");
  dir.Write("sub/c.txt", "inside\n");
}

using qv::test::UnicodePathExtra;

const std::vector<std::string> kDefaultArgs = {"-d", "QVTEMP.ZIP", "*.*", "-x@QVLIST.$$$"};

// One row of the table. The defaults describe a run that ends with status 0 and rewrites
// QVTEMP.ZIP, so a row sets only what differs.
struct DeleteCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  std::string name;
  std::function<void(const TempDir&)> make;  // writes the archive to `archive_file`
  // An empty string and nullopt are different cases: the first writes an empty list file, which
  // keeps nothing, the second writes no file, so a run that asks for it ends with status 3.
  std::optional<std::string> list;           // QVLIST.$$$ (as `list_file`); nullopt: none
  // Not looked at when the archive is missing or `unchanged` is set, since the test returns before
  // it compares entries; those rows leave it empty.
  std::vector<std::string> kept;             // raw names left (every entry of each name)
  int status = 0;
  std::vector<std::string> output;  // lines the output must hold
  bool unchanged = false;           // the archive must stay byte for byte
  bool readers_fooled = false;      // the other readers misread it: checked by the own reader
  std::vector<std::string> args = kDefaultArgs;
  std::string archive_file = "QVTEMP.ZIP";
  std::string list_file = "QVLIST.$$$";
};

std::vector<DeleteCase> DeleteCases() {
  // The builder is captured by value because the lambda runs long after the temporary ZipBuilder
  // passed in is gone; a reference would dangle. The file is always QVTEMP.ZIP, so a row with
  // another `archive_file` has to write its own.
  auto builder = [](const ZipBuilder& zip) {
    return [zip](const TempDir& dir) { dir.Write("QVTEMP.ZIP", zip.Bytes()); };
  };
  // Makes the archive with the zip program from the files of WriteFiles. The arguments are copied
  // into the lambda for the same reason as the builder above.
  auto info_zip = [](const std::vector<std::string>& args) {
    return [args](const TempDir& dir) {
      WriteFiles(dir);
      std::vector<std::string> argv = {"zip", "-q"};
      argv.insert(argv.end(), args.begin(), args.end());
      RunIn(dir, argv);
    };
  };
  std::vector<DeleteCase> cases;
  {
    DeleteCase c;
    c.name = "DataDescriptorsAndComment";
    c.make = [](const TempDir& dir) {
      WriteFiles(dir);
      // -fd makes zip write data descriptors, so sizes and checksum also follow an entry's data,
      // and those bytes have to travel with a kept entry.
      RunIn(dir, {"zip", "-q", "-fd", "QVTEMP.ZIP", "a.txt", "b.txt", "README"});
      // The shell's printf turns the octal \201 into the single byte 0x81, so the comment is not
      // plain ASCII and has to survive byte for byte. zip -z reads the comment from standard
      // input.
      RunIn(dir, {"sh", "-c", "printf 'chunk \\201 one' | zip -q -z QVTEMP.ZIP"});
    };
    c.list = "a.txt\r\n";
    c.kept = {"a.txt"};
    c.output = {"deleting: b.txt", "deleting: README", "2 entries deleted, 1 kept"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "Zip64Records";
    c.make = info_zip({"-fz", "QVTEMP.ZIP", "a.txt", "b.txt", "README"});
    // Listed in the opposite order to the archive on purpose: the list only selects, and the
    // entries left stay in archive order, b.txt before README.
    c.list = "README\r\nb.txt\r\n";
    c.kept = {"b.txt", "README"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "Cp437AndUnicodePath";
    // The literal is split after \x81 because a hex escape takes every hex digit that follows, and
    // the "be" of "ber" would be read as part of it. "caf\x82.txt" needs no split, as the dot ends
    // the escape.
    c.make = builder(ZipBuilder{}
                         .Add("\x81"
                              "ber.txt",
                              100)
                         .Add("caf\x82.txt", 100)
                         .Extra(UnicodePathExtra("caf\x82.txt", "caf\xc3\xa9.txt"))
                         .Add("other.txt", 100));
    // The list holds the stored bytes, 0x82 for the accented letter, not the UTF-8 form in the
    // extra field. Names are compared by their raw bytes.
    c.list =
        "\x81"
        "ber.txt\r\ncaf\x82.txt\r\n";
    c.kept = {
        "\x81"
        "ber.txt",
        "caf\x82.txt"};
    c.output = {"deleting: other.txt", "1 entries deleted, 2 kept"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "DuplicateNamesAllKept";
    c.make = builder(ZipBuilder{}.Add("A.TXT", 100).Add("B.TXT", 50).Add("A.TXT", 200));
    c.list = "A.TXT\r\n";
    // One name stands for both entries: of A, B, A the two called A.TXT stay and B.TXT goes, which
    // gives "1 entries deleted, 2 kept". The warning alone raises the status to 1.
    c.kept = {"A.TXT"};
    c.status = 1;
    c.output = {"warning: 2 entries are named A.TXT; all are kept", "1 entries deleted, 2 kept"};
    cases.push_back(c);
  }
  {
    // Listed names are literal: brackets, stars and question marks match only themselves.
    DeleteCase c;
    c.name = "BlanksAndWildcardCharacters";
    // Each listed name with a wildcard has a neighbour it would match as a pattern: a[1].txt and
    // a1.txt, x*.txt and xyz.txt, q?.txt and qa.txt. Were the list matched as patterns, those
    // three would survive. "trail " shows that a blank at the end is not trimmed.
    c.make = builder(ZipBuilder{}
                         .Add("a b.txt", 10)
                         .Add("a[1].txt", 10)
                         .Add("a1.txt", 10)
                         .Add("x*.txt", 10)
                         .Add("xyz.txt", 10)
                         .Add("q?.txt", 10)
                         .Add("qa.txt", 10)
                         .Add("trail ", 10));
    c.list = "a b.txt\r\na[1].txt\r\nx*.txt\r\nq?.txt\r\ntrail \r\n";
    c.kept = {"a b.txt", "a[1].txt", "x*.txt", "q?.txt", "trail "};
    c.output = {"deleting: a1.txt", "deleting: xyz.txt", "deleting: qa.txt"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "NamesDifferingInCaseLfList";
    c.make = builder(ZipBuilder{}.Add("Read.me", 10).Add("READ.ME", 10).Add("read.me", 10));
    // Three names differ only in case and just one is listed; a lookup that ignored case would
    // keep all three.
    c.list = "READ.ME\n";
    c.kept = {"READ.ME"};
    cases.push_back(c);
  }
  {
    // A CR before the CR LF belongs to the name; the last line may lack its end.
    DeleteCase c;
    c.name = "MixedLineEnds";
    c.make = builder(ZipBuilder{}.Add("one", 10).Add("two\r", 10).Add("three", 10).Add("four", 10));
    c.list = "one\ntwo\r\r\nthree";
    c.kept = {"one", "two\r", "three"};
    c.output = {"deleting: four"};
    cases.push_back(c);
  }
  {
    // A false end record inside the comment does not reach the end of the file.
    DeleteCase c;
    c.name = "EndRecordSignatureInComment";
    // The signature, 16 zero bytes and a two-byte comment length make up the 22 bytes of an end
    // record. That length is 1, but the 4 bytes of "tail" follow, so the false record ends 3 bytes
    // short of the file's end.
    c.make = builder(ZipBuilder{}.Add("A", 10).Add("B", 10).Comment(std::string("PK\x05\x06", 4) +
                                                                    std::string(16, '\0') + "\x01" +
                                                                    std::string(1, '\0') + "tail"));
    c.list = "B\r\n";
    c.kept = {"B"};
    c.readers_fooled = true;  // Python's zipfile takes the false record
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "AllKept";
    c.make = info_zip({"-r", "QVTEMP.ZIP", "a.txt", "README", "sub"});
    c.list = "a.txt\r\nREADME\r\nsub/\r\nsub/c.txt\r\n";
    // With nothing to delete RunDelete returns before it opens anything for writing, so the bytes
    // must be identical, not merely the entries.
    c.unchanged = true;
    c.output = {"0 entries deleted, 4 kept"};
    cases.push_back(c);
  }
  {
    // "*.*" takes names without a dot and directories too.
    DeleteCase c;
    c.name = "AllDeletedLeavesCommentOnly";
    c.make = [](const TempDir& dir) {
      WriteFiles(dir);
      RunIn(dir, {"zip", "-q", "-r", "QVTEMP.ZIP", "a.txt", "README", "sub"});
      RunIn(dir, {"sh", "-c", "printf 'twenty bytes comment' | zip -q -z QVTEMP.ZIP"});
    };
    // An empty list is valid and keeps nothing, so every entry goes and only the end record and
    // the comment remain.
    c.list = "";
    c.output = {"deleting: README", "deleting: sub/",
                "all 4 entries deleted; QVTEMP.ZIP is now an empty archive"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "AdjustedPrefix";
    c.make = [](const TempDir& dir) {
      WriteFiles(dir);
      RunIn(dir, {"zip", "-q", "plain.zip", "a.txt", "b.txt"});
      RunIn(dir, {"sh", "-c", "{ printf 'MZ stub'; cat plain.zip; } > QVTEMP.ZIP"});
      // zip -A shifts the stored offsets by the length of the stub, so they are true for the file
      // as it stands. Without this step the row would be refused like the next one.
      RunIn(dir, {"zip", "-q", "-A", "QVTEMP.ZIP"});
    };
    c.list = "b.txt\r\n";
    c.kept = {"b.txt"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "UnadjustedPrefixRefused";
    c.make = builder(ZipBuilder{}.Add("A", 10).Add("B", 10).Prefix("MZ stub"));
    c.list = "B\r\n";
    c.status = 5;
    c.unchanged = true;
    // The two positions differ by the 7 bytes of "MZ stub": the offsets were written for a file
    // without it, and 83 + 7 = 90.
    c.output = {
        "error: QVTEMP.ZIP is not usable: the central directory starts at byte 90, not at byte "
        "83 where the end record's offset puts it"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "ListFileMissing";
    c.make = builder(ZipBuilder{}.Add("A", 10).Add("B", 10));
    c.status = 3;
    c.unchanged = true;
    c.output = {"error: cannot read list file QVLIST.$$$: No such file or directory"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "ArchiveMissing";
    c.make = [](const TempDir&) {};
    // The list has to exist here: RunDelete reads the list files before it opens the archive, so
    // without one the run would end with status 3 instead of 4.
    c.list = "A\r\n";
    c.status = 4;
    c.output = {"error: cannot read QVTEMP.ZIP: No such file or directory"};
    cases.push_back(c);
  }
  {
    // The main program names its work files in capitals; the files may be stored otherwise.
    DeleteCase c;
    c.name = "NamesResolvedWithoutCase";
    c.make = [](const TempDir& dir) {
      dir.Write("qvtemp.zip", ZipBuilder{}.Add("A", 10).Add("B", 10).Bytes());
    };
    c.archive_file = "qvtemp.zip";
    c.list_file = "qvlist.$$$";
    c.list = "A\r\n";
    c.kept = {"A"};
    cases.push_back(c);
  }
  {
    DeleteCase c;
    c.name = "UsageError";
    c.make = builder(ZipBuilder{}.Add("A", 10));
    c.list = "";
    // No -x@ word, so the arguments do not parse and the list file written for this row is never
    // asked for.
    c.args = {"-d", "QVTEMP.ZIP", "*.*"};
    c.status = 2;
    c.unchanged = true;
    c.output = {std::string(qv::kDeleteUsageLine)};
    cases.push_back(c);
  }
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and shows the row's name in its messages;
// otherwise it would dump the raw bytes of the struct.
void PrintTo(const DeleteCase& c, std::ostream* out) { *out << c.name; }

class DeleteTest : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeleteTest, LeavesExactlyTheKeptEntries) {
  const DeleteCase& c = GetParam();
  TempDir dir;
  c.make(dir);
  if (c.list) {
    dir.Write(c.list_file, *c.list);
  }
  const std::string archive = dir / c.archive_file;
  const bool exists = std::filesystem::exists(archive);
  if (exists) {
    // An explicit mode, so that the check after the run shows the mode was carried over and not
    // just left to the umask.
    std::filesystem::permissions(archive, std::filesystem::perms(0640));
  }
  const std::string before = exists ? TempDir::ReadFile(archive) : "";
  qv::test::ReadArchive original;
  // Rows with status 5 or `readers_fooled` hold archives the independent readers may reject or
  // misread, and a failure in ReadBack would fail the test before the program has run.
  if (exists && c.status != 5 && !c.readers_fooled) {
    original = ReadBack(archive);
  }

  std::vector<std::string> argv = {qv::test::BinDir() + "/pkzip"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  qv::test::ProgramOptions options;
  options.cwd = dir.path();
  qv::test::ProgramResult result = qv::test::RunProgram(argv, options);

  EXPECT_EQ(c.status, result.status) << result.out;
  EXPECT_EQ("", result.err);
  for (const std::string& line : c.output) {
    EXPECT_NE(std::string::npos, result.out.find(line + "\r\n")) << result.out;
  }
  // Visits every line feed and demands a carriage return just before it; at > 0 keeps the index in
  // range when the output begins with a line feed.
  for (size_t at = result.out.find('\n'); at != std::string::npos;
       at = result.out.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && result.out[at - 1] == '\r') << "a line without CR LF: " << result.out;
  }
  // Nothing but the fixture's own files remains: no stray temporary archive.
  for (const auto& file : std::filesystem::directory_iterator(dir.path())) {
    // Looks for the archive's name followed by a dot, which the archive itself does not match but
    // a temporary name such as QVTEMP.ZIP.something would.
    EXPECT_EQ(std::string::npos, file.path().filename().string().find(c.archive_file + "."))
        << file.path();
  }
  if (!exists) {
    EXPECT_FALSE(std::filesystem::exists(archive));
    return;
  }
  if (c.unchanged) {
    EXPECT_TRUE(TempDir::ReadFile(archive) == before);
    return;
  }
  EXPECT_EQ(std::filesystem::perms(0640), std::filesystem::status(archive).permissions());
  // Only the names and their order are checked for such a row, through the project's own directory
  // reader; contents are not compared.
  if (c.readers_fooled) {
    qv::Result<qv::HostFile> file = qv::HostFile::OpenForReading(archive, qv::LinkRule::kFollow);
    qv::Result<qv::CentralRecords> read = qv::ReadArchiveDirectory(*file);
    ASSERT_TRUE(read) << read.error();
    std::vector<std::string> names;
    for (const qv::CentralRecord& record : read->records) {
      names.emplace_back(read->directory.NameOf(record));
    }
    EXPECT_EQ(c.kept, names);
    return;
  }
  qv::test::ReadArchive after = ReadBack(archive);
  EXPECT_EQ(original.comment, after.comment);
  // Every entry of a kept name is left, in the archive's order, every stored byte kept.
  std::vector<qv::test::ReadEntry> expected;
  // A set, because one kept name may stand for several entries; the loop takes each entry that
  // bears it, so repeated names appear in `expected` as often as in the original.
  std::set<std::string> kept(c.kept.begin(), c.kept.end());
  for (const qv::test::ReadEntry& entry : original.entries) {
    if (kept.contains(entry.name)) {
      expected.push_back(entry);
    }
  }
  // Names are compared first because this assertion prints both lists when it fails, while the
  // full comparison after it only says that something differs.
  EXPECT_EQ(qv::test::NamesOf(expected), qv::test::NamesOf(after.entries));
  EXPECT_TRUE(expected == after.entries);
  if (c.kept.empty()) {
    // An end record without its comment is 22 bytes, so a 20-byte comment, for example, must leave
    // a file of 42 bytes: no entry data or directory may remain.
    EXPECT_EQ(22 + original.comment.size(), TempDir::ReadFile(archive).size());
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteTest, testing::ValuesIn(DeleteCases()),
                         [](const auto& row) { return row.param.name; });

// The work copy is compacted in place, any other archive rewritten beside itself, and a copy
// not yet made written straight from the archive: all give the same bytes and summary, and
// the rewritten one keeps its mode.
TEST(RunDeleteTest, InPlaceAndRewrittenGiveTheSameBytes) {
  const std::vector<std::string> archives = {
      ZipBuilder{}.Add("A", 900).Descriptor().Add("B", 300).Add("C", 700).Comment("c").Bytes(),
      ZipBuilder{}.Add("A", 900).Zip64Central().Add("B", 300).Add("C", 700).Zip64End().Bytes(),
      ZipBuilder{}.Add("A", 900).Add("B", 300).Add("C", 700).Trailing("junk").Bytes(),
  };
  for (const std::string& bytes : archives) {
    // Every list names only entries that occur once and leaves at least one of A, B and C out. So
    // no run warns, and each has something to write; with nothing to delete the inode of OTHER.ZIP
    // would stay and `wrote` would be false.
    for (const char* list : {"A\r\nC\r\n", "B\r\n", "C\r\n", ""}) {
      SCOPED_TRACE(list);
      TempDir dir;
      dir.Write("QVTEMP.ZIP", bytes);
      dir.Write("OTHER.ZIP", bytes);
      std::filesystem::permissions(dir / "OTHER.ZIP", std::filesystem::perms(0640));
      dir.Write("QVLIST.$$$", list);
      std::ostringstream in_place;
      std::ostringstream rewritten;
      qv::DeleteRequest work{dir / "QVTEMP.ZIP", {"*.*"}, {dir / "QVLIST.$$$"}};
      qv::DeleteRequest other{dir / "OTHER.ZIP", {"*.*"}, {dir / "QVLIST.$$$"}};
      const std::string work_copy = dir / "QVTEMP.ZIP";
      const ino_t work_inode = InodeOf(work_copy);
      const ino_t other_inode = InodeOf(dir / "OTHER.ZIP");
      EXPECT_EQ(qv::kDeleteDone, qv::RunDelete(work, work_copy, nullptr, in_place))
          << in_place.str();
      EXPECT_EQ(qv::kDeleteDone, qv::RunDelete(other, work_copy, nullptr, rewritten))
          << rewritten.str();
      // Holds only where the file shares no blocks with another: RunDelete rewrites a work copy
      // with shared extents beside itself, which would change the inode.
      EXPECT_EQ(work_inode, InodeOf(work_copy));
      EXPECT_NE(other_inode, InodeOf(dir / "OTHER.ZIP"));
      EXPECT_TRUE(dir.Read("QVTEMP.ZIP") == dir.Read("OTHER.ZIP"));
      // And straight from the archive into a copy not yet made, as the main program does.
      dir.Write("SOURCE.ZIP", bytes);
      qv::Result<qv::HostFile> source =
          qv::HostFile::OpenForReading(dir / "SOURCE.ZIP", qv::LinkRule::kFollow);
      qv::Result<qv::ArchiveDirectory> directory = qv::ReadCheckedDirectory(*source);
      ASSERT_TRUE(directory);
      qv::Result<qv::HostFile> copy = qv::HostFile::CreateNew(dir / "COPY.ZIP", 0600);
      std::ostringstream copy_out;
      // Passes the request for QVTEMP.ZIP although the entries come from SOURCE.ZIP. Here the
      // archive's name is used only in messages, and it must be the same as in the first run for
      // the summaries to compare equal.
      qv::CopyDeletion deletion = qv::RunDeleteOnCopy(
          work, *source, *directory, qv::CountNames(*directory), *copy, nullptr, copy_out);
      EXPECT_EQ(qv::kDeleteDone, deletion.status);
      ASSERT_TRUE(copy->Close());
      // The same messages but for a line for each entry deleted.
      std::string summary = in_place.str();
      // Cuts each "deleting: " line with its CR LF and searches again from the start, as the text
      // has moved up. For "deleting: A\r\n" at 0 the CR is at 11, so 11 + 2 - 0 = 13 characters
      // go.
      for (size_t at = summary.find("deleting: "); at != std::string::npos;
           at = summary.find("deleting: ")) {
        summary.erase(at, summary.find("\r\n", at) + 2 - at);
      }
      EXPECT_EQ(summary, copy_out.str());
      EXPECT_TRUE(deletion.wrote);
      EXPECT_TRUE(dir.Read("COPY.ZIP") == dir.Read("QVTEMP.ZIP"));
      EXPECT_EQ(std::filesystem::perms(0640),
                std::filesystem::status(dir / "OTHER.ZIP").permissions());
    }
  }
}

// Only the file the caller names as its work copy is compacted in place: an archive that merely
// bears the work copy's name, or any archive when there is no work copy, is rewritten beside
// itself and stays whole should that fail.
TEST(RunDeleteTest, OnlyTheWorkCopyIsCompactedInPlace) {
  struct Case {
    const char* archive;
    const char* work_copy;  // "" for none
  };
  // In the first case both files exist with the same leaf name and the same bytes, so only a
  // comparison of the files themselves can tell them apart.
  for (const Case& c : {Case{"SUB/QVTEMP.ZIP", "QVTEMP.ZIP"}, Case{"QVTEMP.ZIP", ""}}) {
    SCOPED_TRACE(c.archive);
    TempDir dir;
    std::filesystem::create_directory(dir / "SUB");
    const std::string bytes = ZipBuilder{}.Add("A", 900).Add("B", 300).Bytes();
    dir.Write("QVTEMP.ZIP", bytes);
    dir.Write("SUB/QVTEMP.ZIP", bytes);
    dir.Write("QVLIST.$$$", "B\r\n");
    const ino_t before = InodeOf(dir / c.archive);
    std::ostringstream out;
    qv::DeleteRequest request{dir / c.archive, {"*.*"}, {dir / "QVLIST.$$$"}};
    // An empty work copy has to be passed as an empty string; joined to the directory it would
    // become a path and no longer mean "none".
    const std::string work_copy = *c.work_copy != '\0' ? dir / c.work_copy : std::string();
    EXPECT_EQ(qv::kDeleteDone, qv::RunDelete(request, work_copy, nullptr, out)) << out.str();
    EXPECT_NE(before, InodeOf(dir / c.archive));
    EXPECT_EQ(std::vector<std::string>{"B"}, qv::test::NamesOf(ReadBack(dir / c.archive).entries));
  }
}

TEST(RunDeleteTest, StopRequestLeavesTheArchiveUnchanged) {
  // With everything deleted there is no entry to copy, yet the stop request must still be noticed
  // before the archive is cut down to its end record.
  for (bool delete_all : {false, true}) {
    SCOPED_TRACE(delete_all ? "all deleted" : "some kept");
    TempDir dir;
    const std::string bytes = ZipBuilder{}.Add("A", 10).Add("B", 10).Comment("c").Bytes();
    dir.Write("QVTEMP.ZIP", bytes);
    dir.Write("QVLIST.$$$", delete_all ? "" : "B\r\n");
    qv::DeleteRequest request{dir / "QVTEMP.ZIP", {"*.*"}, {dir / "QVLIST.$$$"}};
    // Set before the run begins, so no byte has been written when it is seen. The archive is also
    // named as the work copy, where a stop in the middle of compaction may leave it damaged, so
    // this test promises nothing for a later stop.
    volatile std::sig_atomic_t stop = 1;
    std::ostringstream out;
    EXPECT_EQ(qv::kDeleteNotUpdated, qv::RunDelete(request, request.archive, &stop, out));
    EXPECT_NE(std::string::npos, out.str().find("Operation cancelled\r\n")) << out.str();
    EXPECT_TRUE(dir.Read("QVTEMP.ZIP") == bytes);
    // The two files are the archive and the list; a third would be a temporary file left behind.
    EXPECT_EQ(2, std::distance(std::filesystem::directory_iterator(dir.path()),
                               std::filesystem::directory_iterator()));
  }
}

struct SplitCase {
  const char* name;
  // A string_view, so that a row can give its length and hold a NUL byte; a plain C string would
  // end at it.
  std::string_view bytes;
  std::vector<std::string> names;
};

TEST(SplitListLinesTest, StripsOneLineEndOnly) {
  // No bytes at all give no names, while an empty line gives an empty one: "\r\n\n" is two names.
  // Of "a\r\r\n" only the last CR LF is taken, which leaves "a\r".
  const SplitCase cases[] = {
      {"Empty", "", {}},
      {"LastLineWithoutEnd", "a", {"a"}},
      {"CrLf", "a\r\nb\r\n", {"a", "b"}},
      {"Lf", "a\nb", {"a", "b"}},
      {"CrBeforeCrLfBelongsToName", "a\r\r\n", {"a\r"}},
      {"LoneCrInsideName", "x\ry\n", {"x\ry"}},
      {"EmptyLinesAreEmptyNames", "\r\n\n", {"", ""}},
      {"BlanksKept", " a \r\n\t\n", {" a ", "\t"}},
      {"HighBytesKept", "\x81\xff\n", {"\x81\xff"}},
      {"NulKept", std::string_view("a\0b\n", 4), {std::string("a\0b", 3)}},
  };
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.names, qv::SplitListLines(c.bytes));
  }
}

TEST(ReadListFileTest, DirectoryIsUnreadable) {
  TempDir dir;
  qv::Result<std::vector<std::string>> lines = qv::ReadListFile(dir.path());
  EXPECT_FALSE(lines);
  EXPECT_EQ("Is a directory", lines.error());
}

TEST(ReadListFileTest, LinkIsRefused) {
  TempDir dir;
  dir.Write("OTHER.TXT", "ONE.TXT\r\n");
  std::filesystem::create_symlink(dir / "OTHER.TXT", dir / "QVLIST.$$$");
  qv::Result<std::vector<std::string>> lines = qv::ReadListFile(dir / "QVLIST.$$$");
  EXPECT_FALSE(lines);
  // The system's text for ELOOP, which is what opening with O_NOFOLLOW reports for a single link;
  // no loop is needed.
  EXPECT_EQ("Too many levels of symbolic links", lines.error());
}

struct ArgumentCase {
  const char* name;
  std::vector<std::string> words;
  bool valid;
  // This and `list_files` are compared only when `valid` is true; the other rows leave them empty.
  std::vector<std::string> patterns;
  std::vector<std::string> list_files;
};

TEST(ParseDeleteArgumentsTest, Table) {
  const ArgumentCase cases[] = {
      {"Plain", {"-d", "A.ZIP", "*.*", "-x@L.$$$"}, true, {"*.*"}, {"L.$$$"}},
      {"UpperD", {"-D", "A.ZIP", "*", "-x@L"}, true, {"*"}, {"L"}},
      {"OptionsAnywhere",
       {"A.ZIP", "-x@L", "x*", "-d", "y?", "-x@M"},
       true,
       {"x*", "y?"},
       {"L", "M"}},
      {"NoDelete", {"A.ZIP", "*.*", "-x@L"}, false, {}, {}},
      {"NoPattern", {"-d", "A.ZIP", "-x@L"}, false, {}, {}},
      {"NoListFile", {"-d", "A.ZIP", "*.*"}, false, {}, {}},
      {"EmptyListName", {"-d", "A.ZIP", "*.*", "-x@"}, false, {}, {}},
      {"OtherOption", {"-d", "-q", "A.ZIP", "*.*", "-x@L"}, false, {}, {}},
  };
  for (const ArgumentCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<qv::DeleteRequest> request = qv::ParseDeleteArguments(c.words);
    // Fatal, so the first row that disagrees ends the test and the rows after it are not tried.
    ASSERT_EQ(c.valid, request.has_value());
    if (request) {
      // Every valid row uses A.ZIP as its first word that is not an option. In "OptionsAnywhere"
      // that leaves x* and y? as patterns, in the order given, with -d and the -x@ words taken out
      // from between them.
      EXPECT_EQ("A.ZIP", request->archive);
      EXPECT_EQ(c.patterns, request->patterns);
      EXPECT_EQ(c.list_files, request->list_files);
    }
  }
}

}  // namespace
