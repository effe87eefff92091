// Whole runs on bad archives, hostile names and failing surroundings. Every case must end with
// exactly the row's output and exit status, keep the archive byte for byte unless its chunks
// hold every one of its entries byte for byte, leave exactly the row's chunks, each reading back
// with the entries planned for it and nothing but the archive's entries (and the user's own
// files under chunk names as they were), leave no work file, and let no name run a command or
// touch a file outside the run's own (a victim file beside its directory is compared before and
// after).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archiver/delete_request.h"
#include "read_back.h"
#include "run_output.h"
#include "run_program.h"
#include "small_disk.h"
#include "temp_dir.h"
#include "zip_builder.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using test::Banner;
using test::Building;
using test::Counted;
using test::Counting;
using test::NamesIn;
using test::ProgramOptions;
using test::ProgramResult;
using test::Report;
using test::RunProgram;
using test::TempDir;
using test::ZipBuilder;

// How quorvel is started.
enum class Runner {
  kDirect,
  kUnprivileged,  // as user 65534 when the tests run as root
  kSmallDisk,     // on a 256 KiB tmpfs in a private mount namespace, where one can be mounted
  kOtherDisk,     // the archive in a directory on another file system (/dev/shm) than run/
  // Once the first chunk is being built: SIGINT to its process group, SIGTERM to quorvel
  // alone, SIGHUP to its process group, or its standard output closed.
  kInterrupted,
  kTerminated,
  kHungUp,
  kOutputClosed,
  // SIGTERM to quorvel alone from the row's act at one of the run's pauses.
  kTerminatedAtPause,
  // As kOtherDisk, and SIGKILL to quorvel from the row's act at one of the run's pauses.
  kOtherDiskKilledAtPause,
};

// The signal that must end a run of this runner, or 0.
int EndingSignal(Runner runner) {
  switch (runner) {
    case Runner::kInterrupted:
      return SIGINT;
    case Runner::kTerminated:
    case Runner::kTerminatedAtPause:
      return SIGTERM;
    case Runner::kHungUp:
      return SIGHUP;
    case Runner::kOutputClosed:
      return SIGPIPE;
    case Runner::kOtherDiskKilledAtPause:
      return SIGKILL;
    default:
      return 0;
  }
}

// What must become of the archive.
enum class Outcome {
  kKept,   // still there, byte for byte
  kSplit,  // gone, and the chunks hold exactly its entries
};

// A case made ready in its directory: dir/run is the current directory and holds the archive.
struct Prepared {
  std::string archive = "NUMS.ZIP";  // the archive's file name in run/, as on disk
  std::string stem = "NUMS";         // chunks are stem + letter + ".ZIP" beside it
  std::vector<std::string> args = {"nums", "4000"};
  int64_t requested = 4000;
  std::string program;                     // empty: the build's quorvel
  std::map<std::string, std::string> env;  // over COMSPEC unset, PATH, TZ
  std::optional<std::string> comspec;      // COMSPEC, when set
  std::string input;                       // standard input
  std::optional<fs::perms> archive_mode;   // applied once the archive's bytes are known
  std::optional<fs::perms> run_mode;       // likewise for run/
  std::vector<std::string> locks;          // files in run/ the test holds locked during the run
  std::optional<fs::perms> chunk_mode;     // what every chunk's permissions must be
  std::string beside;  // on the small disk, a file of run/ put beside the archive there too
  bool disk_read_only = false;  // on the small disk: made read-only once the archive is on it
  bool run_elsewhere = false;   // on the small disk: the run starts off it, the archive ../mnt/
  bool hide_proc = false;       // on the small disk: an empty file system covers /proc
  bool no_marks = false;        // the small disk keeps no extended attributes (a ramfs)
  std::optional<std::string> final_archive;    // the archive's bytes afterwards, when the row
                                               // changes them itself during the run
  std::function<void(const TempDir&)> verify;  // further checks after the run
  // Letters whose chunk names hold files that are not this run's chunks (the user's own, left
  // as they are): verify checks them instead.
  std::string not_chunks;
  // Where set, the run stops at each of its pauses for the test (the point's name and the
  // run's process id given) until this returns; false when it has ended the run.
  std::function<bool(const TempDir&, const std::string& point, int pid)> at_pause;
  // The signal that ends the run, where the row sends another than its runner's.
  std::optional<int> signal;
  // Files of run/ that the run may remove or change: every other file there before the run
  // (but the archive and its chunks' names) must be there after it, byte for byte.
  std::set<std::string> may_change;
};

// A chunk left after the run, by its letter, and the names of its entries in directory order.
struct ChunkLeft {
  char letter;
  std::vector<std::string> entries;
  bool operator==(const ChunkLeft& other) const = default;
};

void PrintTo(const ChunkLeft& chunk, std::ostream* os) {
  *os << chunk.letter << ":";
  for (const std::string& entry : chunk.entries) {
    *os << " [" << entry << "]";
  }
}

struct FaultCase {
  const char* name;
  void (*prepare)(const TempDir& dir, Prepared& setup);
  Runner runner;
  Outcome outcome;
  int status = 0;  // the exit status, where no signal ends the run
  // The whole output, failure locations and free bytes masked. Where the output is closed, the
  // run's output up to some chunk's line (how far the run gets before it writes into the closed
  // pipe is the scheduler's choice).
  std::string output;
  // Every chunk left, in letter order; where the output is closed, those that were announced.
  std::vector<ChunkLeft> chunks;
};

// Rows print as their names in test listings.
void PrintTo(const FaultCase& row, std::ostream* os) { *os << row.name; }

// Stand-ins in a row's output for what only the run's own directory decides.
constexpr char kFreeSpace[] = "<free bytes>";                 // the small disk's, as the run starts
constexpr char kArchiveDirectory[] = "<archive directory>/";  // as the chunk lines show it

// The free bytes a full disk leaves depend on how the file system counts its blocks; the
// message's other figure, the bytes wanted, is the test's own.
std::string Masked(const std::string& out) {
  static const std::regex free_bytes("Disk full, [0-9]+ bytes free for");
  return std::regex_replace(test::MaskLocation(out), free_bytes, "Disk full, # bytes free for");
}

// The space warning for a run through the interpreter on the small disk: a whole copy of the
// archive beside its chunks.
std::string Warning(size_t archive_size) {
  return test::SpaceWarning(2 * static_cast<int64_t>(archive_size), kFreeSpace);
}

// The space warning for a run that writes each chunk once on the small disk: the archive's
// size in chunks.
std::string WarningWrittenOnce(size_t archive_size) {
  return test::SpaceWarning(static_cast<int64_t>(archive_size), kFreeSpace);
}

ZipBuilder NumsBuilder() {
  return ZipBuilder{}
      .Add("ONE.TXT", 2400)
      .Add("TWO.TXT", 1800)
      .Add("THREE.TXT", 1200)
      .Add("FOUR.TXT", 900)
      .Add("FIVE.TXT", 600);
}

const std::string& Nums() {
  static const std::string bytes = NumsBuilder().Bytes();
  return bytes;
}

// Runs a program in dir with a plain environment; the test fails when it fails.
void RunTool(const std::string& dir, const std::vector<std::string>& argv) {
  ProgramOptions options;
  options.cwd = dir;
  options.env.emplace("TZ", "UTC");
  ProgramResult result = RunProgram(argv, options);
  ASSERT_EQ(0, result.status) << argv[0] << ": " << result.out << result.err;
}

void WriteScript(const std::string& path, const std::string& body) {
  TempDir::WriteFile(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

// Names that would run a command, write a file or read as an option if anything took them for
// more than bytes: every one of them is only a name.
void HostileEntryNames(const TempDir& dir, Prepared&) {
  const char* names[] = {"a b.txt", "x; PWN",        "$(PWN)",       "`PWN`",   "a|PWN",
                         "a & PWN", "(PWN)",         "<PWN",         "> PWNED", "x'y\"z",
                         "*.*",     "-x@QVLIST.$$$", "../trap/PWNED"};
  ZipBuilder builder;
  uint32_t size = 500;
  for (const char* name : names) {
    builder.Add(name, size);
    size += 60;
  }
  dir.Write("run/NUMS.ZIP", builder.Bytes());
}

// An archive whose own name holds characters a shell would act on, where the name rules allow.
// The line that refuses a name with a character DOS names refuse, before anything is read.
std::string RefusedName(const std::string& name, const std::string& rename) {
  return name +
         ": the name holds a character DOS names refuse (one of \"+,:;<=>[]|*? or a control "
         "character), so its chunks cannot be named. Rename it, for example to " +
         rename + ". Aborting.\r\n";
}

void NamedArchive(const TempDir& dir, Prepared& setup, const std::string& name) {
  setup.archive = name + ".ZIP";
  setup.stem = name;
  std::string typed = name;
  std::transform(typed.begin(), typed.end(), typed.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  setup.args = {typed, "4000"};
  dir.Write("run/" + setup.archive, Nums());
}

// An archive by Info-ZIP of five stored files, with the given options.
void InfoZip(const TempDir& dir, const std::string& archive, std::vector<std::string> flags) {
  fs::create_directories(dir / "src");
  std::vector<std::string> argv = {"zip", "-q", "-0", "-X"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(dir / ("run/" + archive));
  int i = 0;
  for (uint32_t size : {2400u, 1800u, 1200u, 900u, 600u}) {
    std::string name = "F" + std::to_string(++i) + ".BIN";
    dir.Write("src/" + name, test::PatternData(name, size));
    argv.push_back(name);
  }
  RunTool(dir / "src", argv);
}

constexpr uint32_t kStubSize = 3000;

// A self-extracting stub in front of the archive.
void WithStub(const TempDir& dir, Prepared& setup, bool adjust) {
  setup.archive = "SFX.ZIP";
  setup.stem = "SFX";
  setup.args = {"sfx", "4000"};
  dir.Write("run/SFX.ZIP", test::PatternData("stub", kStubSize) + Nums());
  if (adjust) {
    RunTool(dir / "run", {"zip", "-q", "-A", "SFX.ZIP"});
  }
}

// The refusal of the stub's archive whose offsets count from the archive's own first byte.
std::string UnadjustedStubRefusal() {
  const size_t offset = NumsBuilder().DirectoryOffset();
  return "SFX.ZIP cannot be split: the central directory starts at byte " +
         std::to_string(kStubSize + offset + 1) + ", not at byte " + std::to_string(offset + 1) +
         " where the end record's offset puts it. Aborting.\r\n";
}

// The message of a split that stopped at a chunk that failed its check.
std::string ChunkFailed(const std::string& chunk, const std::string& why,
                        const std::string& archive = "NUMS.ZIP") {
  return "Check failed for chunk " + chunk + ": " + why + ".\r\n" + archive +
         " is kept: the split is incomplete.\r\n";
}

// What a run says when nothing trimmed its first chunk: the chunk is a whole copy.
std::string Untrimmed() {
  return Banner(4000) + Counted(5) + Building("NUMS", 1) +
         ChunkFailed("NUMSA.ZIP", "it has " + std::to_string(Nums().size()) +
                                      " bytes, more than the 4000 asked for");
}

// A split of the five entries at 4000: largest first, each chunk filled first-fit.
const std::string kNumsSplit = test::SplitOutput("NUMS", 4000, 5, 3);
const std::vector<ChunkLeft> kNumsChunks = {
    {'A', {"ONE.TXT"}}, {'B', {"TWO.TXT", "FOUR.TXT"}}, {'C', {"THREE.TXT", "FIVE.TXT"}}};

// The message of an archive refused before anything is written.
std::string Refused(const std::string& why, const std::string& archive = "NUMS.ZIP") {
  return archive + " cannot be split: " + why + ". Aborting.\r\n";
}

std::string NotOwnFile(const std::string& name) {
  return "NUMS.ZIP cannot be split here: " + name +
         " is there but is not an ordinary file of its own (it is a link, a directory, a pipe "
         "or a device), and is left alone. Aborting.\r\n";
}

// What the run says of a file at a work file's name that is not its own.
std::string NotOurs(const std::string& name) {
  return name + " is not a file of this program: move it away or rename it, then run again";
}

// The refusal, before the first chunk, of a file at a work file's name that is not the run's.
std::string WorkFileRefused(const std::string& name) {
  return Banner(4000) + Counted(5) + NotOurs(name) + ". Aborting.\r\n";
}

// The line a run stopped by a signal ends with.
std::string Stopped(const std::string& made, const std::string& archive = "NUMS.ZIP") {
  return "Stopped: " + made + "; " + archive + " is kept.\r\n";
}

// Marks a file as a run that has ended leaves its own: the attribute the program sets, naming
// a process that is gone.
void MarkAsLeftByEndedRun(const std::string& path, const std::string& kind,
                          const std::string& name) {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The boot as a mark names it: the first eight hex digits of its id.
  std::ifstream boot_file("/proc/sys/kernel/random/boot_id");
  std::string id;
  std::getline(boot_file, id);
  std::string boot;
  for (char c : id) {
    if (c != '-' && boot.size() < 8) {
      boot.push_back(c);
    }
  }
  const std::string text =
      "quorvel " + kind + " " + boot + ":" + std::to_string(child) + ":1 " + name;
  ASSERT_EQ(0, setxattr(path.c_str(), "user.quorvel", text.data(), text.size(), 0)) << path;
}

// A command interpreter for COMSPEC that does something to the run's surroundings before it
// hands each line to the project's own interpreter.
std::string Interposer(const TempDir& dir, const std::string& before_copy) {
  std::string path = dir / "fake/interpreter";
  fs::create_directories(dir / "fake");
  WriteScript(path, "case \"$2\" in copy*) " + before_copy + " ;; esac\nexec '" + test::BinDir() +
                        "/qvshell' \"$@\"");
  return path;
}

// An archiver earlier on PATH that trims as the real one does and then does more.
void LyingArchiver(const TempDir& dir, Prepared& setup, const std::string& after) {
  dir.Write("run/NUMS.ZIP", Nums());
  fs::create_directories(dir / "fake");
  WriteScript(dir / "fake/pkzip", "'" + test::BinDir() + "/pkzip' \"$@\" || exit\n" + after);
  setup.env["PATH"] = dir / "fake" + ":" + test::BinDir() + ":" + dir / "marker";
}

// An older file of chunk letter's name, left by an earlier split: one entry of the archive's.
// The run must leave it as it is unless a finished chunk replaces it.
void OlderChunk(const TempDir& dir, Prepared& setup, char letter, const std::string& entry,
                uint32_t size) {
  const std::string name = "run/NUMS" + std::string(1, letter) + ".ZIP";
  const std::string bytes = ZipBuilder{}.Add(entry, size).Bytes();
  dir.Write(name, bytes);
  setup.verify = [name, bytes](const TempDir& d) {
    EXPECT_TRUE(d.Read(name) == bytes) << name << " is not as it was";
  };
}

// An older chunk B moved aside while chunk B is made, and the signal sent to the run once chunk
// B's copy has its name: the signal's clean-up must put the older chunk back.
void SignalledAtChunkB(const TempDir& dir, Prepared& setup, int signal_number) {
  dir.Write("run/NUMS.ZIP", Nums());
  OlderChunk(dir, setup, 'B', "FIVE.TXT", 600);
  setup.signal = signal_number;
  setup.at_pause = [signal_number, seen = std::make_shared<int>(0)](
                       const TempDir&, const std::string& point, int pid) {
    if (point != "chunk-proof" || ++*seen < 2) {
      return true;
    }
    kill(pid, signal_number);
    return false;
  };
}

template <int kSignal>
void SignalledAtChunkB(const TempDir& dir, Prepared& setup) {
  SignalledAtChunkB(dir, setup, kSignal);
}

// The next run in the same directory, as a user starts it again after a run was killed.
ProgramResult NextRun(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {test::BinDir() + "/quorvel"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProgramOptions options;
  options.cwd = dir / "run";
  options.env = {{"COMSPEC", std::nullopt}, {"PATH", test::BinDir()}, {"TZ", "UTC"}};
  return RunProgram(argv, options);
}

// A private name's six letters or digits, which the run chooses.
std::string MaskedAside(const std::string& out) {
  static const std::regex aside(R"(\.ZIP\.[A-Za-z0-9]{6})");
  return std::regex_replace(out, aside, ".ZIP.######");
}

// The chunks of NUMS in run/, their entries read back.
std::vector<ChunkLeft> NumsChunksIn(const TempDir& dir) {
  std::vector<ChunkLeft> left;
  std::string why;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string chunk = dir / ("run/NUMS" + std::string(1, letter) + ".ZIP");
    if (fs::exists(chunk)) {
      std::optional<test::ReadArchive> read = test::ReadBack(chunk, why);
      EXPECT_TRUE(read) << why;
      left.push_back({letter, read ? test::NamesOf(read->entries) : std::vector<std::string>()});
    }
  }
  return left;
}

// The user's own file under chunk letter's name, before the run or put there during it by
// the row: the run must leave it byte for byte as it is.
void UsersFile(Prepared& setup, char letter, const std::string& bytes) {
  setup.not_chunks.push_back(letter);
  const std::string name = "run/NUMS" + std::string(1, letter) + ".ZIP";
  setup.verify = [name, bytes](const TempDir& d) {
    EXPECT_TRUE(d.Read(name) == bytes) << name << " is not the user's file as it was";
  };
}

// The user's own archive.
std::string UsersArchive() { return ZipBuilder{}.Add("MINE.TXT", 900).Bytes(); }

// Once chunk `after` is made (or, at "chunk-proof", renamed, before its proof), the user's own
// file is moved (or, with in_place, copied over what is there) to chunk letter's name.
void UsersFileArrives(const TempDir& dir, Prepared& setup, char after, char letter, bool in_place,
                      const std::string& at = "chunk-made") {
  dir.Write("run/NUMS.ZIP", Nums());
  UsersFile(setup, letter, UsersArchive());
  const std::string made = "run/NUMS" + std::string(1, after) + ".ZIP";
  const std::string name = "run/NUMS" + std::string(1, letter) + ".ZIP";
  setup.at_pause = [made, name, in_place, at](const TempDir& d, const std::string& point, int) {
    if (point == at && fs::exists(d / made) && !fs::exists(d / "mine.zip")) {
      d.Write("mine.zip", UsersArchive());
      if (in_place) {
        d.Write(name, UsersArchive());  // as cp does: the same file, written anew
      } else {
        fs::copy_file(d / "mine.zip", d / "moving.zip");
        fs::rename(d / "moving.zip", d / name);
      }
    }
    return true;
  };
  setup.verify = [name, verify = setup.verify](const TempDir& d) {
    verify(d);
    fs::remove(d / "mine.zip");  // the test's own
  };
}

// A file manager moves the run's folder once chunk A is made, and moves it back only when the
// archive is about to go: chunks B and C, their work files and the proof of the whole split
// are made in the moved folder, which the run must still be working in.
void FolderMovedMidRun(const TempDir& dir, Prepared& setup) {
  dir.Write("run/NUMS.ZIP", Nums());
  setup.at_pause = [](const TempDir& d, const std::string& point, int) {
    if (point == "chunk-made" && fs::exists(d / "run/NUMSA.ZIP") && !fs::exists(d / "moved")) {
      fs::rename(d / "run", d / "moved");
    } else if (point == "archive-goes" && fs::exists(d / "moved")) {
      EXPECT_TRUE(fs::exists(d / "moved/NUMSC.ZIP"));
      fs::rename(d / "moved", d / "run");
    }
    return true;
  };
}

// Ends the run with SIGTERM at `point`, once `made` (the work copy, or the chunk) is there.
void TerminatedAtPause(const TempDir& dir, Prepared& setup, const std::string& point,
                       const std::string& made) {
  dir.Write("run/NUMS.ZIP", Nums());
  setup.at_pause = [point, made](const TempDir& d, const std::string& at, int pid) {
    if (at != point) {
      return true;
    }
    EXPECT_TRUE(fs::exists(d / made)) << made << " is not there yet";
    kill(pid, SIGTERM);
    return false;
  };
}

// Trims as the archiver does, then spoils chunk B's first entry.
void SpoilsChunkB(const TempDir& dir, Prepared& setup) {
  LyingArchiver(dir, setup,
                "/bin/grep -q TWO.TXT 'QVLIST.$$$' || exit 0\n"
                "printf X | /bin/dd of=QVTEMP.ZIP bs=1 seek=40 conv=notrunc 2>/dev/null");
}

// A link to the victim put under a work file's name once the first chunk is made: the next
// chunk must refuse it and leave it, and the victim, as they are.
void LinkUnderWorkFileAfterFirstChunk(const TempDir& dir, Prepared& setup,
                                      const std::string& work) {
  dir.Write("run/NUMS.ZIP", Nums());
  setup.at_pause = [work](const TempDir& d, const std::string& point, int) {
    if (point == "chunk-made" && !fs::exists(fs::symlink_status(d / ("run/" + work)))) {
      fs::create_symlink("../victim", d / ("run/" + work));
    }
    return true;
  };
  setup.verify = [work](const TempDir& d) {
    const std::string link = d / ("run/" + work);
    EXPECT_TRUE(fs::is_symlink(link)) << work << " is not the link put there";
    fs::remove(link);  // the test's own, once it is known to be left alone
  };
}

std::string LinkRefused(const std::string& work) {
  return Banner(4000) + Counted(5) + Building("NUMS", 2) + ChunkFailed("NUMSB.ZIP", NotOurs(work));
}

// The five entries with a block of bytes between the last one's data and the central
// directory, as an APK's signing block lies: more than the 9000 asked for, entries that fit.
std::string SignedNums() {
  return NumsBuilder().BeforeDirectory(test::PatternData("APK Sig Block 42", 20000)).Bytes();
}

// What the check says of chunk A padded by `pad` bytes.
std::string PaddedChunkA(int64_t pad = 5000) {
  return "it has " +
         std::to_string(static_cast<int64_t>(ZipBuilder{}.Add("ONE.TXT", 2400).Bytes().size()) +
                        pad) +
         " bytes, more than the 4000 asked for";
}

// Trims as the archiver does, then moves chunk A's central directory `pad` bytes further on,
// over a hole the file system need not store: the chunk holds exactly its entries, byte for
// byte, and is larger than asked.
void PadsChunkA(const TempDir& dir, Prepared& setup, int64_t pad) {
  fs::create_directories(dir / "fake");
  dir.Write("fake/pad.py",
            "import struct, sys\n"
            "pad = int(sys.argv[1])\n"
            "b = open('QVTEMP.ZIP', 'rb').read()\n"
            "e = b.rfind(b'PK\\x05\\x06')\n"
            "o = struct.unpack('<I', b[e + 16:e + 20])[0]\n"
            "f = open('QVTEMP.ZIP', 'wb')\n"
            "f.write(b[:o])\n"
            "f.seek(o + pad)\n"
            "f.write(b[o:e + 16] + struct.pack('<I', o + pad) + b[e + 20:])\n");
  LyingArchiver(dir, setup,
                "/bin/grep -q ONE.TXT 'QVLIST.$$$' || exit 0\n/usr/bin/python3 ../fake/pad.py " +
                    std::to_string(pad));
}

void PadsChunkA(const TempDir& dir, Prepared& setup) { PadsChunkA(dir, setup, 5000); }

// Past 2 GiB, where a size compared in 32 bits turns negative.
constexpr int64_t kPastTwoGiB = (int64_t{1} << 31) + 5000;

// Renames on a file system without RENAME_NOREPLACE; with taken, a file of the user's takes
// that name in the moment between the run's look at it and its rename.
void WithoutNoReplace(const TempDir& dir, Prepared& setup, const std::string& taken) {
  dir.Write("run/NUMS.ZIP", Nums());
  setup.env["LD_PRELOAD"] = QV_NO_NOREPLACE_LIBRARY;
  setup.env["QV_NO_NOREPLACE"] = taken;
  setup.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  if (!taken.empty()) {
    UsersFile(setup, taken[4], "the user's own");
  }
}

// Every sync of the kind given (QV_FAIL_FSYNC: "file" or "directory") fails as a disk that
// cannot write would have it fail.
void SyncsFail(const TempDir& dir, Prepared& setup, const char* what) {
  dir.Write("run/NUMS.ZIP", Nums());
  setup.env["LD_PRELOAD"] = QV_FAIL_FSYNC_LIBRARY;
  setup.env["QV_FAIL_FSYNC"] = what;
  setup.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
}

using test::UnicodePathExtra;

// Five stored entries of entry_size bytes, for BIG.ZIP on the small disk.
std::string SmallDiskArchiveBytes(uint32_t entry_size) {
  ZipBuilder builder;
  for (int i = 1; i <= 5; ++i) {
    builder.Add("PART" + std::to_string(i) + ".BIN", entry_size);
  }
  return builder.Bytes();
}

size_t SmallDiskArchiveSize(uint32_t entry_size) {
  return SmallDiskArchiveBytes(entry_size).size();
}

// The bytes of a chunk of count of those entries: an archive of as many, names as long.
size_t ChunkOfSmallDiskArchive(uint32_t entry_size, int count) {
  ZipBuilder builder;
  for (int i = 1; i <= count; ++i) {
    builder.Add("PART" + std::to_string(i) + ".BIN", entry_size);
  }
  return builder.Bytes().size();
}

// What a chunk's check says when the copy the chunk starts as finds the small disk full.
// needed: the bytes the copy was to take, the archive's through the interpreter, the chunk's
// when it is written once.
std::string DiskFull(const std::string& chunk, size_t needed) {
  return ChunkFailed(
      chunk,
      "the copy of BIG.ZIP to QVTEMP.ZIP was not made: Disk full, # bytes free for " +
          std::to_string(needed),
      "BIG.ZIP");
}

// BIG.ZIP of five entries of entry_size bytes, to be split on the small disk; the space
// warning is answered Y.
void SmallDiskArchive(const TempDir& dir, Prepared& setup, uint32_t entry_size, int64_t requested) {
  dir.Write("run/BIG.ZIP", SmallDiskArchiveBytes(entry_size));
  setup.archive = "BIG.ZIP";
  setup.stem = "BIG";
  setup.args = {"big", std::to_string(requested)};
  setup.requested = requested;
  setup.input = "Y";
}

// MANY.ZIP: 26 stored entries of different sizes (E00.BIN the smallest), one to a chunk at
// 4000, so that its split is 26 chunks.
void ManyArchive(const TempDir& dir, Prepared& setup) {
  ZipBuilder builder;
  for (int i = 0; i < 26; ++i) {
    builder.Add("E" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".BIN",
                static_cast<uint32_t>(2900 + 10 * i));
  }
  dir.Write("run/MANY.ZIP", builder.Bytes());
  setup.archive = "MANY.ZIP";
  setup.stem = "MANY";
  setup.args = {"many", "4000"};
}

// The chunks of MANY.ZIP: the largest entry in chunk A.
std::vector<ChunkLeft> ManyChunks() {
  std::vector<ChunkLeft> chunks;
  for (int i = 25; i >= 0; --i) {
    chunks.push_back({static_cast<char>('A' + 25 - i),
                      {"E" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".BIN"}});
  }
  return chunks;
}

// The split of MANY.ZIP under a limit of 32 descriptors, more than half of them for the
// chunks once they are proven.
void ManyUnderADescriptorLimit(const TempDir& dir, Prepared& setup) {
  ManyArchive(dir, setup);
  setup.program = "/bin/sh";
  setup.args = {"-c", "ulimit -n 32 && exec \"$0\" \"$@\"", test::BinDir() + "/quorvel", "many",
                "4000"};
}

// The programs as an installed tree lays them out, quorvel in lone/bin and its helpers in
// lone/libexec/quorvel, where only the program's own folder leads; nothing on PATH.
void InstalledTree(const TempDir& dir, Prepared& setup) {
  fs::create_directories(dir / "lone/bin");
  fs::create_directories(dir / "lone/libexec/quorvel");
  fs::copy_file(test::BinDir() + "/quorvel", dir / "lone/bin/quorvel");
  for (const char* helper : {"qvshell", "pkzip"}) {
    fs::copy_file(test::BinDir() + "/" + helper,
                  dir / ("lone/libexec/quorvel/" + std::string(helper)));
  }
  setup.program = dir / "lone/bin/quorvel";
  setup.env["PATH"] = dir / "marker";
}

// What a run without /proc says: the helpers cannot be found without the program's folder.
const std::string kNoProcOutput =
    Banner(4000) + Counted(5) + Building("NUMS", 1) +
    ChunkFailed("NUMSA.ZIP",
                "the archiver pkzip was not found (/proc is not mounted, so the program's own "
                "folder is not known)");

// Six stored entries of 8 MiB, written by libzip: large enough that every chunk's copy and trim
// take a while.
void WriteLargeArchive(const std::string& path) {
  std::string block = test::PatternData("large", 1u << 16);
  std::string data;
  while (data.size() < (8u << 20)) {
    data += block;
  }
  struct Discard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  int error = 0;
  std::unique_ptr<zip_t, Discard> archive(
      zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  ASSERT_NE(nullptr, archive) << error;
  for (int i = 1; i <= 6; ++i) {
    zip_source_t* source = zip_source_buffer(archive.get(), data.data(), data.size(), 0);
    ASSERT_NE(nullptr, source) << zip_strerror(archive.get());
    std::string name = "PART" + std::to_string(i) + ".BIN";
    zip_int64_t index = zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_RAW);
    if (index < 0) {
      zip_source_free(source);  // still the caller's when it was not added
    }
    ASSERT_GE(index, 0) << zip_strerror(archive.get());
    zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  // The archive is written only as it closes; one that fails to close is still to be let go.
  zip_t* written = archive.release();
  if (zip_close(written) != 0) {
    ADD_FAILURE() << path << ": " << zip_strerror(written);
    zip_discard(written);
  }
}

// An archiver that never gets on with its work, for a run that must be ended mid-chunk: it
// keeps a temporary file beside the copy and removes it only when a signal ends it.
void SlowArchiver(const TempDir& dir, Prepared& setup) {
  dir.Write("run/NUMS.ZIP", Nums());
  fs::create_directories(dir / "fake");
  // Its shell's word on a sleep the signal ended ("Hangup") is no message of the run's.
  WriteScript(dir / "fake/pkzip",
              "exec 2>/dev/null\n"
              "trap '/bin/rm -f QVTEMP.ZIP.SLOW01; exit " +
                  std::to_string(kDeleteNotUpdated) +
                  "' INT TERM HUP\n"
                  ": > QVTEMP.ZIP.SLOW01\n"
                  "i=0; while [ $i -lt 600 ]; do /bin/sleep 0.1; i=$((i + 1)); done");
  setup.env["PATH"] = dir / "fake" + ":" + test::BinDir() + ":" + dir / "marker";
}

// The large archive in six chunks of one entry each, made through the project's interpreter
// as separate programs, so that each chunk's line is written as its commands start: the run
// writes five more lines, each after a copy and a trim of all 48 MiB, once the first is out.
void LargeArchiveThroughTheInterpreter(const TempDir& dir, Prepared& setup) {
  WriteLargeArchive(dir / "run/LARGE.ZIP");
  setup.archive = "LARGE.ZIP";
  setup.stem = "LARGE";
  setup.args = {"large", "9000000"};
  setup.requested = 9000000;
  setup.comspec = test::BinDir() + "/qvshell";
}

// The user's own files under the work files' names, in every case: never the run's.
void UsersWorkFileNames(const TempDir& dir, Prepared&) {
  dir.Write("run/NUMS.ZIP", Nums());
  dir.Write("run/QVTEMP.ZIP", "the user's");
  dir.Write("run/qvtemp.zip", "and in lower case");
  dir.Write("run/QVLIST.$$$", "ONE.TXT\r\nTWO.TXT\r\n");
  dir.Write("run/qvlist.$$$", "FIVE.TXT\r\n");
  dir.Write("run/NULL", "        1 file(s) copied\r\n");
  dir.Write("run/null", "deleting: FOUR.TXT\r\n");
}

// What a run killed at its first chunk leaves of its work files: each marked as the run's own.
void StaleWorkFiles(const TempDir& dir, Prepared& setup) {
  dir.Write("run/NUMS.ZIP", Nums());
  for (const char* work : {"QVTEMP.ZIP", "QVLIST.$$$", "NULL"}) {
    dir.Write("run/" + std::string(work), "left by a killed run");
    MarkAsLeftByEndedRun(dir / ("run/" + std::string(work)), "work", work);
    setup.may_change.insert(work);
  }
}

// The hostile names, largest first, each chunk filled first-fit.
const std::vector<ChunkLeft> kHostileChunks = {
    {'A', {"-x@QVLIST.$$$", "../trap/PWNED"}},
    {'B', {"a b.txt", "x'y\"z", "*.*"}},
    {'C', {"a|PWN", "<PWN", "> PWNED"}},
    {'D', {"`PWN`", "a & PWN", "(PWN)"}},
    {'E', {"x; PWN", "$(PWN)"}},
};

// One entry of 8 MiB in each chunk.
const std::vector<ChunkLeft> kLargeChunks = {
    {'A', {"PART1.BIN"}}, {'B', {"PART2.BIN"}}, {'C', {"PART3.BIN"}},
    {'D', {"PART4.BIN"}}, {'E', {"PART5.BIN"}}, {'F', {"PART6.BIN"}},
};

// NUMS.ZIP on a ramfs, beside an older NUMSA.ZIP of its first chunk: the answer Y to the space
// warning, since a ramfs tells of no free space.
void OlderChunkOnADiskWithoutMarks(const TempDir& dir, Prepared& setup) {
  dir.Write("run/NUMS.ZIP", Nums());
  dir.Write("run/NUMSA.ZIP", ZipBuilder{}.Add("ONE.TXT", 2400).Bytes());
  setup.beside = "NUMSA.ZIP";
  setup.no_marks = true;
  setup.input = "Y";
}

const FaultCase kFaultCases[] = {
    // Archives that are no archives, or lie about themselves.
    {.name = "TruncatedArchive",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums().substr(0, NumsBuilder().DirectoryOffset() + 30));
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Report("Bad record number"),
     .chunks = {}},
    {.name = "ZeroLengthFile",
     .prepare = [](const TempDir& dir, Prepared&) { dir.Write("run/NUMS.ZIP", ""); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 4,
     .output = "NUMS.ZIP is only 0 bytes! It already falls under your\r\n"
               "requested MaxSize of 4000. Aborting.\r\n",
     .chunks = {}},
    {.name = "ZeroLengthFileWithNoSizeToSpare",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", "");
           setup.args = {"nums", "0"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Report("Bad record number"),
     .chunks = {}},
    {.name = "RandomBytesNamedZip",
     .prepare = [](const TempDir& dir,
                   Prepared&) { dir.Write("run/NUMS.ZIP", test::PatternData("noise", 30000)); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Report("Bad record number"),
     .chunks = {}},
    {.name = "EndRecordClaimsMoreEntries",
     .prepare = [](const TempDir& dir,
                   Prepared&) { dir.Write("run/NUMS.ZIP", NumsBuilder().ClaimEntries(9).Bytes()); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counting(5) + Report("Bad record number"),
     .chunks = {}},
    {.name = "HeaderSignatureInsideAName",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           // The backward scan takes the false header in the directory's copy of the name; the
           // plan comes from the directory read forward, as readers read it.
           const std::string name("inner PK\x01\x02 header", 17);
           dir.Write(
               "run/NUMS.ZIP",
               ZipBuilder{}.Add("ONE.TXT", 2400).Add(name, 1800).Add("THREE.TXT", 1200).Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(3) + Building("NUMS", 3),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"inner PK\x01\x02 header"}}, {'C', {"THREE.TXT"}}}},
    {.name = "HeaderSignatureInsideAnEntryComment",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP",
                     ZipBuilder{}
                         .Add("ONE.TXT", 2400)
                         .EntryComment(std::string("PK\x01\x02", 4) + std::string(60, '\xff'))
                         .Add("TWO.TXT", 1800)
                         .Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(2) + Building("NUMS", 2),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"TWO.TXT"}}}},
    {.name = "DuplicateEntryNames",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           // The archiver keeps every entry of a listed name: both would land in every chunk that
           // lists it.
           dir.Write("run/NUMS.ZIP", ZipBuilder{}
                                         .Add("SAME.TXT", 2000)
                                         .Add("OTHER.TXT", 2000)
                                         .Add("SAME.TXT", 1500)
                                         .Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(3) + Refused("two entries are named SAME.TXT"),
     .chunks = {}},
    {.name = "LineFeedInANameBesideItsStart",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           // As a list line "A.TXT\nB" would keep A.TXT twice and B.TXT... never.
           dir.Write("run/NUMS.ZIP",
                     ZipBuilder{}.Add("A.TXT\nB", 2000).Add("A.TXT", 2000).Add("B", 1500).Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output =
         Banner(4000) + Counted(3) +
         Refused("the entry name A.TXT\\x0AB holds a line end or a NUL, which the list file cannot "
                 "carry"),
     .chunks = {}},
    {.name = "NulInAName",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP",
                     ZipBuilder{}.Add(std::string("A\0B", 3), 2000).Add("C", 2000).Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output =
         Banner(4000) + Counted(2) +
         Refused(
             "the entry name A\\x00B holds a line end or a NUL, which the list file cannot carry"),
     .chunks = {}},
    {.name = "CentralCrcDisagreesWithLocalHeader",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", NumsBuilder().LocalCrc(0x12345678).Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               Refused("the local header of FIVE.TXT disagrees with its central record (CRC)"),
     .chunks = {}},
    {.name = "CentralSizeDisagreesWithLocalHeader",
     .prepare = [](const TempDir& dir,
                   Prepared&) { dir.Write("run/NUMS.ZIP", NumsBuilder().ClaimSize(500).Bytes()); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               Refused("the local header of FIVE.TXT disagrees with its central record (sizes)"),
     .chunks = {}},
    {.name = "UnicodePathNames",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           // Names carried in Unicode Path extra fields (as one archiver writes them, in the local
           // header and the central record) travel byte for byte.
           dir.Write("run/NUMS.ZIP",
                     ZipBuilder{}
                         .Add("caf\x82.txt", 2400)
                         .Extra(UnicodePathExtra("caf\x82.txt", "caf\xc3\xa9.txt"))
                         .LocalExtra(UnicodePathExtra("caf\x82.txt", "caf\xc3\xa9.txt"))
                         .Add("\x81"
                              "ber.txt",
                              1800)
                         .Extra(UnicodePathExtra("\x81"
                                                 "ber.txt",
                                                 "\xc3\xbc"
                                                 "ber.txt"))
                         .LocalExtra(UnicodePathExtra("\x81"
                                                      "ber.txt",
                                                      "\xc3\xbc"
                                                      "ber.txt"))
                         .Add("plain.txt", 1200)
                         .Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(3) + Building("NUMS", 3),
     .chunks = {{'A', {"caf\x82.txt"}},
                {'B',
                 {"\x81"
                  "ber.txt"}},
                {'C', {"plain.txt"}}}},
    {.name = "DataDescriptorsAndComments",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", ZipBuilder{}
                                         .Add("ONE.TXT", 2400)
                                         .Descriptor()
                                         .Add("TWO.TXT", 1800)
                                         .Descriptor(false)
                                         .EntryComment("an entry comment")
                                         .Add("THREE.TXT", 1200)
                                         .Comment("the archive's comment")
                                         .Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(3) + Building("NUMS", 3),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"TWO.TXT"}}, {'C', {"THREE.TXT"}}}},
    {.name = "NoEntries",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", ZipBuilder{}.Bytes());
           setup.args = {"nums", "10"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output =
         Banner(10) + Counted(0) + "NUMS.ZIP holds no entries: nothing to split. Aborting.\r\n",
     .chunks = {}},
    {.name = "NoEntriesButAComment",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", ZipBuilder{}.Comment("nothing but a comment").Bytes());
           setup.args = {"nums", "10"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output =
         Banner(10) + Counted(0) + "NUMS.ZIP holds no entries: nothing to split. Aborting.\r\n",
     .chunks = {}},
    {.name = "MultiDiskSegment",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           std::string bytes = Nums();
           bytes[bytes.size() - 18] = 1;  // the number of this disk
           dir.Write("run/NUMS.ZIP", bytes);
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) + Refused("it is one segment of a multi-disk archive"),
     .chunks = {}},
    {.name = "BytesAfterTheEndRecord",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums() + test::PatternData("appended by a transfer", 700));
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "Zip64ByInfoZip",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           InfoZip(dir, "Z64.ZIP", {"-fz"});
           setup.archive = "Z64.ZIP";
           setup.stem = "Z64";
           setup.args = {"z64", "4000"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("Z64", 3),
     .chunks = {{'A', {"F1.BIN"}}, {'B', {"F2.BIN", "F4.BIN"}}, {'C', {"F3.BIN", "F5.BIN"}}}},
    {.name = "SelfExtractingPrefixAdjusted",
     .prepare = [](const TempDir& dir, Prepared& setup) { WithStub(dir, setup, true); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("SFX", 3),
     .chunks = kNumsChunks},
    {.name = "SelfExtractingPrefixNotAdjusted",
     .prepare = [](const TempDir& dir, Prepared& setup) { WithStub(dir, setup, false); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) + UnadjustedStubRefusal(),
     .chunks = {}},

    // Names the lookup finds but the archive is not.
    {.name = "WildcardsInTheName",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.args = {"n?ms", "4000"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = RefusedName("N?MS.ZIP", "N_MS.ZIP"),
     .chunks = {}},
    {.name = "DirectoryNamedLikeTheArchive",
     .prepare = [](const TempDir& dir, Prepared&) { fs::create_directories(dir / "run/NUMS.ZIP"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "File not found. Aborting.\r\n",
     .chunks = {}},
    {.name = "DirectoryBesideTheArchiveInOtherCase",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // The lookup finds the file; the name's exact match is the directory.
           fs::create_directories(dir / "run/NUMS.ZIP");
           setup.archive = "nums.zip";
           dir.Write("run/nums.zip", Nums());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Report("Path/File access error"),
     .chunks = {}},
    {.name = "DirectoryNamedLikeAChunk",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_directories(dir / "run/NUMSA.ZIP");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) + NotOwnFile("NUMSA.ZIP"),
     .chunks = {}},

    // Work files that are not the run's own: nothing behind them may change.
    {.name = "NullLinkedToTheArchive",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_symlink("NUMS.ZIP", dir / "run/null");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("null"),
     .chunks = {}},
    {.name = "NullHardLinkedToTheArchive",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_hard_link(dir / "run/NUMS.ZIP", dir / "run/Null");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("Null"),
     .chunks = {}},
    {.name = "ListFileLinkedOutside",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_symlink("../victim", dir / "run/QVLIST.$$$");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVLIST.$$$"),
     .chunks = {}},
    {.name = "TempArchiveLinkedOutside",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_symlink("../victim", dir / "run/qvtemp.zip");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("qvtemp.zip"),
     .chunks = {}},
    {.name = "NullHardLinkedOutside",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_hard_link(dir / "victim", dir / "run/NULL");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("NULL"),
     .chunks = {}},
    {.name = "PipeNamedLikeTheTempArchive",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           ASSERT_EQ(0, mkfifo((dir / "run/QVTEMP.ZIP").c_str(), 0644));
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVTEMP.ZIP"),
     .chunks = {}},
    {.name = "DirectoryNamedLikeTheTempArchive",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_directories(dir / "run/QVTEMP.ZIP");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVTEMP.ZIP"),
     .chunks = {}},
    // Put there once the run is under way: refused at the next chunk as before the first.
    {.name = "ListFileLinkedOutsideAfterFirstChunk",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { LinkUnderWorkFileAfterFirstChunk(dir, setup, "QVLIST.$$$"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = LinkRefused("QVLIST.$$$"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    {.name = "TempArchiveLinkedOutsideAfterFirstChunk",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { LinkUnderWorkFileAfterFirstChunk(dir, setup, "QVTEMP.ZIP"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = LinkRefused("QVTEMP.ZIP"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    {.name = "NullFileLinkedOutsideAfterFirstChunk",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { LinkUnderWorkFileAfterFirstChunk(dir, setup, "NULL"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = LinkRefused("NULL"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    {.name = "ChunkNameLinkedOutside",
     .prepare =
         [](const TempDir& dir, Prepared&) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_symlink("../victim", dir / "run/NUMSB.ZIP");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) + NotOwnFile("NUMSB.ZIP"),
     .chunks = {}},
    {.name = "ArchiveNamedLikeTheTempArchive",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "QVTEMP"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output =
         Banner(4000) + Counted(5) +
         "QVTEMP.ZIP cannot be split here: its name is that of the work file QVTEMP.ZIP in the "
         "current directory. Aborting.\r\n",
     .chunks = {}},
    {.name = "ArchiveWhoseSixteenthChunkIsTheTempArchive",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           ZipBuilder builder;
           for (int i = 0; i < 16; ++i) {
             builder.Add("PART" + std::to_string(i) + ".BIN", 2000);
           }
           setup.archive = "QVTEM.ZIP";
           setup.stem = "QVTEM";
           setup.args = {"qvtem", "3000"};
           dir.Write("run/QVTEM.ZIP", builder.Bytes());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(3000) + Counted(16) +
               "QVTEM.ZIP cannot be split here: its chunk QVTEMP.ZIP would have the name of the "
               "work file "
               "QVTEMP.ZIP. Aborting.\r\n",
     .chunks = {}},

    // Another run, or someone else, has the archive meanwhile.
    {.name = "ArchiveLockedByAnotherRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.locks = {"NUMS.ZIP"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "Another run is splitting NUMS.ZIP. Aborting.\r\n",
     .chunks = {}},
    {.name = "DirectoryLockedByAnotherRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.locks = {"."};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "Another run is working in this directory. Aborting.\r\n",
     .chunks = {}},
    {.name = "FolderMovedMidRun",
     .prepare = FolderMovedMidRun,
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "FolderMovedMidRunThroughTheInterpreter",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           FolderMovedMidRun(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "ArchiveFolderMovedMidRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // The archive in a folder of run/, moved away and back as run/ is above.
           fs::create_directories(dir / "run/sub");
           dir.Write("run/sub/NUMS.ZIP", Nums());
           setup.archive = "sub/NUMS.ZIP";
           setup.stem = "sub/NUMS";
           setup.args = {"sub/nums", "4000"};
           setup.at_pause = [](const TempDir& d, const std::string& point, int) {
             if (point == "chunk-made" && fs::exists(d / "run/sub/NUMSA.ZIP")) {
               fs::rename(d / "run/sub", d / "run/moved");
             } else if (point == "archive-goes" && fs::exists(d / "run/moved")) {
               EXPECT_TRUE(fs::exists(d / "run/moved/NUMSC.ZIP"));
               fs::rename(d / "run/moved", d / "run/sub");
             }
             return true;
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("SUB/NUMS", 3),
     .chunks = kNumsChunks},
    {.name = "ArchiveAppendedToMidRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           std::string more = test::PatternData("appended", 300);
           dir.Write("more.bin", more);
           setup.comspec = Interposer(
               dir, "/bin/cat ../more.bin >> NUMS.ZIP; /bin/cat /dev/null > ../more.bin");
           setup.final_archive = Nums() + more;
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit + "Check failed for NUMS.ZIP: it changed while it was split.\r\n"
                            "NUMS.ZIP is kept: its chunks may not hold all of it.\r\n",
     .chunks = kNumsChunks},
    {.name = "ArchiveReplacedMidRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           std::string other = ZipBuilder{}
                                   .Add("ONE.TXT", 2401)
                                   .Add("TWO.TXT", 1800)
                                   .Add("THREE.TXT", 1200)
                                   .Add("FOUR.TXT", 900)
                                   .Add("FIVE.TXT", 600)
                                   .Add("SIX.TXT", 600)
                                   .Bytes();
           dir.Write("other.zip", other);
           setup.comspec =
               Interposer(dir, "/bin/cp ../other.zip NUMS.NEW && /bin/mv NUMS.NEW NUMS.ZIP");
           setup.final_archive = other;
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", "the central record of ONE.TXT is not the archive's"),
     .chunks = {}},
    // A chunk changed once it has passed its proof is read again before the archive goes.
    {.name = "ChunkChangedAfterItsProof",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.not_chunks = "A";
           setup.verify = [](const TempDir& d) { EXPECT_EQ('X', d.Read("run/NUMSA.ZIP")[40]); };
           setup.at_pause = [](const TempDir& d, const std::string& point, int) {
             if (point == "chunk-made" && !fs::exists(d / "run/NUMSB.ZIP")) {
               // Byte 40 is in the data of ONE.TXT; the size stays.
               std::fstream chunk(d / "run/NUMSA.ZIP",
                                  std::ios::binary | std::ios::in | std::ios::out);
               chunk.seekp(40);
               chunk.put('X');
             }
             return true;
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     // Whoever wrote into it may want what they wrote: it stays, said.
     .output = kNumsSplit +
               "Check failed for chunk NUMSA.ZIP: the stored bytes of ONE.TXT are not the "
               "archive's.\r\nNUMS.ZIP is kept: NUMSA.ZIP is left as it is and the split is "
               "incomplete.\r\n",
     .chunks = {{'B', {"TWO.TXT", "FOUR.TXT"}}, {'C', {"THREE.TXT", "FIVE.TXT"}}}},
    // A change at the last moment, once every chunk has passed: the archive goes only if what
    // stands under its name is the file the run proved.
    {.name = "ArchiveReplacedUnderItsNameAsItGoes",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.final_archive = NumsBuilder().Add("SIX.TXT", 600).Bytes();
           // As Info-ZIP adds an entry: a new file, renamed over the old name.
           setup.at_pause = [](const TempDir& d, const std::string& point, int) {
             if (point == "archive-goes") {
               d.Write("run/NUMS.NEW", NumsBuilder().Add("SIX.TXT", 600).Bytes());
               fs::rename(d / "run/NUMS.NEW", d / "run/NUMS.ZIP");
             }
             return true;
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit + "Check failed for NUMS.ZIP: it changed while it was split.\r\n"
                            "NUMS.ZIP is kept: its chunks may not hold all of it.\r\n",
     .chunks = kNumsChunks},
    {.name = "ArchiveAppendedToAsItGoes",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.final_archive = Nums() + "appended";
           setup.at_pause = [](const TempDir& d, const std::string& point, int) {
             if (point == "archive-goes") {
               std::ofstream(d / "run/NUMS.ZIP", std::ios::binary | std::ios::app) << "appended";
             }
             return true;
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit + "Check failed for NUMS.ZIP: it changed while it was split.\r\n"
                            "NUMS.ZIP is kept: its chunks may not hold all of it.\r\n",
     .chunks = kNumsChunks},
    // An older file of a chunk's name goes only once that chunk stands in its place, proven.
    {.name = "OlderFileOfAChunkNameStaysWhenTheChunkFails",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SpoilsChunkB(dir, setup);
           OlderChunk(dir, setup, 'B', "FIVE.TXT", 600);
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) +
               ChunkFailed("NUMSB.ZIP", "the stored bytes of TWO.TXT are not the archive's"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "OlderFileOfAChunkNameStaysWhenTheChunkFailsThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SpoilsChunkB(dir, setup);
           OlderChunk(dir, setup, 'B', "FIVE.TXT", 600);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) +
               ChunkFailed("NUMSB.ZIP", "the stored bytes of TWO.TXT are not the archive's"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "OlderFilesOfChunkNamesReplacedBySplit",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           dir.Write("run/NUMSA.ZIP", ZipBuilder{}.Add("FIVE.TXT", 600).Bytes());
           dir.Write("run/numsc.zip",
                     ZipBuilder{}.Add("FOUR.TXT", 900).Add("THREE.TXT", 1200).Bytes());
           setup.verify = [](const TempDir& d) { EXPECT_FALSE(fs::exists(d / "run/numsc.zip")); };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    // A second split onto a disk that keeps no marks (a FAT stick): the older chunk, all of
    // whose entries the archive holds, is still replaced, in both modes.
    {.name = "OlderChunkReplacedOnADiskWithoutMarks",
     .prepare = OlderChunkOnADiskWithoutMarks,
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = WarningWrittenOnce(Nums().size()) + kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "OlderChunkReplacedOnADiskWithoutMarksThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           OlderChunkOnADiskWithoutMarks(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Warning(Nums().size()) + kNumsSplit,  // a whole copy beside the chunks
     .chunks = kNumsChunks},
    // An earlier split at a smaller size made more chunks: those past the last one are named,
    // and left as they are.
    {.name = "OlderChunksPastTheLastAreNamed",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           const std::string d_bytes = ZipBuilder{}.Add("FIVE.TXT", 600).Bytes();
           dir.Write("run/NUMSD.ZIP", d_bytes);
           dir.Write("run/numse.zip", "not even a ZIP");
           dir.Write("run/NUMSF.ZIP", d_bytes);
           setup.not_chunks = "DEF";
           setup.verify = [d_bytes](const TempDir& d) {
             EXPECT_TRUE(d.Read("run/NUMSD.ZIP") == d_bytes && d.Read("run/NUMSF.ZIP") == d_bytes);
             EXPECT_EQ("not even a ZIP", d.Read("run/numse.zip"));
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .output = kNumsSplit + "NUMSD.ZIP to NUMSF.ZIP are older files, not part of this split.\r\n",
     .chunks = kNumsChunks},
    // Files under a chunk's name that a split would lose: the run refuses before writing.
    {.name = "UnrelatedArchiveUnderAChunkName",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           dir.Write("run/NUMSB.ZIP", UsersArchive());
           UsersFile(setup, 'B', UsersArchive());
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               "NUMSB.ZIP is not a chunk of NUMS.ZIP: it holds MINE.TXT, which is not in the "
               "archive; move it away or rename it, then run again. Aborting.\r\n",
     .chunks = {}},
    {.name = "TextFileUnderAChunkNameInLowerCase",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           dir.Write("run/numsc.zip", "my notes");
           setup.not_chunks = "C";
           setup.verify = [](const TempDir& d) { EXPECT_EQ("my notes", d.Read("run/numsc.zip")); };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               "numsc.zip is not a chunk of NUMS.ZIP: it is not a ZIP archive that reads (it has "
               "no end record); move it away or rename it, then run again. Aborting.\r\n",
     .chunks = {}},
    {.name = "ReadOnlyOlderChunk",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           OlderChunk(dir, setup, 'A', "FIVE.TXT", 600);
           fs::permissions(dir / "run/NUMSA.ZIP",
                           fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               "NUMSA.ZIP is read-only, so this split cannot replace it: make it writable or move "
               "it away, then run again. Aborting.\r\n",
     .chunks = {{'A', {"FIVE.TXT"}}}},
    // A file that takes a chunk's name during the run stays as it is, in both interpreter
    // modes, and the run stops with the archive kept: before the chunk is made, or after.
    {.name = "UsersFileTakesTheNextChunksName",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { UsersFileArrives(dir, setup, 'A', 'B', false); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSB.ZIP",
                           "another file took its name during the run, and is left as it is"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    {.name = "UsersFileTakesTheNextChunksNameThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           UsersFileArrives(dir, setup, 'A', 'B', false);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSB.ZIP",
                           "another file took its name during the run, and is left as it is"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    {.name = "UsersFileMovedOverAChunkBeforeItsProof",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           UsersFileArrives(dir, setup, 'A', 'A', false, "chunk-proof");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP",
                           "another file took its name during the run, and is left as it is"),
     .chunks = {}},
    {.name = "UsersFileMovedOverAMadeChunk",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { UsersFileArrives(dir, setup, 'B', 'A', false); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit +
               ChunkFailed("NUMSA.ZIP",
                           "another file took its name after it was made, and is left as it is"),
     .chunks = {{'B', {"TWO.TXT", "FOUR.TXT"}}, {'C', {"THREE.TXT", "FIVE.TXT"}}}},
    {.name = "UsersFileCopiedOverAMadeChunk",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { UsersFileArrives(dir, setup, 'B', 'A', true); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit +
               "Check failed for chunk NUMSA.ZIP: it holds MINE.TXT, which is not in the "
               "archive.\r\nNUMS.ZIP is kept: NUMSA.ZIP is left as it is and the split is "
               "incomplete.\r\n",
     .chunks = {{'B', {"TWO.TXT", "FOUR.TXT"}}, {'C', {"THREE.TXT", "FIVE.TXT"}}}},
    // An older chunk proven as the run began is replaced only while it is as it was then.
    {.name = "OlderChunkChangedDuringTheRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           const std::string changed = ZipBuilder{}.Add("FIVE.TXT", 600).Bytes() + "more";
           UsersFile(setup, 'B', changed);
           dir.Write("run/NUMSB.ZIP", ZipBuilder{}.Add("FIVE.TXT", 600).Bytes());
           setup.at_pause = [changed](const TempDir& d, const std::string& point, int) {
             if (point == "chunk-made" && d.Read("run/NUMSB.ZIP") != changed) {
               std::ofstream(d / "run/NUMSB.ZIP", std::ios::binary | std::ios::app) << "more";
             }
             return true;
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSB.ZIP", "NUMSB.ZIP changed during the run, and is left as it is"),
     .chunks = {{'A', {"ONE.TXT"}}}},
    // Another run starts on an older chunk once this one has begun: it is left to that run.
    {.name = "AnotherRunTakesAnOlderChunkDuringTheRun",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           OlderChunk(dir, setup, 'B', "FIVE.TXT", 600);
           auto lock = std::make_shared<int>(-1);
           setup.at_pause = [lock](const TempDir& d, const std::string& point, int) {
             if (point == "chunk-made" && *lock < 0) {
               // Locked as a run locks the archive it splits, until this run has ended.
               *lock = open((d / "run/NUMSB.ZIP").c_str(), O_RDONLY | O_CLOEXEC);
               EXPECT_EQ(0, flock(*lock, LOCK_EX | LOCK_NB));
             }
             return true;
           };
           setup.verify = [lock, verify = setup.verify](const TempDir& d) {
             verify(d);
             close(*lock);
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSB.ZIP", "NUMSB.ZIP is an archive another run is splitting"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "ChunkNameIsAnotherRunsArchive",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           OlderChunk(dir, setup, 'A', "FIVE.TXT", 600);
           setup.locks = {"NUMSA.ZIP"};
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Banner(4000) + Counted(5) +
               "NUMS.ZIP cannot be split here: NUMSA.ZIP is an archive another run is splitting, "
               "and is left alone. Aborting.\r\n",
     .chunks = {{'A', {"FIVE.TXT"}}}},
    {.name = "ArchiverAddsAnEntryOfAnotherChunk",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Chunk C's list gains FOUR.TXT, which chunk B holds: the archiver keeps it too.
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_directories(dir / "fake");
           WriteScript(dir / "fake/pkzip",
                       "/bin/grep -q THREE.TXT 'QVLIST.$$$' && printf 'FOUR.TXT\\r\\n' >> "
                       "'QVLIST.$$$'\nexec '" +
                           test::BinDir() + "/pkzip' \"$@\"");
           setup.env["PATH"] = dir / "fake" + ":" + test::BinDir() + ":" + dir / "marker";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 3) +
               ChunkFailed("NUMSC.ZIP", "it holds FOUR.TXT, which was planned for another chunk"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"TWO.TXT", "FOUR.TXT"}}}},
    {.name = "ChunkWithItsEntriesLargerThanAsked",
     .prepare = PadsChunkA,
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output =
         Banner(4000) + Counted(5) + Building("NUMS", 1) + ChunkFailed("NUMSA.ZIP", PaddedChunkA()),
     .chunks = {}},
    // The chunk's size is compared in 64 bits: past 2 GiB it is no smaller than asked.
    {.name = "ChunkPaddedPastTwoGiB",
     .prepare = [](const TempDir& dir, Prepared& setup) { PadsChunkA(dir, setup, kPastTwoGiB); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", PaddedChunkA(kPastTwoGiB)),
     .chunks = {}},
    {.name = "ChunkWithItsEntriesLargerThanAskedWithKeep",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           PadsChunkA(dir, setup);
           setup.args = {"nums", "4000", "KEEP"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output =
         Banner(4000) + Counted(5) + Building("NUMS", 1) + ChunkFailed("NUMSA.ZIP", PaddedChunkA()),
     .chunks = {}},
    // Every entry fits one chunk, but that chunk would be the whole archive, block and all.
    {.name = "SigningBlockBeforeTheDirectory",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", SignedNums());
           setup.args = {"nums", "9000"};
           setup.requested = 9000;
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = test::SplitOutput("NUMS", 9000, 5, 2),
     .chunks = {{'A', {"ONE.TXT", "TWO.TXT", "THREE.TXT", "FOUR.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "ArchiverFlipsADataByte",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           LyingArchiver(dir, setup,
                         "printf X | /bin/dd of=QVTEMP.ZIP bs=1 seek=40 conv=notrunc 2>/dev/null");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", "the stored bytes of ONE.TXT are not the archive's"),
     .chunks = {}},
    {.name = "DiskChangesAByteAsAChunkIsWritten",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           // Byte 40 is in the data of ONE.TXT, the first chunk's only entry.
           setup.env["LD_PRELOAD"] = QV_FLIP_WRITE_LIBRARY;
           setup.env["QV_FLIP_WRITE"] = "40";
           setup.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", "the stored bytes of ONE.TXT are not the archive's"),
     .chunks = {}},
    // Far into a run of entries written as one: every piece of it is compared, not the first.
    {.name = "DiskChangesAByteFarIntoARunOfEntries",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Chunk A is ONE.TXT and TWO.TXT, back to back in the archive; byte 200000 is in
           // TWO.TXT's data, well past the first 128 KiB of the pair.
           dir.Write("run/NUMS.ZIP", ZipBuilder{}
                                         .Add("ONE.TXT", 160000)
                                         .Add("TWO.TXT", 150000)
                                         .Add("THREE.TXT", 140000)
                                         .Bytes());
           setup.args = {"nums", "400000"};
           setup.requested = 400000;
           setup.env["LD_PRELOAD"] = QV_FLIP_WRITE_LIBRARY;
           setup.env["QV_FLIP_WRITE"] = "200000";
           setup.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(400000) + Counted(3) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", "the stored bytes of TWO.TXT are not the archive's"),
     .chunks = {}},
    {.name = "ArchiverLeavesOnlyAnEndRecordWithTheRightCount",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           LyingArchiver(dir, setup,
                         "/usr/bin/python3 -c \"import struct; n = open('QVLIST.\\$\\$\\$', "
                         "'rb').read().count(b'\\\\n'); open('QVTEMP.ZIP', 'wb').write(b'PK\\\\x05"
                         "\\\\x06' + struct.pack('<HHHHIIH', 0, 0, n, n, 0, 0, 0))\"");
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed(
                   "NUMSA.ZIP",
                   "it is not a ZIP archive that reads (the central directory is too short for its "
                   "1 entries)"),
     .chunks = {}},
    {.name = "PrivateArchiveGivesPrivateChunks",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.archive_mode = fs::perms::owner_read | fs::perms::owner_write;
           setup.chunk_mode = fs::perms::owner_read | fs::perms::owner_write;
           // The interpreter notes the copy's permissions while the archiver runs.
           fs::create_directories(dir / "fake");
           WriteScript(dir / "fake/pkzip",
                       "/usr/bin/stat -c %a QVTEMP.ZIP >> ../marker/modes\nexec '" +
                           test::BinDir() + "/pkzip' \"$@\"");
           setup.env["PATH"] = dir / "fake" + ":" + test::BinDir() + ":" + dir / "marker";
           setup.verify = [](const TempDir& d) {
             EXPECT_EQ("600\n600\n600\n", d.Read("marker/modes"));
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},

    // Permissions.
    {.name = "UnreadableArchive",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.archive_mode = fs::perms::none;
           setup.run_mode = fs::perms::all;
         },
     .runner = Runner::kUnprivileged,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = Report("Path/File access error"),
     .chunks = {}},
    {.name = "ReadOnlyArchiveWithoutKeep",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Every chunk is made and passes; only deleting the read-only archive is refused.
           dir.Write("run/NUMS.ZIP", Nums());
           setup.archive_mode =
               fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit +
               "the chunks are complete; NUMS.ZIP is kept: it cannot be deleted (Permission "
               "denied).\r\n",
     .chunks = kNumsChunks},
    {.name = "ReadOnlyArchiveWithoutKeepThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.archive_mode =
               fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit +
               "the chunks are complete; NUMS.ZIP is kept: it cannot be deleted (Permission "
               "denied).\r\n",
     .chunks = kNumsChunks},
    {.name = "ReadOnlyCurrentDirectory",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.run_mode = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
         },
     .runner = Runner::kUnprivileged,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "cannot write in the current folder: permission denied. Aborting.\r\n",
     .chunks = {}},

    // The surroundings fail.
    {.name = "DiskFullMidRunThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SmallDiskArchive(dir, setup, 20000, 45000);
           // Each chunk starts as a whole copy: 256 KiB hold the archive, a copy and the first two
           // chunks; the third chunk's copy finds the disk full.
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Warning(SmallDiskArchiveSize(20000)) + Banner(45000) + Counted(5) +
               Building("BIG", 3) + DiskFull("BIGC.ZIP", SmallDiskArchiveSize(20000)),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}}, {'B', {"PART3.BIN", "PART4.BIN"}}}},
    {.name = "DiskFullDuringTheCopyThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // 256 KiB hold the archive but not a second whole copy of it.
           SmallDiskArchive(dir, setup, 28000, 60000);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Warning(SmallDiskArchiveSize(28000)) + Banner(60000) + Counted(5) +
               Building("BIG", 1) + DiskFull("BIGA.ZIP", SmallDiskArchiveSize(28000)),
     .chunks = {}},
    {.name = "FileSizeLimitIsDiskFullThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // A limit on the size of one file fails the copy as a full disk does, while the disk
           // has room: what the interpreter said tells it, not the free space.
           dir.Write("run/BIG.ZIP", SmallDiskArchiveBytes(8000));
           setup.archive = "BIG.ZIP";
           setup.stem = "BIG";
           setup.requested = 20000;
           setup.comspec = test::BinDir() + "/qvshell";
           setup.program = "/bin/sh";
           setup.args = {"-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"",
                         test::BinDir() + "/quorvel", "big", "20000"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(20000) + Counted(5) + Building("BIG", 1) +
               DiskFull("BIGA.ZIP", SmallDiskArchiveSize(8000)),
     .chunks = {}},
    {.name = "SmallDiskHoldsChunksWrittenOnce",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Without COMSPEC each chunk is written once, straight from the archive: the disk that
           // cannot hold a second whole copy besides the first two chunks holds them all.
           SmallDiskArchive(dir, setup, 20000, 45000);
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(45000) + Counted(5) + Building("BIG", 3),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}},
                {'B', {"PART3.BIN", "PART4.BIN"}},
                {'C', {"PART5.BIN"}}}},
    {.name = "DiskFullWhileAChunkIsWritten",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { SmallDiskArchive(dir, setup, 28000, 60000); },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = WarningWrittenOnce(SmallDiskArchiveSize(28000)) + Banner(60000) + Counted(5) +
               Building("BIG", 3) + DiskFull("BIGC.ZIP", ChunkOfSmallDiskArchive(28000, 1)),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}}, {'B', {"PART3.BIN", "PART4.BIN"}}}},
    {.name = "OlderFileOfAChunkNameStaysWhenTheDiskFills",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // A split's chunk B from before, beside the archive: the disk holds them and chunk A,
           // but not chunk B as well, and nothing replaces the older one.
           SmallDiskArchive(dir, setup, 28000, 60000);
           const std::string older = ZipBuilder{}.Add("PART5.BIN", 28000).Bytes();
           dir.Write("run/BIGB.ZIP", older);
           setup.beside = "BIGB.ZIP";
           setup.verify = [older](const TempDir& d) {
             EXPECT_TRUE(d.Read("after/BIGB.ZIP") == older) << "BIGB.ZIP is not as it was";
           };
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = WarningWrittenOnce(SmallDiskArchiveSize(28000)) + Banner(60000) + Counted(5) +
               Building("BIG", 2) + DiskFull("BIGB.ZIP", ChunkOfSmallDiskArchive(28000, 2)),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}}, {'B', {"PART5.BIN"}}}},
    {.name = "SmallDiskRunFromElsewhere",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // The chunks go beside the archive, on the small disk, whatever disk the run starts
           // on: that one's free space is weighed, and the warning gives it.
           SmallDiskArchive(dir, setup, 28000, 60000);
           setup.args[0] = "../mnt/big";
           setup.run_elsewhere = true;
           setup.input = "n";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 5,
     .output = WarningWrittenOnce(SmallDiskArchiveSize(28000)),
     .chunks = {}},
    // Told to go on, the run fills the small disk with the chunks it moves there from the
    // current folder: the chunk that does not fit is said with the bytes it needs there.
    {.name = "SmallDiskFilledFromElsewhere",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SmallDiskArchive(dir, setup, 28000, 60000);
           setup.args[0] = "../mnt/big";
           setup.run_elsewhere = true;
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = WarningWrittenOnce(SmallDiskArchiveSize(28000)) + Banner(60000) + Counted(5) +
               Building("../MNT/BIG", 3) +
               ChunkFailed("../MNT/BIGC.ZIP",
                           "it cannot be moved into its folder: Disk full, # bytes free for 28116",
                           "../MNT/BIG.ZIP"),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}}, {'B', {"PART3.BIN", "PART4.BIN"}}}},
    {.name = "SmallDiskRunFromElsewhereThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // The whole copies are made in the current folder, off the small disk.
           SmallDiskArchive(dir, setup, 28000, 60000);
           setup.args[0] = "../mnt/big";
           setup.run_elsewhere = true;
           setup.input = "n";
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 5,
     .output = WarningWrittenOnce(SmallDiskArchiveSize(28000)),
     .chunks = {}},
    {.name = "SmallDiskHoldsChunksWithKeep",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // KEEP asks no more room of the disk: the archive stays until the end either way.
           SmallDiskArchive(dir, setup, 20000, 45000);
           setup.args.push_back("keep");
           setup.input = "n";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 0,
     .output = Banner(45000) + Counted(5) + Building("BIG", 3),
     .chunks = {{'A', {"PART1.BIN", "PART2.BIN"}},
                {'B', {"PART3.BIN", "PART4.BIN"}},
                {'C', {"PART5.BIN"}}}},
    {.name = "ReadOnlyMountRunFromElsewhere",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.args[0] = "../mnt/nums";
           setup.disk_read_only = true;
           setup.run_elsewhere = true;
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "cannot write in ../mnt: read-only file system. Aborting.\r\n",
     .chunks = {}},
    {.name = "ReadOnlyMountRunFromElsewhereThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.args[0] = "../mnt/nums";
           setup.disk_read_only = true;
           setup.run_elsewhere = true;
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "cannot write in ../mnt: read-only file system. Aborting.\r\n",
     .chunks = {}},
    {.name = "ReadOnlyMountRunInside",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.disk_read_only = true;
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "cannot write in the current folder: read-only file system. Aborting.\r\n",
     .chunks = {}},
    {.name = "ReadOnlyMountRunInsideThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.disk_read_only = true;
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = "cannot write in the current folder: read-only file system. Aborting.\r\n",
     .chunks = {}},
    {.name = "NoProcInAnInstalledTree",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           InstalledTree(dir, setup);
           setup.hide_proc = true;
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNoProcOutput,
     .chunks = {}},
    {.name = "NoProcInAnInstalledTreeThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           InstalledTree(dir, setup);
           setup.hide_proc = true;
           setup.comspec = dir / "lone/libexec/quorvel/qvshell";
         },
     .runner = Runner::kSmallDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNoProcOutput,
     .chunks = {}},
    {.name = "TwentySixChunksUnderADescriptorLimit",
     .prepare = ManyUnderADescriptorLimit,
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = test::SplitOutput("MANY", 4000, 26, 26),
     .chunks = ManyChunks()},
    {.name = "TwentySixChunksUnderADescriptorLimitThroughComspec",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           ManyUnderADescriptorLimit(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = test::SplitOutput("MANY", 4000, 26, 26),
     .chunks = ManyChunks()},
    {.name = "ArchiveOnAnotherFileSystem",
     .prepare = [](const TempDir& dir, Prepared&) { dir.Write("run/NUMS.ZIP", Nums()); },
     .runner = Runner::kOtherDisk,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building(kArchiveDirectory + std::string("NUMS"), 3),
     .chunks = kNumsChunks},
    // The chunks, their folder and a copy onto another file system are on the disk before
    // the archive goes: a sync that fails stops the run with the archive kept.
    {.name = "ChunkCannotBeSynced",
     .prepare = [](const TempDir& dir, Prepared& setup) { SyncsFail(dir, setup, "file"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit +
               ChunkFailed("NUMSA.ZIP", "it cannot be written to the disk (Input/output error)"),
     .chunks = kNumsChunks},
    {.name = "ChunksFolderCannotBeSynced",
     .prepare = [](const TempDir& dir, Prepared& setup) { SyncsFail(dir, setup, "directory"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = kNumsSplit + ChunkFailed("NUMSC.ZIP",
                                        "the folder that names it cannot be written to the "
                                        "disk (Input/output error)"),
     .chunks = kNumsChunks},
    {.name = "CopyOntoAnotherFileSystemCannotBeSynced",
     .prepare = [](const TempDir& dir, Prepared& setup) { SyncsFail(dir, setup, "file"); },
     .runner = Runner::kOtherDisk,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building(kArchiveDirectory + std::string("NUMS"), 1) +
               Report("Device I/O error"),
     .chunks = {}},
    // Without RENAME_NOREPLACE a rename still never replaces a file that took the name.
    {.name = "FileSystemWithoutNoReplace",
     .prepare = [](const TempDir& dir, Prepared& setup) { WithoutNoReplace(dir, setup, ""); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "NameTakenAsTheCopyIsRenamedWithoutNoReplace",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { WithoutNoReplace(dir, setup, "NUMSA.ZIP"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Report("File already exists"),
     .chunks = {}},
    {.name = "KilledWhileMovingAChunkToAnotherFileSystem",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           // The copy is whole and on the disk, not yet under its name: nothing a killed run
           // leaves there may outlive it unnamed.
           setup.at_pause = [](const TempDir& d, const std::string& point, int pid) {
             if (point != "moving-across") {
               return true;
             }
             kill(pid, SIGKILL);
             // What no handler can remove: the work files in the run's directory, which the
             // next run takes as its own.
             for (const char* work : {"QVTEMP.ZIP", "QVLIST.$$$", "NULL"}) {
               fs::remove(d / ("run/" + std::string(work)));
             }
             return false;
           };
         },
     .runner = Runner::kOtherDiskKilledAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building(kArchiveDirectory + std::string("NUMS"), 1),
     .chunks = {}},
    {.name = "StandardOutputClosed",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // No file the run opens may become a standard stream and take its messages; through
           // the interpreter as separate programs, they are sent before every command.
           dir.Write("run/NUMS.ZIP", Nums());
           setup.comspec = test::BinDir() + "/qvshell";
           setup.program = "/bin/sh";
           setup.args = {"-c", "exec \"$0\" \"$@\" >&-", test::BinDir() + "/quorvel", "nums",
                         "4000"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = "",
     .chunks = kNumsChunks},
    {.name = "ArchiverMissingEverywhere",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Neither on PATH nor beside the interpreter, which is looked in last.
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_directories(dir / "lone");
           for (const char* program : {"quorvel", "qvshell"}) {
             fs::copy_file(test::BinDir() + "/" + program, dir / ("lone/" + std::string(program)));
           }
           setup.program = dir / "lone/quorvel";
           setup.env["PATH"] = dir / "marker";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               ChunkFailed("NUMSA.ZIP", "the archiver pkzip was not found"),
     .chunks = {}},
    {.name = "ArchiverFails",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           fs::create_directories(dir / "fake");
           WriteScript(dir / "fake/pkzip", "exit " + std::to_string(kDeleteNotUpdated));
           setup.env["PATH"] = dir / "fake" + ":" + test::BinDir() + ":" + dir / "marker";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Untrimmed(),
     .chunks = {}},
    {.name = "ComspecNamesAMissingProgram",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.comspec = dir / "nowhere/COMMAND.COM";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Report("Illegal function call"),
     .chunks = {}},

    // Names that must stay names.
    {.name = "HostileEntryNames",
     .prepare = HostileEntryNames,
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(13) + Building("NUMS", 5),
     .chunks = kHostileChunks},
    {.name = "DollarParenArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "$(PWN)"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("$(PWN)", 3),
     .chunks = kNumsChunks},
    {.name = "BacktickArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "`PWN`"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("`PWN`", 3),
     .chunks = kNumsChunks},
    {.name = "AmpersandArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "A&PWN"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("A&PWN", 3),
     .chunks = kNumsChunks},
    {.name = "BlankInArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "MY FILE"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = Banner(4000) + Counted(5) + Building("MY FILE", 3),
     .chunks = kNumsChunks},
    {.name = "RedirectionInArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "A>PWNED"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = RefusedName("A>PWNED.ZIP", "A_PWNED.ZIP"),
     .chunks = {}},
    {.name = "SemicolonInArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "A;PWN"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = RefusedName("A;PWN.ZIP", "A_PWN.ZIP"),
     .chunks = {}},
    {.name = "PipeInArchiveName",
     .prepare = [](const TempDir& dir, Prepared& setup) { NamedArchive(dir, setup, "A|PWN"); },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = RefusedName("A|PWN.ZIP", "A_PWN.ZIP"),
     .chunks = {}},

    // Left over from a run that was stopped, and a run that is stopped.
    {.name = "StaleWorkFiles",
     .prepare = StaleWorkFiles,
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "StaleWorkFilesThroughTheInterpreter",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           StaleWorkFiles(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    // The user's own files of the work files' names, wherever the archive is: refused before
    // anything is written, and left byte for byte (the framework compares every file).
    {.name = "UsersWorkFileNames",
     .prepare = UsersWorkFileNames,
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVLIST.$$$"),
     .chunks = {}},
    {.name = "UsersWorkFileNamesThroughTheInterpreter",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           UsersWorkFileNames(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVLIST.$$$"),
     .chunks = {}},
    {.name = "UsersNullWithTheArchiveElsewhere",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           fs::create_directories(dir / "run/sub");
           dir.Write("run/sub/NUMS.ZIP", Nums());
           dir.Write("run/Null", "the user's notes");
           setup.archive = "sub/NUMS.ZIP";
           setup.stem = "sub/NUMS";
           setup.args = {"sub/nums", "4000", "keep"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("Null"),
     .chunks = {}},
    // Files whose names only look like the run's temporaries and moved-aside files: a user's,
    // unmarked, beside the chunks' names, the archive's and the work copy's.
    {.name = "UsersFilesNamedLikeLeftovers",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           for (const char* name :
                {"NUMSA.ZIP.QVMOVE.notes1", "numsb.zip.qvmove.backup", "QVTEMP.ZIP.qvmove.draft1",
                 "NUMS.ZIP.QVMOVE.abcdef", "nums.zip.abc123", "NUMSC.ZIP.Xy12Z9"}) {
             dir.Write("run/" + std::string(name), std::string("the user's ") + name);
           }
           setup.args = {"nums", "4000", "keep"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    // In a folder every user may write to, another user's empty work files of mode 666: never
    // written into, never the chunk.
    {.name = "AnotherUsersWorkCopyInASharedFolder",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.archive_mode = fs::perms::owner_read | fs::perms::owner_write;
           dir.Write("run/QVTEMP.ZIP", "");
           ASSERT_EQ(0, chmod((dir / "run/QVTEMP.ZIP").c_str(), 0666));
           if (geteuid() == 0) {
             ASSERT_EQ(0, chown((dir / "run/QVTEMP.ZIP").c_str(), 65534, 65534));
           }
           setup.run_mode = fs::perms::all | fs::perms::sticky_bit;
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVTEMP.ZIP"),
     .chunks = {}},
    // Another user's file put in the place of the work copy while the archiver writes: it never
    // becomes the chunk, and is left as it is.
    {.name = "AnotherUsersFileTakesTheWorkCopysPlaceMidChunk",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           if (geteuid() != 0) {
             GTEST_SKIP() << "not root: no file of another user can be made";
           }
           dir.Write("run/NUMS.ZIP", Nums());
           setup.at_pause = [](const TempDir& d, const std::string& point, int) {
             if (point == "archiver" && !fs::exists(d / "theirs")) {
               d.Write("theirs", "another user's");
               EXPECT_EQ(0, chown((d / "theirs").c_str(), 65534, 65534));
               fs::rename(d / "theirs", d / "run/QVTEMP.ZIP");
             }
             return true;
           };
           setup.verify = [](const TempDir& d) {
             struct stat st;
             EXPECT_EQ(0, stat((d / "run/QVTEMP.ZIP").c_str(), &st));
             EXPECT_EQ(65534U, st.st_uid);
             EXPECT_EQ("another user's", d.Read("run/QVTEMP.ZIP"));
             fs::remove(d / "run/QVTEMP.ZIP");  // the test's own, once it is known to be left
           };
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kKept,
     .status = 1,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) +
               "QVTEMP.ZIP is not a file of this program: it took the place of the work file, "
               "and is left as it is.\r\n" +
               ChunkFailed("NUMSA.ZIP", NotOurs("QVTEMP.ZIP")),
     .chunks = {}},
    {.name = "AnotherUsersListFileInASharedFolder",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Run as user 65534 where the tests run as root; the list file is root's.
           dir.Write("run/NUMS.ZIP", Nums());
           dir.Write("run/QVLIST.$$$", "");
           ASSERT_EQ(0, chmod((dir / "run/QVLIST.$$$").c_str(), 0666));
           setup.run_mode = fs::perms::all | fs::perms::sticky_bit;
           setup.archive_mode = fs::perms::all;
         },
     .runner = Runner::kUnprivileged,
     .outcome = Outcome::kKept,
     .status = 3,
     .output = WorkFileRefused("QVLIST.$$$"),
     .chunks = {}},
    {.name = "StaleCopyOfAKilledMoveAcrossFileSystems",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Where a file system has no unnamed files, a killed move leaves its named copy.
           dir.Write("run/NUMS.ZIP", Nums());
           dir.Write("run/NUMSB.ZIP.QVMOVE.k3J9aQ", "part of a chunk");
           MarkAsLeftByEndedRun(dir / "run/NUMSB.ZIP.QVMOVE.k3J9aQ", "temp", "NUMSB.ZIP");
           // And the archiver's new work copy, when it was killed before its rename.
           dir.Write("run/QVTEMP.ZIP.QVMOVE.Zq81xP", "part of a work copy");
           MarkAsLeftByEndedRun(dir / "run/QVTEMP.ZIP.QVMOVE.Zq81xP", "temp", "QVTEMP.ZIP");
           setup.may_change = {"NUMSB.ZIP.QVMOVE.k3J9aQ", "QVTEMP.ZIP.QVMOVE.Zq81xP"};
         },
     .runner = Runner::kDirect,
     .outcome = Outcome::kSplit,
     .status = 0,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    // Whatever ends the run, the archive stays whole and only finished chunks stay beside it.
    {.name = "InterruptedMidChunk",
     .prepare = SlowArchiver,
     .runner = Runner::kInterrupted,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    {.name = "TerminatedMidChunk",
     .prepare = SlowArchiver,
     .runner = Runner::kTerminated,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    {.name = "HungUpMidChunk",
     .prepare = SlowArchiver,
     .runner = Runner::kHungUp,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    {.name = "TerminatedThroughTheInterpreter",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // The termination sent to quorvel alone must reach the archiver behind the interpreter.
           SlowArchiver(dir, setup);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kTerminated,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    // Ended once the work copy, or the chunk, is there: nothing of the run stays.
    {.name = "TerminatedWhileTheArchiverWrites",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           TerminatedAtPause(dir, setup, "archiver", "run/QVTEMP.ZIP");
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    {.name = "TerminatedWhileAChunkIsProven",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           TerminatedAtPause(dir, setup, "chunk-proof", "run/NUMSA.ZIP");
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {}},
    // Stopped as soon as chunk B is proven and the run's own: the line counts it made.
    {.name = "TerminatedOnceTheSecondChunkIsMade",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           auto made = std::make_shared<int>(0);
           setup.at_pause = [made](const TempDir&, const std::string& point, int pid) {
             if (point != "chunk-made" || ++*made < 2) {
               return true;
             }
             kill(pid, SIGTERM);
             return false;
           };
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) +
               Stopped("NUMSA.ZIP and NUMSB.ZIP are made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"TWO.TXT", "FOUR.TXT"}}}},
    {.name = "TerminatedWhileAChunkIsProvenPutsTheOlderFileBack",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           OlderChunk(dir, setup, 'A', "FIVE.TXT", 600);
           setup.at_pause = [](const TempDir&, const std::string& point, int pid) {
             if (point != "chunk-proof") {
               return true;
             }
             kill(pid, SIGTERM);
             return false;
           };
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 1) + Stopped("no chunk is made"),
     .chunks = {{'A', {"FIVE.TXT"}}}},
    // Every signal that ends the run runs the same clean-up: the older chunk goes back.
    {.name = "QuitAtChunkBPutsTheOlderFileBack",
     .prepare = SignalledAtChunkB<SIGQUIT>,
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "QuitAtChunkBThroughTheInterpreterPutsTheOlderFileBack",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SignalledAtChunkB(dir, setup, SIGQUIT);
           setup.comspec = test::BinDir() + "/qvshell";
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "AlarmAtChunkBPutsTheOlderFileBack",
     .prepare = SignalledAtChunkB<SIGALRM>,
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "User1AtChunkBPutsTheOlderFileBack",
     .prepare = SignalledAtChunkB<SIGUSR1>,
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    {.name = "RealTimeSignalAtChunkBPutsTheOlderFileBack",
     .prepare = [](const TempDir& dir,
                   Prepared& setup) { SignalledAtChunkB(dir, setup, SIGRTMIN + 2); },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    // Every case variant of the older chunk's name goes back, however many there are.
    {.name = "TerminatedAtChunkBPutsEveryCaseVariantBack",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           SignalledAtChunkB(dir, setup, SIGTERM);
           const std::string bytes = ZipBuilder{}.Add("FIVE.TXT", 600).Bytes();
           std::vector<std::string> variants;
           for (int bits = 0; bits < 32; ++bits) {
             std::string name = "NUMSB";
             for (int i = 0; i < 5; ++i) {
               if ((bits & (1 << i)) != 0) {
                 name[static_cast<size_t>(i)] =
                     static_cast<char>(name[static_cast<size_t>(i)] + 32);
               }
             }
             variants.push_back(name + ".ZIP");
             dir.Write("run/" + variants.back(), bytes);
           }
           setup.verify = [variants, bytes](const TempDir& d) {
             for (const std::string& name : variants) {
               EXPECT_TRUE(d.Read("run/" + name) == bytes) << name << " is not back as it was";
             }
           };
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2) + Stopped("NUMSA.ZIP is made"),
     .chunks = {{'A', {"ONE.TXT"}}, {'B', {"FIVE.TXT"}}}},
    // What a kill leaves carries the run's mark: the next run puts the older chunk back before
    // it starts, removes the work files, and splits.
    {.name = "KilledWithAnOlderChunkAsideTheNextRunPutsItBack",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           const std::string older = ZipBuilder{}.Add("FIVE.TXT", 600).Bytes();
           dir.Write("run/NUMSB.ZIP", older);
           setup.signal = SIGKILL;
           setup.at_pause = [seen = std::make_shared<int>(0)](const TempDir&,
                                                              const std::string& point, int pid) {
             if (point != "archiver" || ++*seen < 2) {
               return true;
             }
             kill(pid, SIGKILL);
             return false;
           };
           setup.verify = [older](const TempDir& d) {
             EXPECT_TRUE(fs::exists(d / "run/QVTEMP.ZIP")) << "the kill left no work copy";
             ProgramResult next = NextRun(d, {"nums", "4000"});
             EXPECT_EQ(0, next.status);
             EXPECT_EQ(
                 "NUMSB.ZIP is back under its name: a run that was stopped had moved it "
                 "aside as NUMSB.ZIP.######.\r\n" +
                     kNumsSplit,
                 MaskedAside(next.out));
             EXPECT_EQ(kNumsChunks, NumsChunksIn(d));
             EXPECT_FALSE(fs::exists(d / "run/NUMS.ZIP"));
           };
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kKept,
     .output = Banner(4000) + Counted(5) + Building("NUMS", 2),
     .chunks = {{'A', {"ONE.TXT"}}}},
    // Killed between the archive's move to its private name and its removal: the next run puts
    // it back, says so, and splits it again.
    {.name = "KilledWhileTheArchiveGoesTheNextRunPutsItBack",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           dir.Write("run/NUMS.ZIP", Nums());
           setup.signal = SIGKILL;
           setup.at_pause = [](const TempDir&, const std::string& point, int pid) {
             if (point != "archive-aside") {
               return true;
             }
             kill(pid, SIGKILL);
             return false;
           };
           setup.verify = [](const TempDir& d) {
             ProgramResult next = NextRun(d, {"nums", "4000"});
             EXPECT_EQ(0, next.status);
             EXPECT_EQ(
                 "NUMS.ZIP is back under its name: a run that was stopped had moved it "
                 "aside as NUMS.ZIP.######.\r\n" +
                     kNumsSplit,
                 MaskedAside(next.out));
             EXPECT_EQ(kNumsChunks, NumsChunksIn(d));
             EXPECT_FALSE(fs::exists(d / "run/NUMS.ZIP"));
           };
         },
     .runner = Runner::kTerminatedAtPause,
     .outcome = Outcome::kSplit,
     .output = kNumsSplit,
     .chunks = kNumsChunks},
    {.name = "OutputPipeClosedMidRun",
     .prepare = LargeArchiveThroughTheInterpreter,
     .runner = Runner::kOutputClosed,
     .outcome = Outcome::kKept,
     .output = Banner(9000000) + Counted(6) + Building("LARGE", 6),
     .chunks = kLargeChunks},
    {.name = "OutputPipeClosedWithBrokenPipesIgnored",
     .prepare =
         [](const TempDir& dir, Prepared& setup) {
           // Ignoring SIGPIPE must not let the run go on writing into nothing.
           LargeArchiveThroughTheInterpreter(dir, setup);
           setup.program = "/bin/sh";
           setup.args.insert(setup.args.begin(), {"-c", "trap '' PIPE; exec \"$0\" \"$@\"",
                                                  test::BinDir() + "/quorvel"});
         },
     .runner = Runner::kOutputClosed,
     .outcome = Outcome::kKept,
     .output = Banner(9000000) + Counted(6) + Building("LARGE", 6),
     .chunks = kLargeChunks},
};

std::string FindSystemProgram(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

// Answers the run's pauses while it runs: each pause's line is read from the pipe, the row's
// act done, and the run let go on through the second pipe. The pipes lie in marker/.
class PauseAnswerer {
 public:
  PauseAnswerer(const TempDir& dir, const Prepared& setup)
      : pipe_(dir / "marker/pause"), go_(pipe_ + ".go") {
    if (!setup.at_pause) {
      return;
    }
    if (mkfifo(pipe_.c_str(), 0600) != 0 || mkfifo(go_.c_str(), 0600) != 0) {
      ADD_FAILURE() << "cannot make the pause pipes";
      return;
    }
    thread_ = std::thread([this, &dir, &setup] {
      for (;;) {
        int fd = open(pipe_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
          break;
        }
        std::string line;
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
          line.append(buffer, static_cast<size_t>(n));
        }
        close(fd);
        const size_t blank = line.find(' ');
        if (ending_ || blank == std::string::npos) {
          break;  // the test's own wake-up once the run is over
        }
        if (setup.at_pause(dir, line.substr(0, blank), std::stoi(line.substr(blank + 1)))) {
          close(open(go_.c_str(), O_WRONLY | O_CLOEXEC));
        }
      }
      done_ = true;
    });
  }
  // Once the run is over, wakes the thread wherever it waits.
  ~PauseAnswerer() {
    if (!thread_.joinable()) {
      return;
    }
    ending_ = true;
    while (!done_) {
      for (const std::string* end : {&pipe_, &go_}) {
        int fd = open(end->c_str(), (end == &pipe_ ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
        if (fd >= 0) {
          close(fd);
        }
      }
      std::this_thread::yield();
    }
    thread_.join();
  }
  PauseAnswerer(const PauseAnswerer&) = delete;
  PauseAnswerer& operator=(const PauseAnswerer&) = delete;

  // The variable that makes the run pause, when the row acts at its pauses.
  void AddTo(std::map<std::string, std::optional<std::string>>& env) const {
    if (thread_.joinable()) {
      env["QV_TEST_PAUSE"] = pipe_;
    }
  }

 private:
  std::string pipe_;
  std::string go_;
  std::atomic<bool> ending_ = false;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Starts quorvel as the row asks; nullopt with the reason when this machine cannot. A run on
// the small disk gives that disk's free bytes as the run starts.
std::optional<ProgramResult> Launch(const FaultCase& c, const TempDir& dir, const Prepared& setup,
                                    std::string& skip, int64_t& free_space) {
  std::string program = setup.program.empty() ? test::BinDir() + "/quorvel" : setup.program;
  std::map<std::string, std::optional<std::string>> env = {
      {"COMSPEC", setup.comspec},
      {"PATH", test::BinDir() + ":" + dir / "marker"},
      {"TZ", "UTC"},
  };
  for (const auto& [name, value] : setup.env) {
    env[name] = value;
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), setup.args.begin(), setup.args.end());
  ProgramOptions options;
  options.cwd = dir / "run";
  options.env = env;
  options.input = setup.input;
#ifndef QV_TEST_HOOKS
  if (setup.at_pause) {
    skip = "built without QV_TEST_HOOKS: the program has no pause points to act at";
    return std::nullopt;
  }
#endif
  PauseAnswerer answerer(dir, setup);
  answerer.AddTo(options.env);

  // Locks a second run would hold, taken the way a run takes them.
  std::vector<int> held;
  for (const std::string& name : setup.locks) {
    int fd = open((dir / ("run/" + name)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ADD_FAILURE() << "cannot lock " << name;
    }
    held.push_back(fd);
  }
  struct Unlock {
    std::vector<int>& fds;
    ~Unlock() {
      for (int fd : fds) {
        close(fd);
      }
    }
  } unlock{held};

  switch (c.runner) {
    case Runner::kDirect:
    case Runner::kOtherDisk:
    case Runner::kTerminatedAtPause:
    case Runner::kOtherDiskKilledAtPause:
      return RunProgram(argv, options);
    case Runner::kUnprivileged: {
      if (geteuid() != 0) {
        return RunProgram(argv, options);  // the permissions already bind this user
      }
      std::string setpriv = FindSystemProgram("setpriv");
      if (setpriv.empty()) {
        skip = "running as root, and setpriv is not installed to run as an unprivileged user";
        return std::nullopt;
      }
      std::vector<std::string> as_nobody = {setpriv, "--reuid=65534", "--regid=65534",
                                            "--clear-groups"};
      // The build tree may lie where that user cannot go (a home directory of mode 700), so
      // the programs run from copies in the case's own directory.
      if (setup.program.empty()) {
        for (const char* name : {"quorvel", "qvshell", "pkzip"}) {
          fs::copy_file(test::BinDir() + "/" + name, dir / ("bin/" + std::string(name)),
                        fs::copy_options::overwrite_existing);
        }
        fs::permissions(dir / "bin", fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
        argv[0] = dir / "bin/quorvel";
        options.env["PATH"] = dir / "bin" + ":" + dir / "marker";
      }
      std::vector<std::string> probe = as_nobody;
      probe.insert(probe.end(),
                   {"/bin/sh", "-c", "test -x \"$1\" && cd \"$2\"", "sh", argv[0], options.cwd});
      if (RunProgram(probe).status != 0) {
        skip = "user 65534 cannot reach " + dir.path() +
               " (set TMPDIR to a directory every user can enter)";
        return std::nullopt;
      }
      argv.insert(argv.begin(), as_nobody.begin(), as_nobody.end());
      return RunProgram(argv, options);
    }
    case Runner::kSmallDisk: {
#ifdef __SANITIZE_ADDRESS__
      if (setup.hide_proc) {
        skip = "the address sanitizer's run-time reads /proc itself";
        return std::nullopt;
      }
#endif
      // Results are copied out before the namespace, and its tmpfs, go away.
      std::optional<test::SmallDiskResult> ran = test::RunOnSmallDisk(
          {.archive = dir / ("run/" + setup.archive),
           .name = setup.archive,
           .argv = argv,
           .path = *options.env["PATH"],
           .copy_out = dir / "after",
           .beside = setup.beside.empty() ? std::string() : dir / ("run/" + setup.beside),
           .read_only = setup.disk_read_only,
           .run_elsewhere = setup.run_elsewhere,
           .hide_proc = setup.hide_proc,
           .no_marks = setup.no_marks},
          options);
      if (!ran || !ran->skipped.empty()) {
        skip = ran ? ran->skipped : test::SmallDiskUnavailable();
        return std::nullopt;
      }
      free_space = ran->free_space;
      return ran->result;
    }
    case Runner::kInterrupted:
    case Runner::kTerminated:
    case Runner::kHungUp:
    case Runner::kOutputClosed:
      // The first chunk's line comes as its commands start.
      if (c.runner == Runner::kOutputClosed) {
        options.close_output_after = "Building Chunk";
      } else {
        options.interrupt_after = "Building Chunk";
        options.interrupt_signal = EndingSignal(c.runner);
        options.interrupt_group = c.runner != Runner::kTerminated;
      }
      options.timeout_seconds = 120;
      return RunProgram(argv, options);
  }
  return std::nullopt;
}

// A whole file in one read: the archives here run to tens of megabytes.
std::string Contents(const std::string& path) {
  std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void Substitute(std::string& text, const std::string& stand_in, const std::string& value) {
  for (size_t at = text.find(stand_in); at != std::string::npos;
       at = text.find(stand_in, at + value.size())) {
    text.replace(at, stand_in.size(), value);
  }
}

std::string UpperCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

bool SameNameAnyCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

class FaultsTest : public testing::TestWithParam<FaultCase> {};

TEST_P(FaultsTest, EndsCleanlyAndLosesNothing) {
  const FaultCase& c = GetParam();
  TempDir dir;
  for (const char* sub : {"run", "marker", "trap", "after", "bin"}) {
    fs::create_directories(dir / sub);
  }
  // A run as another user must reach the directory and the markers, and could write the trap.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(dir / "trap", fs::perms::all);
  for (const char* marker : {"PWN", "pwn"}) {
    WriteScript(dir / ("marker/" + std::string(marker)), ": > '" + dir / "trap/PWNED" + "'");
  }
  // A file beside the run's directory that links in it may point to; nothing may change it.
  const std::string victim = test::PatternData("the victim's own bytes", 5000);
  dir.Write("victim", victim);
  Prepared setup;
  c.prepare(dir, setup);
  if (testing::Test::HasFatalFailure() || testing::Test::IsSkipped()) {
    return;
  }
  const std::string archive = dir / ("run/" + setup.archive);
  const bool had_archive = fs::is_regular_file(archive);
  const std::string original = had_archive ? Contents(archive) : std::string();
  if (setup.archive_mode) {
    fs::permissions(archive, *setup.archive_mode);
  }
  if (setup.run_mode) {
    fs::permissions(dir / "run", *setup.run_mode);
  }
  const std::set<std::string> outside = NamesIn(dir.path());
  // Names the run must leave alone when they are there before it: work-file names that are not
  // its own files, and an archive so named.
  const std::set<std::string> there_before = NamesIn(dir / "run");
  std::error_code gone_or_not;
  // Every other file of run/, byte for byte: but the archive, its chunks' names and what the
  // row lets the run change.
  std::map<std::string, std::string> others_before;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "run")) {
    const std::string name = fs::relative(entry.path(), dir / "run").string();
    const bool chunk_name = name.size() == setup.stem.size() + 5 &&
                            SameNameAnyCase(name.substr(0, setup.stem.size()), setup.stem) &&
                            SameNameAnyCase(name.substr(setup.stem.size() + 1), ".ZIP");
    if (entry.is_regular_file(gone_or_not) && !fs::is_symlink(entry.symlink_status()) &&
        name != setup.archive && !chunk_name && !setup.may_change.contains(name)) {
      others_before[name] = Contents(entry.path().string());
    }
  }
  // The chunks are made beside the archive, the work files in run/: each rename crosses.
  std::unique_ptr<TempDir> other;
  if (c.runner == Runner::kOtherDisk || c.runner == Runner::kOtherDiskKilledAtPause) {
    struct stat here;
    struct stat shm;
    if (stat(dir.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 ||
        here.st_dev == shm.st_dev) {
      GTEST_SKIP() << "no second file system: /dev/shm is on the same one as " << dir.path();
    }
    other = std::make_unique<TempDir>("/dev/shm");
    fs::copy_file(archive, *other / setup.archive);
    fs::remove(archive);
    setup.args[0] = *other / setup.args[0];
  }

  std::string skip;
  int64_t free_space = -1;
  std::optional<ProgramResult> launched = Launch(c, dir, setup, skip, free_space);
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::add);
  std::error_code gone;  // a split deletes it
  fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add,
                  gone);
  if (!launched) {
    GTEST_SKIP() << skip;
  }
  const ProgramResult& result = *launched;
  const std::string out = Masked(result.out);
  // Where the run really happened: a small disk's files are copied out before it goes.
  const std::string results = c.runner == Runner::kSmallDisk ? dir / "after"
                              : other != nullptr             ? other->path()
                                                             : dir / "run";
  std::string expected_output = c.output;
  Substitute(expected_output, kFreeSpace, std::to_string(free_space));
  Substitute(expected_output, kArchiveDirectory,
             other != nullptr ? UpperCase(other->path() + "/") : std::string());
  std::vector<ChunkLeft> expected_chunks = c.chunks;
  SCOPED_TRACE(result.out.substr(0, 4000));

  ASSERT_FALSE(result.timed_out);
  const int ending_signal = setup.signal.value_or(EndingSignal(c.runner));
  EXPECT_EQ(ending_signal != 0 ? 128 + ending_signal : c.status, result.status);
  if (c.runner == Runner::kOutputClosed) {
    // Each chunk's line goes out as its commands start: the run has written some chunk's line
    // last, and only the chunks announced are left.
    const size_t announced = Occurrences(out, "Building Chunk: ");
    EXPECT_TRUE(announced > 0 && out.ends_with(".ZIP\r\n") && expected_output.starts_with(out))
        << "not the split's output up to some chunk's line:\n"
        << out;
    expected_chunks.resize(std::min(announced, expected_chunks.size()));
  } else {
    EXPECT_EQ(expected_output, out);
  }
  EXPECT_EQ("", result.err);

  // Byte for byte, the chunks hold nothing but the archive's entries, each at most once, and
  // all of them when the archive went. Every chunk left holds exactly the entries planned for
  // it, is no larger than asked for, and every reader tests it clean.
  std::optional<test::ReadArchive> expected;
  std::string why;
  if (had_archive) {
    dir.Write("original.zip", original);
    expected = test::ReadBack(dir / "original.zip", why);
    fs::remove(dir / "original.zip");
  }
  ASSERT_TRUE(expected || c.outcome == Outcome::kKept) << why;
  std::vector<test::ReadEntry> held;
  std::vector<ChunkLeft> left;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string chunk = results + "/" + setup.stem + letter + ".ZIP";
    if (!fs::is_regular_file(fs::symlink_status(chunk)) ||
        setup.not_chunks.find(letter) != std::string::npos) {
      continue;  // none that a run makes: a link left alone, or the user's own
    }
    SCOPED_TRACE(chunk);
    std::optional<test::ReadArchive> read = test::ReadBack(chunk, why);
    ASSERT_TRUE(read) << why;
    left.push_back({letter, test::NamesOf(read->entries)});
    held.insert(held.end(), read->entries.begin(), read->entries.end());
    EXPECT_EQ("", test::ReadersComplaints(chunk));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(chunk)), setup.requested);
    if (setup.chunk_mode) {
      EXPECT_EQ(*setup.chunk_mode, fs::status(chunk).permissions());
    }
  }
  EXPECT_EQ(expected_chunks, left);

  std::string archive_after = results + "/" + setup.archive;
  if (c.outcome == Outcome::kKept) {
    ASSERT_EQ(had_archive, fs::is_regular_file(archive_after));
    if (had_archive) {
      EXPECT_TRUE(Contents(archive_after) == setup.final_archive.value_or(original))
          << "the archive changed";
    }
  } else {
    EXPECT_FALSE(fs::exists(archive_after)) << "deleted once every chunk passed its check";
    EXPECT_EQ(std::string::npos, out.find("Check failed"));
    EXPECT_EQ(std::string::npos, out.find(" in module "));
  }
  if (expected) {
    const std::vector<test::ReadEntry> all = test::Sorted(expected->entries);
    held = test::Sorted(held);
    if (c.outcome == Outcome::kSplit) {
      EXPECT_TRUE(all == held) << "the chunks do not hold exactly the archive's entries";
    } else {
      EXPECT_TRUE(std::includes(all.begin(), all.end(), held.begin(), held.end()))
          << "a chunk holds what the archive does not";
    }
  }
  if (setup.verify) {
    setup.verify(dir);
  }

  // No work file stays, whatever ended the run.
  for (const std::string& where : std::set<std::string>{results, dir / "run"}) {
    for (const std::string& name : NamesIn(where)) {
      for (const char* work : {"QVLIST.$$$", "QVTEMP.ZIP", "NULL"}) {
        EXPECT_FALSE(SameNameAnyCase(name, work) && !there_before.contains(name))
            << name << " stayed";
      }
      // A temporary file beside an archive: the archiver's, or a copy across file systems.
      static const std::regex temporary(R"(.*\.ZIP(\.QVMOVE)?\.[A-Za-z0-9]{6})", std::regex::icase);
      EXPECT_FALSE(std::regex_match(name, temporary) && !others_before.contains(name))
          << name << " stayed";
    }
  }
  for (const auto& [name, bytes] : others_before) {
    EXPECT_TRUE(fs::is_regular_file(dir / ("run/" + name)) &&
                Contents(dir / ("run/" + name)) == bytes)
        << name << " is not as it was";
  }
  // No name ran a command or wrote beside the run's directory.
  EXPECT_TRUE(fs::is_empty(dir / "trap")) << "a marker command ran";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "victim")));
  EXPECT_TRUE(dir.Read("victim") == victim) << "the file beside the run's directory changed";
  EXPECT_EQ(outside, NamesIn(dir.path()));
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path())) {
    EXPECT_FALSE(SameNameAnyCase(entry.path().filename().string(), "PWNED")) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, FaultsTest, testing::ValuesIn(kFaultCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace qv
