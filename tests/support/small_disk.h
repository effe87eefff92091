#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run_program.h"

namespace qv::test {

// A run on a disk of its own: a 256 KiB tmpfs mounted in a private mount namespace, with one
// archive copied onto it, so that a split meets a disk too small for it or a full one. It
// needs root, or a user namespace that may mount one; tests skip where neither is allowed.
struct SmallDiskRun {
  std::string archive;            // the file copied onto the disk first
  std::string name;               // its name there
  std::vector<std::string> argv;  // the program (a path) and its arguments, run in the disk's root
  std::string path;               // the program's PATH
  // When set, the disk's files are copied here after the run; when empty, the program takes
  // the place of the command's shell, so that its process is the command's.
  std::string copy_out;
  std::string beside;          // a file copied beside the archive under its own name, when set
  bool read_only = false;      // the disk is made read-only once its files are on it
  bool run_elsewhere = false;  // the program runs off the disk, in a folder beside its mount
                               // point: the archive is then "../mnt/" and its name
  bool hide_proc = false;      // an empty file system covers /proc for the run
  bool no_marks = false;       // a ramfs in the tmpfs's place: no extended attributes, as on a
                               // FAT stick, and no free space it tells of
};

// Why this machine cannot mount a small disk; empty when it can. Found out once per process.
const std::string& SmallDiskUnavailable();

// The words that carry out the run (for a runner of the test's own, a terminal for one); the
// mount point and the free-space note go into the directory scratch. Empty when
// SmallDiskUnavailable() says why.
std::vector<std::string> SmallDiskCommand(const SmallDiskRun& run, const std::string& scratch);

// The disk's free bytes with the archive on it, as statvfs gives them, from the note the run
// SmallDiskCommand made left in scratch; -1 when there is none.
int64_t SmallDiskFreeSpace(const std::string& scratch);

struct SmallDiskResult {
  ProgramResult result;     // the program's output and status
  int64_t free_space = -1;  // the disk's free bytes with the archive on it, as statvfs gives them
  std::string skipped;      // why the run could not be made as asked (/proc not coverable)
};

// Carries out the run with RunProgram. nullopt when SmallDiskUnavailable() says why; a disk
// that cannot be set up for the run (the mount, the copies in and out) fails the test.
std::optional<SmallDiskResult> RunOnSmallDisk(const SmallDiskRun& run,
                                              const ProgramOptions& options = {});

}  // namespace qv::test
