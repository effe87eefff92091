/*
 * Compares the refusals for archive names with their exact text, since the whole line is what the
 * user reads. CheckArchiveName is run over a table of names alone, while NotAZipName needs a real
 * file and gets one in a temporary directory.
 */
#include "driver/archive_name.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"

namespace qv {
namespace {

TEST(ArchiveNameTest, NamesTheRuleAndARename) {
  struct NameCase {
    const char* name;
    const char* message;  // empty: the chunks can be named
  };
  // Blanks and ".." folders are accepted. ABCDEFGH has 8 characters, one more than the limit, and
  // GUAVA.JAR is both too long and dotted but is refused for its dot, which fixes the order of the
  // checks.
  const NameCase cases[] = {
      {"NUMBERS.ZIP", ""},
      {"MY DOCS/A B.ZIP", ""},
      {"../DATA/IN/BRAVO3.ZIP", ""},
      {"PHOTOS2026.ZIP",
       "PHOTOS2026.ZIP: the name before .ZIP has more than 7 characters, so its chunks cannot "
       "be named. Rename it, for example to PHOTOS2.ZIP. Aborting."},
      {"DIR/ABCDEFGH.ZIP",
       "DIR/ABCDEFGH.ZIP: the name before .ZIP has more than 7 characters, so its chunks cannot "
       "be named. Rename it, for example to ABCDEFG.ZIP. Aborting."},
      {"GUAVA.JAR.ZIP",
       "GUAVA.JAR.ZIP: the name before .ZIP holds a dot, so its chunks cannot be named. Rename "
       "it, for example to GUAVA_J.ZIP. Aborting."},
      {"A+B.ZIP",
       "A+B.ZIP: the name holds a character DOS names refuse (one of \"+,:;<=>[]|*? or a control "
       "character), so its chunks cannot be named. Rename it, for example to A_B.ZIP. Aborting."},
      {"X;Y/A.ZIP",
       "X;Y/A.ZIP: a folder in its path holds a character DOS names refuse (one of \"+,:;<=>[]|*? "
       "or a control character). Rename the folder or move the archive. Aborting."},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Done> checked = CheckArchiveName(c.name);
    // Success is turned into an empty text, so one comparison serves accepted and refused names
    // alike.
    EXPECT_EQ(c.message, checked ? std::string() : checked.error());
  }
}

// The first argument is only quoted in the message; the file is looked for under the second. The
// message shows its last element as typed, in small letters, but suggests a name in capitals.
TEST(ArchiveNameTest, AFileWithoutZipIsNamed) {
  test::TempDir dir;
  dir.Write("guava.jar", "PK");
  std::string at = dir / "guava.jar";
  EXPECT_EQ(
      "File not found: X/GUAVA.JAR.ZIP. guava.jar is there, but only names that end in "
      ".ZIP are split. Rename it, for example to GUAVA.ZIP. Aborting.",
      NotAZipName("X/GUAVA.JAR.ZIP", at));
  EXPECT_EQ("", NotAZipName("BOOK.EPUB.ZIP", dir / "book.epub"));  // nothing there
}

}  // namespace
}  // namespace qv
