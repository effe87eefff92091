#include "archiver/one_pass_chunk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

using test::TempDir;
using test::ZipBuilder;

// The messages of the archiver's run but for a line for each entry deleted.
std::string WithoutDeletingLines(std::string messages) {
  for (size_t at = messages.find("deleting: "); at != std::string::npos;
       at = messages.find("deleting: ")) {
    messages.erase(at, messages.find("\r\n", at) + 2 - at);
  }
  return messages;
}

// The copy waits and the archiver's run on it writes the chunk in one pass: the bytes and the
// messages the whole copy and the archiver's run on it give, whether the plan answers the run
// (then the chunk is handed over, read back entry by entry) or the names are matched.
TEST(OnePassChunkTest, WritesWhatTheCopyAndTheArchiverWouldHaveLeft) {
  const std::vector<std::string> archives = {
      ZipBuilder{}.Add("A", 900).Descriptor().Add("B", 300).Add("C", 700).Comment("c").Bytes(),
      ZipBuilder{}.Add("A", 900).Zip64Central().Add("B", 300).Add("C", 700).Zip64End().Bytes(),
  };
  struct List {
    const char* text;
    std::vector<size_t> kept;  // the plan's entries for it
  };
  const List lists[] = {{"A\r\nC\r\n", {2, 0}}, {"B\r\n", {1}}, {"", {}}};
  for (const std::string& bytes : archives) {
    for (const List& list : lists) {
      for (bool planned : {true, false}) {
        SCOPED_TRACE(std::string(list.text) + (planned ? " planned" : " matched"));
        TempDir dir;
        dir.Write("QVTEMP.ZIP", bytes);
        dir.Write("SOURCE.ZIP", bytes);
        dir.Write("QVLIST.$$$", list.text);
        std::ostringstream whole;
        const DeleteRequest work{dir / "QVTEMP.ZIP", {"*.*"}, {dir / "QVLIST.$$$"}};
        ASSERT_EQ(kDeleteDone, RunDelete(work, dir / "QVTEMP.ZIP", nullptr, whole));
        const std::string trimmed = dir.Read("QVTEMP.ZIP");
        std::filesystem::remove(dir / "QVTEMP.ZIP");

        Result<HostFile> source = HostFile::OpenForReading(dir / "SOURCE.ZIP", LinkRule::kFollow);
        ASSERT_TRUE(source);
        Result<ArchiveDirectory> directory = ReadCheckedDirectory(*source);
        ASSERT_TRUE(directory);
        OnePassChunk chunk(*source, static_cast<int64_t>(bytes.size()), *directory);
        // A plan for another list file leaves the names to be matched.
        chunk.Plan(dir / (planned ? "QVLIST.$$$" : "OTHER.$$$"), list.kept);
        ASSERT_TRUE(chunk.Wait(dir / "QVTEMP.ZIP", 0600));
        EXPECT_EQ("", dir.Read("QVTEMP.ZIP"));  // nothing copied yet
        ASSERT_TRUE(chunk.OnWaitingCopy(work));
        EXPECT_EQ(planned, chunk.PlanAnswers(work));
        std::ostringstream one_pass;
        EXPECT_EQ(kDeleteDone, chunk.Delete(work, one_pass));
        EXPECT_EQ(WithoutDeletingLines(whole.str()), one_pass.str());
        EXPECT_FALSE(chunk.Waiting());
        EXPECT_TRUE(trimmed == dir.Read("QVTEMP.ZIP"));
        std::optional<WrittenCopy> written = chunk.TakeWritten();
        ASSERT_EQ(planned, written.has_value());
        if (planned) {
          EXPECT_EQ(list.kept.size(), written->read_back.compared.size());
          EXPECT_TRUE(written->read_back.different.empty());
          EXPECT_FALSE(chunk.TakeWritten());  // handed over once
        }
      }
    }
  }
}

// Anything else that needs the waiting copy gets the whole archive; a request on another file
// is not the waiting copy's.
TEST(OnePassChunkTest, MadeWholeItIsTheArchive) {
  TempDir dir;
  const std::string bytes = ZipBuilder{}.Add("A", 300).Add("B", 200).Bytes();
  dir.Write("SOURCE.ZIP", bytes);
  Result<HostFile> source = HostFile::OpenForReading(dir / "SOURCE.ZIP", LinkRule::kFollow);
  ASSERT_TRUE(source);
  Result<ArchiveDirectory> directory = ReadCheckedDirectory(*source);
  ASSERT_TRUE(directory);
  OnePassChunk chunk(*source, static_cast<int64_t>(bytes.size()), *directory);
  ASSERT_TRUE(chunk.Wait(dir / "COPY.ZIP", 0600));
  EXPECT_FALSE(chunk.OnWaitingCopy({dir / "SOURCE.ZIP", {"*.*"}, {}}));
  ASSERT_TRUE(chunk.MakeWhole());
  EXPECT_FALSE(chunk.Waiting());
  EXPECT_TRUE(bytes == dir.Read("COPY.ZIP"));
  EXPECT_FALSE(chunk.TakeWritten());
}

}  // namespace
}  // namespace qv
