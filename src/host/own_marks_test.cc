#include "host/own_marks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "host/host_file.h"
#include "temp_dir.h"

namespace qv {
namespace {

// The boot as a mark names it: the first eight hex digits of its id.
std::string Boot() {
  std::ifstream in("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(in, id);
  std::string boot;
  for (char c : id) {
    if (c != '-' && boot.size() < 8) {
      boot.push_back(c);
    }
  }
  return boot;
}

// The run id of a process that has ended: a child's, once it is reaped.
std::string EndedRun() {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return Boot() + ":" + std::to_string(child) + ":12345";
}

void SetMarkText(const std::string& path, const std::string& text) {
  ASSERT_EQ(0, setxattr(path.c_str(), "user.quorvel", text.data(), text.size(), 0)) << path;
}

HostFile Open(const std::string& path) {
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  EXPECT_TRUE(file) << file.error();
  return file ? std::move(*file) : HostFile();
}

TEST(OwnMarkTextTest, ReadsBackWhatItWritesAndNothingElse) {
  const OwnMark mark{OwnKind::kMovedAside, "b:12:34", "MY FILE.ZIP"};
  std::optional<OwnMark> back = ParseOwnMark(OwnMarkText(mark));
  ASSERT_TRUE(back);
  EXPECT_EQ(OwnKind::kMovedAside, back->kind);
  EXPECT_EQ("b:12:34", back->run);
  EXPECT_EQ("MY FILE.ZIP", back->name);
  for (const char* text :
       {"", "quorvel", "quorvel aside b:1:2", "quorvel aside b:1:2 ", "zipper aside b:1:2 T.ZIP",
        "quorvel moved b:1:2 T.ZIP", "quorvel aside b:1:2 ../T.ZIP", "quorvel aside b:1:2 ..",
        "quorvel  aside b:1:2 T.ZIP"}) {
    EXPECT_FALSE(ParseOwnMark(text)) << text;
  }
}

TEST(OwnMarkTest, SetReadAndRemovedOnTheOpenFile) {
  test::TempDir dir;
  dir.Write("QVTEMP.ZIP", "bytes");
  HostFile file = Open(dir / "QVTEMP.ZIP");
  EXPECT_FALSE(OwnMarkOf(file));
  Result<Done> set = SetOwnMark(file, OwnKind::kWorkFile, "QVTEMP.ZIP");
  if (!set) {
    GTEST_SKIP() << "this file system keeps no extended attributes: " << set.error();
  }
  std::optional<OwnMark> mark = OwnMarkOf(file);
  ASSERT_TRUE(mark);
  EXPECT_EQ(OwnKind::kWorkFile, mark->kind);
  EXPECT_EQ("QVTEMP.ZIP", mark->name);
  EXPECT_TRUE(mark->ThisRun());
  EXPECT_FALSE(mark->RunEnded());
  // Within the room an ext4 inode keeps for attributes, even for a temporary of a long chunk
  // name: a mark that needs a block of its own makes every removal of a marked file wait.
  EXPECT_LE(OwnMarkText({OwnKind::kTemporary, "01234567:4194304:9999999999", "QVTEMP.ZIP"}).size(),
            60u);
  EXPECT_LE(getxattr((dir / "QVTEMP.ZIP").c_str(), "user.quorvel", nullptr, 0), 60);
  EXPECT_TRUE(RemoveOwnMark(file));
  EXPECT_FALSE(OwnMarkOf(file));
  EXPECT_TRUE(RemoveOwnMark(file));  // none there
  EXPECT_EQ("bytes", dir.Read("QVTEMP.ZIP"));
  // Another program's text under the same attribute is no mark.
  SetMarkText(dir / "QVTEMP.ZIP", "backup tool 7");
  EXPECT_FALSE(OwnMarkOf(file));
}

TEST(OwnMarkTest, TellsARunThatHasEnded) {
  // This process's own id, read back the way a later run reads it, names a live process.
  test::TempDir dir;
  dir.Write("F", "");
  HostFile file = Open(dir / "F");
  if (!SetOwnMark(file, OwnKind::kTemporary, "F")) {
    GTEST_SKIP() << "this file system keeps no extended attributes";
  }
  struct RunCase {
    const char* name;
    std::string run;
    bool ended;
  };
  const RunCase cases[] = {
      {"ThisProcess", OwnMarkOf(file)->run, false},
      {"ChildReaped", EndedRun(), true},
      {"AnotherBoot", "00000000-0000-0000-0000-000000000000:1:1", true},
      {"BootUnknown", "-:1:1", false},
      {"StartUnknown", Boot() + ":1:-", false},
      {"NotARunId", "nonsense", false},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.ended, (OwnMark{OwnKind::kTemporary, c.run, "F"}.RunEnded()));
  }
}

// Only a file of this user, of one name, reached without a link and marked by a run that has
// ended, is a leftover.
TEST(OwnMarkTest, LeftoverOnlyWhenEveryConditionHolds) {
  test::TempDir dir;
  const std::string ended = OwnMarkText({OwnKind::kMovedAside, EndedRun(), "TB.ZIP"});
  dir.Write("LEFT", "older");
  SetMarkText(dir / "LEFT", ended);
  std::optional<OwnMark> left = LeftoverAt(dir / "LEFT");
  ASSERT_TRUE(left);
  EXPECT_EQ(OwnKind::kMovedAside, left->kind);
  EXPECT_EQ("TB.ZIP", left->name);

  dir.Write("UNMARKED", "user's");
  dir.Write("ALIVE", "in use");
  {
    HostFile alive = Open(dir / "ALIVE");
    ASSERT_TRUE(SetOwnMark(alive, OwnKind::kWorkFile, "ALIVE"));
  }
  dir.Write("TWO", "two names");
  SetMarkText(dir / "TWO", ended);
  ASSERT_EQ(0, link((dir / "TWO").c_str(), (dir / "TWO.SECOND").c_str()));
  ASSERT_EQ(0, symlink("LEFT", (dir / "LINK").c_str()));
  for (const char* name : {"UNMARKED", "ALIVE", "TWO", "LINK", "MISSING"}) {
    EXPECT_FALSE(LeftoverAt(dir / name)) << name;
  }
  if (geteuid() == 0) {
    dir.Write("THEIRS", "another user's");
    SetMarkText(dir / "THEIRS", ended);
    ASSERT_EQ(0, chown((dir / "THEIRS").c_str(), 65534, 65534));
    EXPECT_FALSE(LeftoverAt(dir / "THEIRS"));
  }
}

}  // namespace
}  // namespace qv
