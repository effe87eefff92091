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
      // A drive before the name, as DOS wrote it: the colon is no part of the name.
      {"C:NUMBERS.ZIP", ""},
      {"C:T5\\NUMBERS.ZIP", ""},
      // Characters, not bytes, where the name is UTF-8; a suggestion never cuts one.
      {"R\xC3\xA9SUM\xC3\xA9.ZIP", ""},
      {"DONN\xC3\xA9"
       "ES.ZIP",
       ""},
      {"\xC3\xA9T\xC3\xA9"
       "2026A.ZIP",
       "\xC3\xA9T\xC3\xA9"
       "2026A.ZIP: the name before .ZIP has more than 7 characters, so its "
       "chunks cannot be named. Rename it, for example to \xC3\xA9T\xC3\xA9"
       "2026.ZIP. Aborting."},
      // Not UTF-8 (Latin-1 bytes): counted by bytes, as DOS did.
      {"R\xE9SUM\xE9"
       "ES.ZIP",
       "R\xE9SUM\xE9"
       "ES.ZIP: the name before .ZIP has more than 7 characters, so its chunks cannot "
       "be named. Rename it, for example to R\xE9SUM\xE9"
       "E.ZIP. Aborting."},
      {"X;Y/A.ZIP",
       "X;Y/A.ZIP: a folder in its path holds a character DOS names refuse (one of \"+,:;<=>[]|*? "
       "or a control character). Rename the folder or move the archive. Aborting."},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Done> checked = CheckArchiveName(c.name);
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

// A volume of a split set cannot be helped by a rename: the set is joined first.
TEST(ArchiveNameTest, AVolumeOfASplitSetIsToBeJoined) {
  test::TempDir dir;
  const std::string then_split = ", then split that. Aborting.";
  const std::string no_zip = "; that is no ZIP archive, and only ZIP archives are split. Aborting.";
  const std::string volumes[][3] = {
      {"vol.zip.001", "(cat vol.zip.0* > vol.zip)", then_split},
      {"VOL.ZIP.002", "(cat VOL.ZIP.0* > VOL.ZIP)", then_split},
      {"Photos.7z.001", "(cat Photos.7z.0* > Photos.7z)", no_zip},
      {"vol.z01", "(zip -s 0 vol.zip --out whole.zip)", then_split},
      {"VOL.Z12", "(zip -s 0 VOL.ZIP --out whole.zip)", then_split},
  };
  for (const auto& volume : volumes) {
    SCOPED_TRACE(volume[0]);
    dir.Write(volume[0], "PK");
    EXPECT_EQ(volume[0] +
                  " is one volume of a split set: join the volumes into one archive first " +
                  volume[1] + volume[2],
              NotAZipName("X.ZIP", dir / volume[0]));
  }
  // Other digits after a dot are no volume.
  dir.Write("report.2024", "PK");
  EXPECT_NE(std::string::npos, NotAZipName("X.ZIP", dir / "report.2024").find("Rename it"));
}

}  // namespace
}  // namespace qv
