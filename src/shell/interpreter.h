#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/delete_entries.h"
#include "archiver/one_pass_chunk.h"
#include "base/result.h"
#include "host/host_file.h"
#include "host/names.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// What the interpreter may know of the one archive a run splits, read once for the run. A
// copy of it and the project's own archiver's run on that copy are then one chunk written once
// (OnePassChunk).
struct KnownArchive {
  HostName host_path;                           // the archive on the host
  const HostFile* file = nullptr;               // open on it, for reading
  FileIdentity identity;                        // as it was when its directory was read
  const ArchiveDirectory* directory = nullptr;  // read forward, checked against its headers
  std::string archiver;                         // host path of the project's own archiver
  // The name the lines give the main program's copy of it that becomes a chunk, which the
  // archiver may compact in place: whatever goes wrong, the main program throws it away.
  std::string work_copy;
  HeldFolder folder;  // its folder, as the run found it and holds it
};

// How the interpreter reaches the world beyond its files.
struct InterpreterHooks {
  // Text of a command whose output is not redirected, with its CR LF line ends.
  std::function<void(std::string_view)> show;
  // Runs a program found at path with its argument words and waits for it. in_fd and out_fd
  // become its standard input and output; -1 leaves what it would inherit. Returns the exit
  // status (128 + signal when it was killed); Error when it cannot be started.
  std::function<Result<int>(const std::string& path, const std::vector<std::string>& words,
                            int in_fd, int out_fd)>
      run;
};

// Carries out command lines: "if exist NAME" conditions, "del NAME", "copy SOURCE DEST",
// "< NAME" and "> NAME" redirections, and programs found on the absolute entries of PATH and
// then in program_directory when there is one (never the current directory). Names are
// resolved as the main program resolves them; files it writes are never links, pipes, devices
// or second names of another file; names in the known archive's folder are placed in the
// folder the run holds. Exit statuses: the program's own (128 + signal when it was
// killed); else 0 on success and 1 on failure, 127 for a program that is not found, 126 for one
// that cannot be started.
class Interpreter {
 public:
  // As the qvshell program: text to standard output, programs run by posix_spawn, its own
  // directory searched last.
  Interpreter();
  // Inside the main program: with the archive known, a copy of it waits (see OnePassChunk).
  Interpreter(InterpreterHooks hooks, std::optional<std::string> program_directory,
              std::optional<KnownArchive> known);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Parses and carries out one line; returns its exit status. A copy still waiting is made
  // whole first, unless the line is the known archiver's run on it.
  int CarryOut(std::string_view line);
  // With the archive known, the chunk its copy and the archiver's run on the copy write in one
  // pass; null otherwise. The copy the last line's archiver wrote from the plan, if any, is
  // handed over until the next line.
  OnePassChunk* one_pass() { return one_pass_.get(); }

 private:
  int CarryOutLine(std::string_view line);
  int Copy(const std::string& source, const std::string& dest, int out_fd);
  int RunArchiver(const std::vector<std::string>& words, int out_fd);
  // The folder names in the known archive's folder are placed in, if there is one.
  const HeldFolder* Held() const { return known_ ? &known_->folder : nullptr; }
  // A message line to out_fd, or, at -1, to what the line shows.
  void Say(int out_fd, std::string_view text);

  InterpreterHooks hooks_;
  std::optional<std::string> program_directory_;
  std::optional<KnownArchive> known_;
  std::unique_ptr<OnePassChunk> one_pass_;  // with the archive known
  std::string shown_;                       // unredirected text of the line being carried out
};

// Carries out one line as the qvshell program does; returns its exit status.
int CarryOut(std::string_view line);

}  // namespace qv
