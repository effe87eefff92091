#include "small_disk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>

#include "temp_dir.h"

namespace qv::test {
namespace {

// The mount, the copies and the free-space note need the system's programs.
constexpr char kSystemPath[] = "/usr/sbin:/usr/bin:/sbin:/bin";
constexpr char kUnshare[] = "/usr/bin/unshare";

// The script's status when it could not set the disk up; it says why in scratch/trouble.
constexpr int kSetUpFailed = 125;
// Its status when this machine does not allow what the run asks for; why is in scratch/skip.
constexpr int kNotAllowedHere = 124;

// $1 scratch, $2 archive, $3 its name on the disk, $4 where to copy the disk's files (or
// empty), $5 the program's PATH, $6 a file to put beside the archive (or empty), $7 the words
// ro, away, noproc and nomarks for the run's surroundings, then the program and its arguments.
const std::string kScript =
    "scratch=$1 archive=$2 name=$3 out=$4 path=$5 beside=$6 how=$7 && shift 7\n"
    "trouble() { echo \"$1\" > \"$scratch/trouble\"; exit " +
    std::to_string(kSetUpFailed) +
    "; }\n"
    "case $how in *,nomarks,*) mount -t ramfs ramfs \"$scratch/mnt\" || trouble 'mount failed';;\n"
    "  *) mount -t tmpfs -o size=256k tmpfs \"$scratch/mnt\" || trouble 'mount failed';; esac\n"
    "cp \"$archive\" \"$scratch/mnt/$name\" && cd \"$scratch/mnt\" || trouble 'copy in failed'\n"
    "if [ -n \"$beside\" ]; then cp \"$beside\" . || trouble 'copy in failed'; fi\n"
    "stat -f -c '%a %S' . > \"$scratch/free\" || trouble 'stat -f failed'\n"
    "case $how in *,ro,*) mount -o remount,ro \"$scratch/mnt\" || trouble 'remount failed';; esac\n"
    "case $how in *,away,*) mkdir \"$scratch/away\" && cd \"$scratch/away\" || trouble 'no away';; "
    "esac\n"
    "case $how in *,noproc,*) mount -t tmpfs -o size=4k tmpfs /proc || { echo 'cannot cover /proc "
    "in a private mount namespace here' > \"$scratch/skip\"; exit " +
    std::to_string(kNotAllowedHere) +
    "; };; esac\n"
    // With nothing to copy out the program takes the shell's place, and so its process.
    "if [ -z \"$out\" ]; then PATH=$path exec \"$@\"; fi\n"
    "PATH=$path \"$@\"\n"
    "status=$?\n"
    "cp -a \"$scratch/mnt/.\" \"$out\"/ || trouble 'copy out failed'\n"
    "exit $status\n";

// unshare and its flags for a private mount namespace: as root, or else in a user namespace
// of its own; empty, with the reason in why, when neither may mount a tmpfs.
std::vector<std::string> ProbePrefix(std::string& why) {
  if (access(kUnshare, X_OK) != 0) {
    why = std::string(kUnshare) + " is not installed";
    return {};
  }
  for (const std::vector<std::string>& flags :
       {std::vector<std::string>{"-m"}, std::vector<std::string>{"-r", "-m"}}) {
    std::vector<std::string> words = {kUnshare};
    words.insert(words.end(), flags.begin(), flags.end());
    words.insert(words.end(), {"--propagation", "private"});
    TempDir probe;
    std::vector<std::string> argv = words;
    argv.insert(argv.end(),
                {"/bin/sh", "-c", "mount -t tmpfs -o size=64k tmpfs \"$1\"", "sh", probe.path()});
    ProgramOptions options;
    options.env.emplace("PATH", kSystemPath);
    ProgramResult result = RunProgram(argv, options);
    if (result.status == 0) {
      return words;
    }
    why += "unshare";
    for (const std::string& flag : flags) {
      why += " " + flag;
    }
    why += ": " + result.err;
  }
  why = "cannot mount a tmpfs in a private mount namespace here: " + why;
  return {};
}

struct Probe {
  std::vector<std::string> prefix;
  std::string why;
};

const Probe& ProbeOnce() {
  static const Probe probe = [] {
    Probe found;
    found.prefix = ProbePrefix(found.why);
    return found;
  }();
  return probe;
}

}  // namespace

const std::string& SmallDiskUnavailable() { return ProbeOnce().why; }

std::vector<std::string> SmallDiskCommand(const SmallDiskRun& run, const std::string& scratch) {
  const Probe& probe = ProbeOnce();
  if (probe.prefix.empty()) {
    return {};
  }
  std::filesystem::create_directories(scratch + "/mnt");
  std::vector<std::string> argv = probe.prefix;
  std::string how = ",";
  for (const auto& [asked, word] :
       {std::pair{run.read_only, "ro"}, std::pair{run.run_elsewhere, "away"},
        std::pair{run.hide_proc, "noproc"}, std::pair{run.no_marks, "nomarks"}}) {
    if (asked) {
      how += std::string(word) + ",";
    }
  }
  argv.insert(argv.end(), {"/bin/sh", "-c", kScript, "sh", scratch, run.archive, run.name,
                           run.copy_out, run.path, run.beside, how});
  argv.insert(argv.end(), run.argv.begin(), run.argv.end());
  return argv;
}

int64_t SmallDiskFreeSpace(const std::string& scratch) {
  long long blocks = 0;
  long long block_size = 0;
  if (std::sscanf(TempDir::ReadFile(scratch + "/free").c_str(), "%lld %lld", &blocks,
                  &block_size) != 2) {
    return -1;
  }
  return int64_t{blocks} * block_size;
}

std::optional<SmallDiskResult> RunOnSmallDisk(const SmallDiskRun& run,
                                              const ProgramOptions& options) {
  TempDir scratch;
  std::vector<std::string> argv = SmallDiskCommand(run, scratch.path());
  if (argv.empty()) {
    return std::nullopt;
  }
  ProgramOptions outer = options;
  outer.env["PATH"] = kSystemPath;
  SmallDiskResult done;
  done.result = RunProgram(argv, outer);
  if (scratch.Exists("skip")) {
    done.skipped = scratch.Read("skip");
    return done;
  }
  if (scratch.Exists("trouble")) {
    ADD_FAILURE() << "the small disk was not set up: " << scratch.Read("trouble")
                  << done.result.err;
  }
  done.free_space = SmallDiskFreeSpace(scratch.path());
  return done;
}

}  // namespace qv::test
