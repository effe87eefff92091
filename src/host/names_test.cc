#include "host/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace qv {
namespace {

// One row of the table. The directory is compared only for accepted names and the error only for
// refused ones, so the field that does not apply is left empty.
struct NameCase {
  const char* name;
  std::string given;
  const char* directory;
  const char* leaf;  // nullptr: refused
  const char* error;
};

// Rows print as their names in test listings.
void PrintTo(const NameCase& row, std::ostream* os) { *os << row.name; }

// The folders expected depend on the machine: "/tmp" keeps its lower case because it is there and
// is matched, while "/nowhere-q/sub" comes back upper-cased because no such folder exists. A new
// row must name a folder that is there on every host or on none.
const NameCase kNameCases[] = {
    {"Relative", "numbers.zip", ".", "NUMBERS.ZIP", ""},
    {"DriveRelative", "c:numbers.zip", ".", "NUMBERS.ZIP", ""},
    {"DriveRooted", "c:\\data\\fromdad.zip", "/DATA", "FROMDAD.ZIP", ""},
    {"SlashesToo", "/nowhere-q/sub/x.zip", "/NOWHERE-Q/SUB", "X.ZIP", ""},
    {"DotDropped", "/tmp/./x", "/tmp", "X", ""},
    // Up from the directory reached, as the kernel goes: never by taking text off.
    {"DotDotStays", "/tmp/nothere/../x", "/tmp/NOTHERE/..", "X", ""},
    {"DotDotAboveTheRoot", "/../X", "/..", "X", ""},
    {"AnyLength", std::string(300, 'A'), ".", "AAAAAAAA.AAA", ""},
    {"NinthCharacterStartsExtension", "/ABCDEFGHI", "/", "ABCDEFGH.I", ""},
    {"ExtensionCutToThree", "/ABCDEFGHIJKL", "/", "ABCDEFGH.IJK", ""},
    {"LongExtensionDropped", "/NUMBERS.ZIPX", "/", "NUMBERS.ZIP", ""},
    // UTF-8 by its characters: eight before the dot, none cut.
    {"EightUtf8Characters",
     "/DONN\xC3\xA9"
     "ESA.ZIP",
     "/",
     "DONN\xC3\xA9"
     "ESA.ZIP",
     ""},
    {"NinthUtf8CharacterStartsExtension",
     "/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", "/",
     "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.\xC3\xA9", ""},
    {"LongDirectoryKept", "/long-directory-name/ABCDEFGH.ZIP", "/LONG-DIRECTORY-NAME",
     "ABCDEFGH.ZIP", ""},
    {"Pattern", "/tmp/*.ZIP", "/tmp", "*.ZIP", ""},
    {"DollarsAreFine", "/QVLIST.$$$", "/", "QVLIST.$$$", ""},
    {"NineCharactersAndZip", "ABCDEFGHA.ZIP", "", nullptr, "Bad file name"},
    {"TwoDots", "A.B.C", "", nullptr, "Bad file name"},
    {"Plus", "A+B.ZIP", "", nullptr, "Bad file name"},
    {"Comma", "A,B", "", nullptr, "Bad file name"},
    {"Semicolon", "A;B", "", nullptr, "Bad file name"},
    {"LessThan", "A<B", "", nullptr, "Bad file name"},
    {"Equals", "A=B", "", nullptr, "Bad file name"},
    {"GreaterThan", "A>B", "", nullptr, "Bad file name"},
    {"Brackets", "A[1]", "", nullptr, "Bad file name"},
    {"Bar", "A|B", "", nullptr, "Bad file name"},
    {"Quote", "A\"B", "", nullptr, "Bad file name"},
    {"ColonInside", "AB:C", "", nullptr, "Bad file name"},
    {"ControlByte",
     "A\x01"
     "B",
     "", nullptr, "Bad file name"},
    {"BadCharacterInDirectory", "/A+B/X", "", nullptr, "Bad file name"},
    {"WildcardInDirectory", "/A*/X", "", nullptr, "Bad file name"},
    {"TrailingSeparator", "/tmp/", "", nullptr, "Bad file name"},
    {"EndsInDotDot", "/tmp/x/..", "", nullptr, "Bad file name"},
    {"Empty", "", "", nullptr, "Bad file name"},
    {"OtherDrive", "D:X.ZIP", "", nullptr, "Device unavailable"},
};

// Only carries the row to TEST_P, whose instances are registered as Table/PlatformNameTest. The
// plain tests of the same suite name below do not go through it.
class PlatformNameTest : public testing::TestWithParam<NameCase> {};

// Whether a host name names what a path names: the same folder, however reached, and the
// same last element.
testing::AssertionResult Names(const std::string& path, const HostName& host) {
  struct stat want;
  struct stat got;
  const HostName folder = host.Parent();
  // The expected path needs a "/" with a folder before it. The host's folder is looked up from its
  // held descriptor, and device and inode are compared together because an inode number is unique
  // only within one file system. The file itself is never opened, so a name that does not exist
  // yet can be checked too.
  if (stat(path.substr(0, path.find_last_of('/')).c_str(), &want) != 0 ||
      fstatat(folder.folder.fd(), folder.name.c_str(), &got, 0) != 0 || want.st_dev != got.st_dev ||
      want.st_ino != got.st_ino) {
    return testing::AssertionFailure() << host.name << " is not in the folder of " << path;
  }
  // Compared byte for byte: OTHER.ZIP and Other.zip are different entries here, and telling them
  // apart is the point of several tests.
  if (host.Leaf() != LeafOf(path)) {
    return testing::AssertionFailure() << host.name << " is not " << path;
  }
  return testing::AssertionSuccess();
}

TEST_P(PlatformNameTest, MatchesTable) {
  const NameCase& c = GetParam();
  Result<PlatformPath> path = ParsePlatformName(c.given);
  // A refused name has no path to look at, so the row ends here after both ways in are tried: the
  // one that returns the error and the one that throws.
  if (c.leaf == nullptr) {
    EXPECT_FALSE(path.ok());
    EXPECT_EQ(c.error, path.error());
    EXPECT_THROW(PlatformName(c.given), RunFailure);
    return;
  }
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(c.directory, path->directory);
  EXPECT_EQ(c.leaf, path->leaf);
  // No row uses "?", so a star in the leaf is enough to tell a pattern.
  EXPECT_EQ(path->leaf.find('*') != std::string::npos, path->is_pattern);
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, PlatformNameTest, testing::ValuesIn(kNameCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(PlatformNameTest, DotDotAfterALinkGoesUpFromItsTarget) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  // The target is relative to the link's own folder, so lnk leads to real/sub and LNK/.. is real.
  // Taking "LNK/.." off as text would give the scratch folder instead, where another T.ZIP waits
  // to be found wrongly.
  std::filesystem::create_directory_symlink("real/sub", dir / "lnk");
  dir.Write("T.ZIP", "beside the link");
  dir.Write("real/T.ZIP", "the one the path names");
  PlatformPath path = PlatformName(dir / "LNK/../t.zip");
  EXPECT_TRUE(Names(dir / "real/T.ZIP", path.HostPath()));
}

TEST(PlatformNameTest, PathsTheHostRefusesAreKnown) {
  test::TempDir dir;
  EXPECT_FALSE(TooLongForHost(dir / "X.ZIP", 1));
  // One element of 300 characters, over the usual limit of 255 for a single name.
  EXPECT_TRUE(TooLongForHost(dir / (std::string(300, 'd') + "/X.ZIP")));
  std::string deep = dir.path();
  // Each round adds 201 characters in an element that is short enough by itself, so past 5000 only
  // the limit on the whole path (4096 on Linux) can refuse it.
  while (deep.size() < 5000) {
    deep += "/" + std::string(200, 'd');
  }
  EXPECT_TRUE(TooLongForHost(deep + "/X.ZIP"));
}

TEST(PlatformNameTest, ElementsResolveWithoutRegardToCase) {
  test::TempDir dir;
  mkdir((dir / "Sub").c_str(), 0755);
  dir.Write("Sub/numbers.zip", "x");
  dir.Write("Sub/Other.zip", "y");
  dir.Write("Sub/OTHER.ZIP", "z");
  dir.Write("Sub/other.zip", "w");
  // The temporary directory's own name is lower case: the given path is upper-cased.
  std::string upper = dir.path();
  for (char& ch : upper) {
    // The cast keeps a byte above 127 from reaching toupper as a negative value, which is
    // undefined.
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  }
  PlatformPath path = PlatformName(upper + "/SUB/NUMBERS.ZIP");
  // The directory is reported in the spelling found on disk, not in the upper case that was given.
  EXPECT_EQ(dir / "Sub", path.directory);
  EXPECT_TRUE(Names(dir / "Sub/numbers.zip", path.HostPath()));
  // The leaf is upper-cased before the lookup, so "other.zip" reaches OTHER.ZIP although a file
  // spelled as typed is there too.
  EXPECT_TRUE(
      Names(dir / "Sub/OTHER.ZIP", PlatformName(dir / "Sub/other.zip").HostPath()));  // exact
  EXPECT_TRUE(
      Names(dir / "Sub/OTHER.ZIP", PlatformName(dir / "sub/oTher.zip").HostPath()));      // order
  EXPECT_TRUE(Names(dir / "Sub/NEW.ZIP", PlatformName(dir / "sub/new.zip").HostPath()));  // upper
}

// The lookups that read a folder once for several names, or not at all for a name there as
// spelled, reach what one lookup at a time reaches.
TEST(PlatformNameTest, LookupsOfSeveralNamesReachWhatEachReaches) {
  test::TempDir dir;
  mkdir((dir / "Sub").c_str(), 0755);
  // With the file written next, two entries differ only in case. SUBDIR.ZIP equals the formed leaf
  // exactly, so the name reaches the directory and not the file.
  mkdir((dir / "Sub/SUBDIR.ZIP").c_str(), 0755);
  dir.Write("Sub/subdir.zip", "a file beside the directory of its name");
  dir.Write("Sub/numbers.zip", "x");
  dir.Write("Sub/Other.zip", "y");
  dir.Write("Sub/OTHER.ZIP", "z");
  dir.Write("Sub/other.zip", "w");
  dir.Write("TOP.ZIP", "t");
  std::vector<PlatformPath> paths;
  // The checks below pick names by position (0, 1 and 5), so add new ones at the end. The list
  // mixes two folders, names that are not there and a pattern, so that a result put in the wrong
  // place shows.
  for (const char* name : {"Sub/numbers.zip", "Sub/other.zip", "Sub/oTher.zip", "top.zip",
                           "Sub/new.zip", "Sub/subdir.zip", "Sub/*.zip", "new.zip"}) {
    paths.push_back(PlatformName(dir / name));
  }
  const std::vector<HostName> together = HostPathsOf(paths);
  ASSERT_EQ(paths.size(), together.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const HostName alone = paths[i].HostPath();
    // The two lookups may hold different descriptors, so the folders are compared by identity and
    // only the names as text.
    EXPECT_TRUE(alone.folder.SameFolderAs(together[i].folder)) << i;
    EXPECT_EQ(alone.name, together[i].name) << i;
  }
  EXPECT_TRUE(Names(dir / "Sub/OTHER.ZIP", together[1]));
  std::vector<std::vector<std::string>> each = EntriesNamedEach(paths);
  ASSERT_EQ(paths.size(), each.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(EntriesNamed(paths[i].Directory(), paths[i].leaf), each[i]) << i;
  }
  // Byte order puts capitals first: "OT" comes before "Ot", and "O" before "o".
  EXPECT_EQ((std::vector<std::string>{"OTHER.ZIP", "Other.zip", "other.zip"}), each[1]);
  // The entry a name reaches is the one it names, even when that is a directory beside a file.
  EXPECT_EQ(std::vector<std::string>{}, *MatchingFiles(paths[5]));
  EXPECT_EQ(std::vector<std::string>{"OTHER.ZIP"}, *MatchingFiles(paths[1]));
  EXPECT_EQ(std::vector<std::string>{"numbers.zip"}, *MatchingFiles(paths[0]));
}

// While folder names are kept, a folder is read once for all lookups: a name there as spelled is
// found by a stat whenever it came, one that has gone is never given, and another spelling that
// appears after the read is not seen.
TEST(PlatformNameTest, KeptNamesAnswerFromOneReadAndWhatIsThere) {
  test::TempDir dir;
  dir.Write("old.zip", "o");
  dir.Write("Gone.zip", "g");
  dir.Write("Twice.zip", "t");
  dir.Write("TWICE.ZIP", "T");
  // Must live through the whole test, since folder names are kept only while it does.
  const KeptFolderNames kept;
  const PlatformPath old_name = PlatformName(dir / "OLD.ZIP");
  const HostName folder = old_name.Directory();
  // OLD.ZIP is not there as spelled, so finding old.zip takes a read of the folder. What is kept
  // from then on is old.zip, Gone.zip, Twice.zip and TWICE.ZIP; the changes below come after it.
  EXPECT_TRUE(Names(dir / "old.zip", old_name.HostPath()));
  dir.Write("new.zip", "after the read, in another spelling");
  dir.Write("NEWER.ZIP", "after the read, as spelled");
  std::filesystem::remove(dir / "Gone.zip");
  // NEW.ZIP is neither there as spelled nor among the names read, so the leaf comes back as formed
  // even though new.zip now exists.
  EXPECT_TRUE(Names(dir / "NEW.ZIP", PlatformName(dir / "new.zip").HostPath()));
  EXPECT_EQ(std::vector<std::string>{"NEWER.ZIP"}, EntriesNamed(folder, "NEWER.ZIP"));
  // Gone.zip is still among the names read, but the file has been removed, so it must not be
  // given.
  EXPECT_EQ(std::vector<std::string>{}, EntriesNamed(folder, "GONE.ZIP"));
  EXPECT_EQ((std::vector<std::string>{"TWICE.ZIP", "Twice.zip"}),
            EntriesNamed(folder, "twice.zip"));
  EXPECT_EQ(std::vector<std::string>{}, *MatchingFiles(PlatformName(dir / "GONE.ZIP")));
  std::filesystem::remove(dir / "old.zip");
  // The same path object found old.zip earlier; asking for every spelling must not bring it back.
  EXPECT_EQ(std::vector<std::string>{}, *MatchingFiles(old_name, {.every_case = true}));
}

struct PatternCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// "?" takes exactly one byte, so "?.TXT" fails on AB.TXT. A star in the middle must still let the
// rest match up to the end: "A*B" takes AxxB but not AxxBc, where a "c" is left over.
constexpr PatternCase kPatternCases[] = {
    {"*", "README", true},           {"*.*", "README", true},
    {"*.*", "sub/", true},           {"*.ZIP", "numbers.zip", true},
    {"*.ZIP", "numbers.zap", false}, {"?.TXT", "A.TXT", true},
    {"?.TXT", "AB.TXT", false},      {"README.*", "README", true},
    {"README.*", "README.MD", true}, {"A*B", "AxxB", true},
    {"A*B", "AxxBc", false},         {"", "", true},
};

TEST(MatchesPatternTest, DosWildcards) {
  for (const PatternCase& c : kPatternCases) {
    // All rows run in one test, so a failure needs the pattern and name printed to show which row
    // it was.
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(c.matches, MatchesPattern(c.pattern, c.name));
  }
}

}  // namespace
}  // namespace qv
