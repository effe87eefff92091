#include "builder/older_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "builder/test_archive.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::Archive;
using test::Expand;
using test::ZipBuilder;

// A file under a chunk's name before the run decides it: an older chunk of the archive is
// replaced later; anything else refuses the run before anything is written.
struct OlderFileCase {
  const char* name;
  const char* file_name;               // in the archive's folder
  std::function<std::string()> bytes;  // what it holds
  bool read_only;
  const char* output;  // @ stands for the archive's path without ".ZIP", # for its folder's
};

void PrintTo(const OlderFileCase& row, std::ostream* os) { *os << row.name; }

const OlderFileCase kOlderFileCases[] = {
    {"UnrelatedArchive", "NUMBERSA.ZIP", [] { return ZipBuilder{}.Add("NOTES.TXT", 300).Bytes(); },
     false,
     "@A.ZIP is not a chunk of @.ZIP: it holds NOTES.TXT, which is not in the archive; move it "
     "away or rename it, then run again. Aborting.\r\n"},
    {"SameNameOtherBytes", "NUMBERSA.ZIP",
     [] { return ZipBuilder{}.AddData("A.TXT", std::string(400, 'x')).Bytes(); }, false,
     "@A.ZIP is not a chunk of @.ZIP: the central record of A.TXT is not the archive's; move it "
     "away or rename it, then run again. Aborting.\r\n"},
    {"NotAZipInLowerCase", "numbersb.zip", [] { return std::string("my notes"); }, false,
     "#numbersb.zip is not a chunk of @.ZIP: it is not a ZIP archive that reads (it has no end "
     "record); move it away or rename it, then run again. Aborting.\r\n"},
    {"ReadOnlyOlderChunk", "NUMBERSA.ZIP", [] { return ZipBuilder{}.Add("C.TXT", 200).Bytes(); },
     true,
     "@A.ZIP is read-only, so this split cannot replace it: make it writable or move it away, "
     "then run again. Aborting.\r\n"},
};

class OlderFileTest : public testing::TestWithParam<OlderFileCase> {};

TEST_P(OlderFileTest, RefusedBeforeAnythingIsWritten) {
  const OlderFileCase& c = GetParam();
  Archive archive(ZipBuilder{}.Add("A.TXT", 400).Add("B.TXT", 300).Add("C.TXT", 200));
  const std::string bytes = c.bytes();
  archive.dir().Write(c.file_name, bytes);
  if (c.read_only) {
    std::filesystem::permissions(archive.dir() / c.file_name, std::filesystem::perms::owner_read);
  }
  // A chunk for each entry.
  std::string output = Expand(c.output, archive.stem());
  if (size_t at = output.find('#'); at != std::string::npos) {
    output.replace(at, 1, archive.dir().path() + "/");
  }
  EXPECT_EQ(output, archive.MakeChunksOutput(1200, archive.stem() + ".ZIP"));
  EXPECT_TRUE(bytes == archive.dir().Read(c.file_name));
}

INSTANTIATE_TEST_SUITE_P(Table, OlderFileTest, testing::ValuesIn(kOlderFileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// An entry the split leaves out is held by no chunk: an older file that holds it is not
// replaced, though it is a chunk of the archive.
TEST(OlderFileTest, OneThatHoldsAnEntryLeftOutIsRefused) {
  Archive archive(ZipBuilder{}.Add("EXACT.DAT", 11800).Add("SMALL", 100));
  archive.WriteChunk("NUMBERSA.ZIP", {0});
  EXPECT_EQ(Expand("@A.ZIP holds EXACT.DAT, which this split leaves out: move it away or rename "
                   "it, then run again. Aborting.\r\n",
                   archive.stem()),
            archive.MakeChunksOutput(11800, archive.stem() + ".ZIP"));
}

}  // namespace
}  // namespace qv
