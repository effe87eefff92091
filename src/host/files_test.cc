#include "host/files.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/file_view.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/own_marks.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

// Runs an operation and gives the message it failed with, or "" when it did not fail.
template <typename Operation>
std::string FailureOf(Operation operation) {
  try {
    operation();
  } catch (const RunFailure& failure) {
    return failure.what();
  }
  return "";
}

class FilesTest : public testing::Test {
 protected:
  ~FilesTest() override { CloseAllFiles(); }
  test::TempDir dir_;
};

// On a read-only file system a refused rename is a write-protected disk, never a file that
// exists, and a file there is read-only to deletion; a folder there is said unwritable before
// anything is tried. The disk is a
// tmpfs made read-only in a private mount namespace, in a child of its own.
TEST_F(FilesTest, ReadOnlyFileSystemIsAWriteProtectedDisk) {
  const std::string disk = dir_ / "disk";
  std::filesystem::create_directory(disk);
  dir_.Write("QVTEMP.ZIP", "chunk");
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    std::string said;
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
      said = "skip";
    } else {
      test::TempDir::WriteFile(disk + "/OLD.ZIP", "older");
      mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
      Result<Done> may = MayCreateIn(disk);
      said = FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", disk + "/NUMSA.ZIP"); }) + "\n" +
             FailureOf([&] { RenameFile(disk + "/OLD.ZIP", disk + "/NEW.ZIP"); }) + "\n" +
             FailureOf([&] { DeleteFiles(disk + "/OLD.ZIP"); }) + "\n" +
             (may ? std::string("may create") : may.error());
    }
    (void)!write(fds[1], said.data(), said.size());
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (said == "skip") {
    GTEST_SKIP() << "cannot mount a tmpfs in a private mount namespace here";
  }
  EXPECT_EQ("Permission denied\nPermission denied\nPath/File access error\nread-only file system",
            said);
  EXPECT_EQ("chunk", dir_.Read("QVTEMP.ZIP"));
}

TEST_F(FilesTest, ReadsBytesByPosition) {
  std::string data = test::PatternData("blocks", 200'000);  // several cache blocks
  dir_.Write("DATA.BIN", data);
  OpenForBytes(dir_ / "DATA.BIN", 1);
  EXPECT_EQ(0, PastEnd(1));
  EXPECT_EQ(static_cast<uint8_t>(data[0]), ReadByteAt(1, 1));
  EXPECT_EQ(static_cast<uint8_t>(data.back()), ReadByteAt(1, 200'000));
  for (int32_t position : {65'536, 65'537, 131'073, 7, 199'999, 65'535}) {
    EXPECT_EQ(static_cast<uint8_t>(data[static_cast<size_t>(position - 1)]),
              ReadByteAt(1, position));
  }
  EXPECT_EQ(0, PastEnd(1));
  EXPECT_EQ(0, ReadByteAt(1, 200'001));
  EXPECT_EQ(-1, PastEnd(1));
  ReadByteAt(1, 3);
  EXPECT_EQ(0, PastEnd(1));
  EXPECT_EQ("Bad record number", FailureOf([] { ReadByteAt(1, 0); }));
  EXPECT_EQ("Bad record number", FailureOf([] { ReadByteAt(1, -1); }));
}

// A mapped file's bytes are copied out as they are; past its end, or where the file was cut
// since it was mapped, the copy is an error, never a SIGBUS.
TEST_F(FilesTest, MappedBytesCopiedOrRefusedWhenCut) {
  constexpr int64_t kPage = 4096;
  const std::string data = test::PatternData("mapped", 3 * kPage);
  dir_.Write("DATA.BIN", data);
  Result<HostFile> file = HostFile::OpenForReading(dir_ / "DATA.BIN", LinkRule::kNoFollow);
  ASSERT_TRUE(file) << file.error();
  Result<FileView> view = FileView::Of(*file);
  ASSERT_TRUE(view) << view.error();
  const CutFileGuard guard;
  std::string out;
  ASSERT_TRUE(CopyBytes(*view, 4000, 200, out));
  EXPECT_EQ(data.substr(4000, 200), out);
  EXPECT_EQ("unexpected end of file", CopyBytes(*view, (3 * kPage) - 10, 11, out).error());
  ASSERT_EQ(0, truncate((dir_ / "DATA.BIN").c_str(), kPage));
  EXPECT_EQ("the file was cut while it was read", CopyBytes(*view, 2 * kPage, 10, out).error());
  ASSERT_TRUE(CopyBytes(*view, 10, 10, out));  // still there, and SIGBUS caught again below
  EXPECT_EQ(data.substr(10, 10), out);
  EXPECT_EQ("the file was cut while it was read", CopyBytes(*view, 2 * kPage, 10, out).error());
}

TEST_F(FilesTest, BytesChannelRules) {
  dir_.Write("EMPTY", "");
  dir_.Write("RO", "r");
  chmod((dir_ / "RO").c_str(), 0444);
  OpenForBytes(dir_ / "empty", 1);
  EXPECT_EQ(0, PastEnd(1));
  OpenForBytes(dir_ / "RO", 2);  // a read-only file opens for reading
  EXPECT_EQ('r', ReadByteAt(2, 1));
  EXPECT_EQ("File already open", FailureOf([&] { OpenForBytes(dir_ / "RO", 2); }));
  EXPECT_EQ("Bad file name", FailureOf([&] { OpenForBytes(dir_ / "*.X", 3); }));
  EXPECT_EQ("Bad file name or number", FailureOf([] { OpenForBytes("", 3); }));
  EXPECT_EQ("Bad file name or number", FailureOf([] { ReadByteAt(9, 1); }));
  EXPECT_EQ("Bad file name or number", FailureOf([] { PastEnd(0); }));
  OpenForOutput(dir_ / "OUT", 3);
  EXPECT_EQ("Bad file mode", FailureOf([] { ReadByteAt(3, 1); }));
  EXPECT_EQ("Bad file mode", FailureOf([] { PastEnd(3); }));
  OpenForBytes(dir_ / "NEW", 4);  // a missing file is made, empty
  EXPECT_EQ("", dir_.Read("NEW"));
  EXPECT_EQ("Path not found", FailureOf([&] { OpenForBytes(dir_ / "NODIR/X", 5); }));
}

TEST_F(FilesTest, OutputHoldsExactlyWhatWasWritten) {
  // A list file the run made and holds, with bytes of an earlier chunk in it.
  Result<HostFile> held = HostFile::CreateWorkFile(dir_ / "QVLIST.$$$", 0600);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->Write(std::string(2000, 'o')));
  OpenForOutput(dir_ / "qvlist.$$$", 2);
  WriteLineTo(2, "A.TXT");
  WriteLineTo(2, "b c");
  CloseFile(2);
  EXPECT_EQ("A.TXT\r\nb c\r\n", dir_.Read("QVLIST.$$$"));
  OpenForOutput(dir_ / "QVLIST.$$$", 2);
  CloseFile(2);
  EXPECT_EQ("", dir_.Read("QVLIST.$$$"));
  std::string long_line(1500, 'L');  // passes the 512-byte buffer several times
  OpenForOutput(dir_ / "QVLIST.$$$", 2);
  WriteLineTo(2, long_line);
  WriteLineTo(2, "");
  CloseFile(2);
  EXPECT_EQ(long_line + "\r\n\r\n", dir_.Read("QVLIST.$$$"));
  CloseFile(2);  // a closed channel is passed over
  OpenForBytes(dir_ / "QVLIST.$$$", 1);
  EXPECT_EQ("File already open", FailureOf([&] { OpenForOutput(dir_ / "QVLIST.$$$", 2); }));
  EXPECT_EQ("Bad file name", FailureOf([&] { OpenForOutput(dir_ / "Q?.$$$", 2); }));
  EXPECT_EQ("Bad file name or number", FailureOf([] { WriteLineTo(7, "x"); }));
}

TEST_F(FilesTest, DeleteMatchesWithoutRegardToCase) {
  dir_.Write("null", "made by a redirection");
  DeleteFiles(dir_ / "NULL");
  EXPECT_FALSE(dir_.Exists("null"));
  EXPECT_EQ("File not found", FailureOf([&] { DeleteFiles(dir_ / "NULL"); }));
  dir_.Write("A.TMP", "a");
  dir_.Write("b.tmp", "b");
  dir_.Write("KEEP.ZIP", "k");
  mkdir((dir_ / "D.TMP").c_str(), 0755);
  DeleteFiles(dir_ / "*.TMP");
  EXPECT_FALSE(dir_.Exists("A.TMP"));
  EXPECT_FALSE(dir_.Exists("b.tmp"));
  EXPECT_TRUE(dir_.Exists("KEEP.ZIP"));
  EXPECT_TRUE(dir_.Exists("D.TMP"));  // directories never match
  dir_.Write("RO.ZIP", "r");
  chmod((dir_ / "RO.ZIP").c_str(), 0444);
  EXPECT_EQ("Path/File access error", FailureOf([&] { DeleteFiles(dir_ / "RO.ZIP"); }));
  EXPECT_TRUE(dir_.Exists("RO.ZIP"));
  OpenForBytes(dir_ / "KEEP.ZIP", 1);
  EXPECT_EQ("File already open", FailureOf([&] { DeleteFiles(dir_ / "keep.zip"); }));
}

TEST_F(FilesTest, RenameFollowsTheDosRules) {
  dir_.Write("QVTEMP.ZIP", "chunk");
  mkdir((dir_ / "Data").c_str(), 0755);
  EXPECT_EQ("Bad file name",
            FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "ABCDEFGHA.ZIP"); }));
  RenameFile(dir_ / "qvtemp.zip", dir_ / "DATA/ABCDEFGA.ZIP");  // into another directory
  EXPECT_EQ("chunk", dir_.Read("Data/ABCDEFGA.ZIP"));
  EXPECT_EQ("File not found", FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "X.ZIP"); }));
  dir_.Write("QVTEMP.ZIP", "again");
  EXPECT_EQ("File already exists",
            FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "data/abcdefga.zip"); }));
  EXPECT_EQ("chunk", dir_.Read("Data/ABCDEFGA.ZIP"));
  EXPECT_EQ("Path not found",
            FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "NODIR/X.ZIP"); }));
  EXPECT_EQ("Device unavailable", FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", "D:X.ZIP"); }));
  EXPECT_EQ("Bad file name", FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "*.ZIP"); }));
  OpenForBytes(dir_ / "QVTEMP.ZIP", 1);
  EXPECT_EQ("File already open",
            FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", dir_ / "Y.ZIP"); }));
}

// A rename into a directory on another file system than the test directory's (/dev/shm is
// usually one): the rename is carried out by a copy.
class RenameAcrossTest : public FilesTest {
 protected:
  void SetUp() override {
    struct stat here;
    struct stat shm;
    if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
      GTEST_SKIP() << "no second file system: /dev/shm is on the same one as " << dir_.path();
    }
    other_ = std::make_unique<test::TempDir>("/dev/shm");
    mkdir((*other_ / "Data").c_str(), 0755);
  }
  std::set<std::string> OtherFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(other_->path())) {
      names.insert(entry.path().lexically_relative(other_->path()).string());
    }
    return names;
  }

  std::unique_ptr<test::TempDir> other_;
};

TEST_F(RenameAcrossTest, MovesTheBytesAndTheModeAndLeavesNothingElse) {
  std::string bytes = test::PatternData("chunk", 3 << 20);
  dir_.Write("QVTEMP.ZIP", bytes);
  chmod((dir_ / "QVTEMP.ZIP").c_str(), 0640);
  RenameFile(dir_ / "qvtemp.zip", *other_ / "DATA/NUMSA.ZIP");
  EXPECT_FALSE(dir_.Exists("QVTEMP.ZIP"));
  EXPECT_TRUE(bytes == other_->Read("Data/NUMSA.ZIP"));  // too long to print
  struct stat st;
  ASSERT_EQ(0, stat((*other_ / "Data/NUMSA.ZIP").c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ((std::set<std::string>{"Data", "Data/NUMSA.ZIP"}), OtherFiles());
}

TEST_F(RenameAcrossTest, RefusalsKeepTheSourceAndLeaveNothingBehind) {
  dir_.Write("QVTEMP.ZIP", "chunk");
  other_->Write("Data/NUMSA.ZIP", "older");
  EXPECT_EQ("File already exists",
            FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", *other_ / "Data/numsa.zip"); }));
  EXPECT_EQ("older", other_->Read("Data/NUMSA.ZIP"));
  mkdir((dir_ / "QVDIR.ZIP").c_str(), 0755);
  EXPECT_EQ("Rename across disks",
            FailureOf([&] { RenameFile(dir_ / "QVDIR.ZIP", *other_ / "Data/NUMSB.ZIP"); }));
  EXPECT_EQ("chunk", dir_.Read("QVTEMP.ZIP"));
  EXPECT_EQ((std::set<std::string>{"Data", "Data/NUMSA.ZIP"}), OtherFiles());
}

// A copy that does not fit (here: past the file size limit) is given up whole.
TEST_F(RenameAcrossTest, CopyThatDoesNotFitIsDiskFull) {
  std::string bytes = test::PatternData("chunk", 200'000);
  dir_.Write("QVTEMP.ZIP", bytes);
  struct rlimit old_limit;
  ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old_limit));
  struct rlimit limit = old_limit;
  limit.rlim_cur = 100'000;
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);  // a failed write, not a dead process
  ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &limit));
  std::string failure = FailureOf([&] { RenameFile(dir_ / "QVTEMP.ZIP", *other_ / "NUMSA.ZIP"); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ("Disk full", failure);
  EXPECT_TRUE(bytes == dir_.Read("QVTEMP.ZIP"));
  EXPECT_EQ((std::set<std::string>{"Data"}), OtherFiles());
}

TEST_F(FilesTest, ExistingFileSizeNeverCreates) {
  dir_.Write("A.ZIP", "12345");
  Result<int64_t> a = ExistingFileSize(dir_ / "a.zip");
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(5, *a);
  EXPECT_FALSE(ExistingFileSize(dir_ / "B.ZIP").ok());
  EXPECT_FALSE(dir_.Exists("B.ZIP"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Only the file held open and proven goes; any other file under its name, before the check or
// during it, stays.
TEST_F(FilesTest, RemovesOnlyTheProvenFile) {
  const std::string path = dir_ / "A.ZIP";
  auto held_open = [&] {
    Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
    EXPECT_TRUE(file) << file.error();
    return std::move(*file);
  };
  auto names = [&] { return test::NamesIn(dir_.path()); };

  dir_.Write("A.ZIP", "proven");
  HostFile proven = held_open();
  Result<ProvenRemoval> gone = RemoveProvenFile(path, proven, [] { return true; });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->removed);
  EXPECT_EQ(std::set<std::string>{}, names());

  dir_.Write("A.ZIP", "changed");
  HostFile changed = held_open();
  gone = RemoveProvenFile(path, changed, [] { return false; });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->removed);
  EXPECT_EQ("", gone->left_at.name);
  EXPECT_EQ(std::set<std::string>{"A.ZIP"}, names());

  // Another file put under the name before the removal is not the one held.
  dir_.Write("B.ZIP", "the other");
  std::filesystem::rename(dir_ / "B.ZIP", path);
  gone = RemoveProvenFile(path, changed, [] { return true; });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->removed);
  EXPECT_EQ("the other", dir_.Read("A.ZIP"));

  // One that takes the name during the check leaves the held file under the private name.
  HostFile other = held_open();
  gone = RemoveProvenFile(path, other, [&] {
    dir_.Write("A.ZIP", "newest");
    return false;
  });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->removed);
  ASSERT_TRUE(gone->left_at.name.starts_with(path + ".")) << gone->left_at.name;
  EXPECT_EQ("newest", dir_.Read("A.ZIP"));
  EXPECT_EQ("the other", dir_.Read(std::string(gone->left_at.Leaf())));
}

// A name that is a link to the held file is that link: only the link goes. A link that leads
// to another file is not the held file's name, and stays.
TEST_F(FilesTest, RemovesOnlyTheLinkToTheProvenFile) {
  const std::string link = dir_ / "LINKED.ZIP";
  dir_.Write("REAL.ZIP", "proven");
  dir_.Write("OTHER.ZIP", "another");
  Result<HostFile> held = HostFile::OpenForReading(dir_ / "REAL.ZIP", LinkRule::kNoFollow);
  ASSERT_TRUE(held) << held.error();

  std::filesystem::create_symlink("OTHER.ZIP", link);
  Result<ProvenRemoval> gone = RemoveProvenFile(link, *held, [] { return true; });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_FALSE(gone->removed);
  EXPECT_EQ("", gone->link_target);
  EXPECT_EQ("OTHER.ZIP", std::filesystem::read_symlink(link).string());

  std::filesystem::remove(link);
  std::filesystem::create_symlink("REAL.ZIP", link);
  gone = RemoveProvenFile(link, *held, [] { return true; });
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_TRUE(gone->removed);
  EXPECT_EQ("REAL.ZIP", gone->link_target);
  EXPECT_EQ((std::set<std::string>{"OTHER.ZIP", "REAL.ZIP"}), test::NamesIn(dir_.path()));
  EXPECT_EQ("proven", dir_.Read("REAL.ZIP"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// The list file's channel is opened as every work file: a file that stands at the name is
// taken only when the run made it and holds it, never through a link (also one to a file of
// one name, the run's own among them), never as a second name of another file; what they lead
// to stays as it was.
TEST_F(FilesTest, OutputTakesOnlyTheRunsOwnFile) {
  dir_.Write("OUTSIDE", "not the run's");
  Result<HostFile> held = HostFile::CreateWorkFile(dir_ / "HELD", 0600);
  ASSERT_TRUE(held) << held.error();
  ASSERT_TRUE(held->Write("the run's"));
  std::filesystem::create_symlink(dir_ / "OUTSIDE", dir_ / "LINKED.$$$");
  std::filesystem::create_symlink(dir_ / "HELD", dir_ / "TOHELD.$$$");
  std::filesystem::create_hard_link(dir_ / "OUTSIDE", dir_ / "SECOND.$$$");
  dir_.Write("USERS.$$$", "the user's");
  for (const char* name : {"LINKED.$$$", "TOHELD.$$$", "SECOND.$$$", "USERS.$$$"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ("Path/File access error", FailureOf([&] {
                OpenForOutput(dir_ / name, 2);
                WriteLineTo(2, "ONE.TXT");
                CloseFile(2);
              }));
    EXPECT_EQ("not the run's", dir_.Read("OUTSIDE"));
    EXPECT_EQ("the run's", dir_.Read("HELD"));
    EXPECT_EQ("the user's", dir_.Read("USERS.$$$"));
  }
  // Once the run lets go of its own, it is no longer the run's to write.
  held = Error{};
  EXPECT_EQ("Path/File access error", FailureOf([&] { OpenForOutput(dir_ / "HELD", 2); }));
  EXPECT_EQ("the run's", dir_.Read("HELD"));
  // The refusal's kind picks the message: a directory that is not there is its own.
  EXPECT_EQ("Path not found", FailureOf([&] { OpenForOutput(dir_ / "NODIR/QVLIST.$$$", 2); }));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

// Writes a mark as a run that has ended left it.
void MarkAsEndedRun(const std::string& path, OwnKind kind, const std::string& name) {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  std::ifstream boot_file("/proc/sys/kernel/random/boot_id");
  std::string boot;
  std::getline(boot_file, boot);
  const std::string text = OwnMarkText({kind, boot + ":" + std::to_string(child) + ":1", name});
  ASSERT_EQ(0, setxattr(path.c_str(), "user.quorvel", text.data(), text.size(), 0)) << path;
}

// Only what a mark says is a leftover of a run that ended, beside a name in any case, is
// touched: temporaries go, files moved aside go back (never over another file); a user's files
// of the very same names, marked or not for another name, and a directory stay as they were.
TEST_F(FilesTest, RecoversOnlyMarkedLeftoversOfTheNames) {
  struct LeftCase {
    const char* name;
    OwnKind kind;
    const char* marked_for;  // nullptr: no mark
  };
  const LeftCase cases[] = {
      {"NUMSA.ZIP.QVMOVE.abc123", OwnKind::kTemporary, "NUMSA.ZIP"},
      {"numsb.zip.Xy12Z9", OwnKind::kMovedAside, "numsb.zip"},
      {"NUMSC.ZIP.Qw34Er", OwnKind::kMovedAside, "NUMSC.ZIP"},  // its name is taken
      {"NUMSA.ZIP.QVMOVE.notes1", OwnKind::kTemporary, nullptr},
      {"numsa.zip.qvmove.backup", OwnKind::kTemporary, nullptr},
      {"NUMSA.ZIP.abc123", OwnKind::kMovedAside, nullptr},
      {"NUMSA.ZIP.draft2", OwnKind::kMovedAside, "OTHER.ZIP"},
      {"NUMSZ.ZIP.abc123", OwnKind::kTemporary, "NUMSZ.ZIP"},  // not a name asked for
  };
  for (const LeftCase& c : cases) {
    dir_.Write(c.name, c.name);
    if (c.marked_for != nullptr) {
      MarkAsEndedRun(dir_ / c.name, c.kind, c.marked_for);
    }
  }
  dir_.Write("NUMSC.ZIP", "took the name");
  std::filesystem::create_directory(dir_ / "NUMSA.ZIP.QVMOVE.dir123");
  std::vector<PlatformPath> names;
  for (const char* name : {"NUMSA.ZIP", "NUMSB.ZIP", "NUMSC.ZIP"}) {
    names.push_back(PlatformName(dir_ / name));
  }
  std::vector<Leftover> recovered = RecoverLeftovers(names);
  EXPECT_EQ((std::set<std::string>{"NUMSA.ZIP.QVMOVE.notes1", "numsa.zip.qvmove.backup",
                                   "NUMSA.ZIP.abc123", "NUMSA.ZIP.draft2", "NUMSZ.ZIP.abc123",
                                   "numsb.zip", "NUMSC.ZIP", "NUMSC.ZIP.Qw34Er",
                                   "NUMSA.ZIP.QVMOVE.dir123"}),
            test::NamesIn(dir_.path()));
  for (const char* name : {"NUMSA.ZIP.QVMOVE.notes1", "NUMSA.ZIP.abc123", "NUMSC.ZIP.Qw34Er"}) {
    EXPECT_EQ(name, dir_.Read(name));
  }
  EXPECT_EQ("numsb.zip.Xy12Z9", dir_.Read("numsb.zip"));
  EXPECT_EQ("took the name", dir_.Read("NUMSC.ZIP"));
  // Back under its name, the file carries no mark.
  EXPECT_GT(0, getxattr((dir_ / "numsb.zip").c_str(), "user.quorvel", nullptr, 0));
  ASSERT_EQ(3U, recovered.size());
  for (const Leftover& left : recovered) {
    SCOPED_TRACE(left.found.name);
    const std::string leaf(left.found.Leaf());
    EXPECT_EQ(leaf != "NUMSA.ZIP.QVMOVE.abc123", left.moved_aside);
    EXPECT_EQ(leaf == "numsb.zip.Xy12Z9", left.back);
  }
}

}  // namespace
}  // namespace qv
