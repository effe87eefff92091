#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/delete_entries.h"
#include "base/result.h"
#include "host/host_file.h"
#include "host/names.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {

// What the interpreter may know of the one archive a run splits, read once for the run. A
// copy of it to a work file can then wait until it is needed, and the project's own archiver
// run on that copy writes the kept entries straight from the archive: each chunk written once.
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

// A copy of the known archive that the project's own archiver wrote from the plan, reading it
// back as it went.
struct WrittenCopy {
  HostName host_path;       // where it was written
  HostFile file;            // still open on it, for reading
  ReadBackProof read_back;  // what reading it back showed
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
  // Inside the main program: with the archive known, a copy of it waits (see KnownArchive).
  Interpreter(InterpreterHooks hooks, std::optional<std::string> program_directory,
              std::optional<KnownArchive> known);
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Parses and carries out one line; returns its exit status. A copy still waiting is made
  // whole first, unless the line is the known archiver's run on it.
  int CarryOut(std::string_view line);
  // Makes a copy that is still waiting whole; Error says why it could not be made.
  Result<Done> Settle();
  // Whether a copy of the known archive is still waiting to be made.
  bool HasPendingCopy() const { return pending_.has_value(); }
  // The entries (directory indices) of the known archive that the list file at list_path
  // names, as the main program wrote it from its plan: the archiver's run on a waiting copy
  // that keeps what that list file names, deleting everything else, then takes them from here.
  void PlanChunk(HostName list_path, std::vector<size_t> kept);
  // The copy the last line's archiver wrote from the plan, if it did; once.
  std::optional<WrittenCopy> TakeWrittenCopy();

 private:
  struct Pending {
    HostName dest;  // the copy
    HostFile file;  // open on it, empty so far
  };
  int CarryOutLine(std::string_view line);
  int Copy(const std::string& source, const std::string& dest, int out_fd);
  // The known archive's entries by name, counted once for the run.
  const NameCounts& KnownNames();
  int RunArchiver(const std::vector<std::string>& words, int out_fd);
  // Whether the archiver's request is the run on the waiting copy that the plan answers.
  bool PlanAnswers(const DeleteRequest& request) const;
  // The folder names in the known archive's folder are placed in, if there is one.
  const HeldFolder* Held() const { return known_ ? &known_->folder : nullptr; }
  // A message line to out_fd, or, at -1, to what the line shows.
  void Say(int out_fd, std::string_view text);

  InterpreterHooks hooks_;
  std::optional<std::string> program_directory_;
  std::optional<KnownArchive> known_;
  std::optional<Pending> pending_;
  struct Planned {
    HostName list_path;        // the list file
    std::vector<size_t> kept;  // ascending
  };
  std::optional<Planned> planned_;
  std::optional<WrittenCopy> written_;
  std::unique_ptr<NameCounts> known_names_;  // the known archive's, made once
  std::string shown_;                        // unredirected text of the line being carried out
};

// Carries out one line as the qvshell program does; returns its exit status.
int CarryOut(std::string_view line);

}  // namespace qv
