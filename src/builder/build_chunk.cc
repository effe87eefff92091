#include "builder/build_chunk.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "builder/chunk_proof.h"
#include "builder/run_names.h"
#include "console/console.h"
#include "dos/drive.h"
#include "host/files.h"
#include "host/interrupt_cleanup.h"
#include "host/names.h"
#include "host/own_marks.h"
#include "host/processes.h"
#include "host/test_pause.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

// The most of the helpers' messages a failure repeats.
constexpr size_t kMessageExcerpt = 120;

// How the interpreter says a program is not there, and the archiver's name in the lines.
constexpr std::string_view kProgramNotFound = "Program not found: pkzip";
constexpr std::string_view kArchiverName = "pkzip";

// What the helpers said went wrong: the first line of a file they wrote that starts with
// starting_with, for a message, of the kind kDiskFull when it says so; nothing when there is
// none.
std::optional<Error> HelpersSaid(const HostName& host_path, std::string_view starting_with = {}) {
  Result<HostFile> file = HostFile::OpenForReading(host_path, LinkRule::kNoFollow);
  Result<FileIdentity> identity = file ? file->Identity() : file.why();
  std::string text;
  if (!identity ||
      !file->ReadAt(0, static_cast<size_t>(std::min<int64_t>(identity->size, 4096)), text)) {
    return std::nullopt;
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!line.empty() && line.starts_with(starting_with)) {
      // Another program's words reach this one only as text: the interpreter's copy says a
      // disk without room in the words every unit says it with.
      return Error{PrintableName(line.substr(0, kMessageExcerpt)),
                   line.starts_with(DiskFull().message) ? ErrorKind::kDiskFull : ErrorKind::kOther};
    }
    if (end == std::string::npos) {
      break;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// Whether the file at path is the run's own to remove: the file held, or one its helpers put
// in that file's place and marked as this run's (an archiver that writes a new file), or a
// leftover of theirs once they have ended.
bool OursToRemove(const HostName& path, const HostFile& held) {
  Result<FileIdentity> there = IdentityOf(path, LinkRule::kNoFollow);
  Result<FileIdentity> made = held.is_open() ? held.Identity() : Error{};
  if (!there) {
    return false;
  }
  if (made && there->SameFileAs(*made)) {
    return true;
  }
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  std::optional<OwnMark> mark = file ? OwnMarkOf(*file) : std::nullopt;
  return (mark && mark->ThisRun() && mark->name == path.Leaf()) ||
         WorkFileLeftover(path, path.Leaf());
}

// The work files of one chunk, made afresh by the run and held while the chunk is made, then
// the chunk itself until it has passed its proof. Whatever stands at a work file's name is
// refused; what the run made is removed however BuildChunk is left, and by a signal that ends
// the run, but only while the name still leads to it: a file that took its place is left as
// it is, and said.
class ChunkCleanUp {
 public:
  ChunkCleanUp() = default;
  ~ChunkCleanUp() {
    for (WorkFile& work : work_) {
      Remove(work);
    }
    if (chunk_) {
      // Under the chunk's name, only the run's own copy goes: a file that took the name stays.
      Result<FileIdentity> there = IdentityOf(*chunk_, LinkRule::kNoFollow);
      if (there && there->SameFileAs(copy_)) {
        RemoveName(*chunk_);
      }
      chunk_on_signal_.Release();
    }
  }
  ChunkCleanUp(const ChunkCleanUp&) = delete;
  ChunkCleanUp& operator=(const ChunkCleanUp&) = delete;

  // Makes the three work files, in the order they appear: the list file, the file the
  // helpers' messages go to, the copy. A leftover of a run that ended goes first; any other
  // file at one of the names (in any case) is refused, and nothing is made: Error names it.
  Result<Done> Create() {
    std::vector<PlatformPath> names;
    for (const char* work : {kListFile, kNullFile, kTempArchive}) {
      names.push_back(PlatformName(work));
    }
    const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
    for (size_t i = 0; i < names.size(); ++i) {
      for (const std::string& found : found_each[i]) {
        if (!WorkFileLeftover(names[i].Entry(found), found)) {
          return Error{NotOurs(found)};
        }
      }
    }
    for (size_t i = 0; i < names.size(); ++i) {
      for (const std::string& found : found_each[i]) {
        RemoveName(names[i].Entry(found));
      }
    }
    for (const PlatformPath& name : names) {
      WorkFile work{name.Formed(), HostFile(), InterruptCleanUp()};
      Result<HostFile> made = Error{};
      // Made and registered as one step for a signal: never a work file nobody removes.
      WithInterruptsHeldBack([&] {
        made = HostFile::CreateWorkFile(work.path, 0600);
        if (made) {
          work.on_signal = InterruptCleanUp::Removing(work.path);
        }
      });
      if (!made) {
        return Error{IdentityOf(work.path, LinkRule::kNoFollow)
                         ? NotOurs(name.leaf)
                         : name.leaf + " cannot be made (" + made.error() + ")"};
      }
      work.file = std::move(*made);
      work_.push_back(std::move(work));
    }
    return Done{};
  }

  // The copy now stands under the chunk's name, at path, as the file copy is: from now on the
  // chunk is removed, until Release.
  void AddChunk(const HostName& path, const FileIdentity& copy) {
    chunk_ = path;
    copy_ = copy;
    chunk_on_signal_ = InterruptCleanUp::Removing(path);
  }
  // The list file and the messages' file go once the chunk is made.
  void RemoveListAndNull() {
    for (size_t i = 0; i + 1 < work_.size(); ++i) {
      Remove(work_[i]);
    }
  }
  // The chunk is finished; its work files are already gone.
  void Release() {
    chunk_on_signal_.Release();
    chunk_.reset();
    work_.clear();  // their registrations go with them
  }
  // Where the commands reach the copy that becomes the chunk, and the file their messages go to.
  const HostName& temp_archive() const { return work_[2].path; }
  const HostName& null_file() const { return work_[1].path; }

 private:
  struct WorkFile {
    HostName path;
    HostFile file;  // held while the chunk is made; closed once removed
    InterruptCleanUp on_signal;
    bool done = false;
  };

  // Removes a work file the run made, once; a file that took its name stays, and is said.
  static void Remove(WorkFile& work) {
    if (work.done) {
      return;
    }
    work.done = true;
    Result<FileIdentity> there = IdentityOf(work.path, LinkRule::kNoFollow);
    if (there && !OursToRemove(work.path, work.file)) {
      WriteText(PrintableName(work.path.Leaf()) +
                    " is not a file of this program: it took the place of the work file, and "
                    "is left as it is.",
                true);
    } else if (there) {
      RemoveName(work.path);
    }
    work.on_signal.Release();
    (void)work.file.Close();  // only held to know it by; nothing was written through it
  }

  std::vector<WorkFile> work_;     // in the order Create makes them
  std::optional<HostName> chunk_;  // the chunk's host path, once the copy has its name
  FileIdentity copy_;              // the copy that took it
  InterruptCleanUp chunk_on_signal_;
};

// Why the copy of the archive failed, from what the interpreter said went wrong, if anything:
// "Disk full" with the free space when the disk is (nearly) full. needed: the bytes the copy
// was to take, the archive's for a whole copy, the chunk's for one written straight from it.
Error CopyFailure(std::string_view ZipFileName, const std::optional<Error>& said, int64_t needed) {
  std::string what =
      "the copy of " + std::string(ZipFileName) + " to " + kTempArchive + " was not made";
  int64_t free = GetFreeSpace("C");
  if ((said && said->kind == ErrorKind::kDiskFull) || (free >= 0 && free < needed)) {
    return Error{what + ": Disk full, " + std::to_string(free) + " bytes free for " +
                 std::to_string(needed)};
  }
  return Error{said ? what + ": " + said->message : what};
}

// The bytes of the chunk written straight from the archive; the archive's when not known.
int64_t ChunkBytes(const ChunkOrder& order, const ArchiveSource& source) {
  std::vector<size_t> kept = order.entries;
  std::sort(kept.begin(), kept.end());
  const int64_t size = TrimmedArchiveSize(source.directory, kept);
  return size >= 0 ? size : source.identity.size;
}

// Whether QVTEMP.ZIP is a copy of at least the archive's size (whether it is the archive's is
// for the proof to tell); Error says what went wrong with the interpreter's copy.
Result<Done> CheckCopy(std::string_view ZipFileName, const HostName& temp,
                       const HostName& null_file, int64_t archive_size) {
  Result<FileIdentity> copied = IdentityOf(temp, LinkRule::kNoFollow);
  if (copied && copied->regular && copied->links == 1 && copied->size >= archive_size) {
    return Done{};
  }
  return CopyFailure(ZipFileName, HelpersSaid(null_file), archive_size);
}

// The list file: the chunk's entries in the order given, as the archive's directory holds
// their names.
void WriteListFile(const ChunkOrder& order, const ArchiveSource& source) {
  OpenForOutput(kListFile, kListChannel);
  for (size_t index : order.entries) {
    WriteLineTo(kListChannel, source.directory.NameOf(source.directory.entries[index]));
  }
  CloseFile(kListChannel);
}

// The copy of the archive and the archiver's run on it, which leave the chunk in the work
// copy: the copy written from the plan and read back, if the archiver wrote it so. Error says
// why no chunk came of them.
Result<std::optional<WrittenCopy>> CopyAndTrim(const ChunkOrder& order,
                                               std::string_view ZipFileName,
                                               const ArchiveSource& source,
                                               const ChunkCleanUp& clean_up,
                                               ChunkCommands& commands) {
  const HostName& temp = clean_up.temp_archive();
  const HostName& null_file = clean_up.null_file();
  commands.PlanChunk(order.entries);
  commands.Run("copy " + CommandWord(ZipFileName) + " " + kTempArchive + kToNullFile,
               CallSite::Here());
  // A copy that waits is written by the archiver's line, straight from the archive: the chunk
  // alone is what it needs room for.
  const bool copy_waits = commands.CopyWaits();
  if (!copy_waits) {
    QV_TRY_DONE(CheckCopy(ZipFileName, temp, null_file, source.identity.size));
  }
  commands.Run(DeleteCommand, CallSite::Here());
  // Without its archiver a chunk would only be the whole copy: the cause is said, not the size.
  if (HelpersSaid(null_file, kProgramNotFound)) {
    Result<std::string> own = ProgramDirectory();
    return Error{"the archiver " + std::string(kArchiverName) + " was not found" +
                 (own ? std::string() : " (" + own.error() + ")")};
  }
  // A copy the archiver did not write from the archive is made whole before it becomes the
  // chunk, as the copy command alone would have left it.
  Result<std::optional<WrittenCopy>> finished = commands.FinishCopy();
  if (!finished) {
    return CopyFailure(ZipFileName, std::move(finished).why(), source.identity.size);
  }
  if (!IdentityOf(temp, LinkRule::kNoFollow)) {
    // Written straight from the archive, the copy failed where the archiver began.
    return CopyFailure(ZipFileName, HelpersSaid(null_file, "error:"),
                       copy_waits ? ChunkBytes(order, source) : source.identity.size);
  }
  return finished;
}

// Whether the work copy may become the chunk under its name; Error says why not.
Result<Done> MayBecomeTheChunk(const PlatformPath& chunk_name, const HostName& temp) {
  // A file that took the chunk's name while the chunk was made is not replaced: the rename
  // never replaces one, and one there now is said plainly.
  if (std::vector<std::string> taken = EntriesNamed(chunk_name.Directory(), chunk_name.leaf);
      !taken.empty()) {
    return Error{TakenDuringTheRun(taken.front(), chunk_name.leaf)};
  }
  // Another user's file never becomes the chunk: it would be theirs to read and to remove.
  if (Result<FileIdentity> copy = IdentityOf(temp, LinkRule::kNoFollow);
      copy && !OwnedByThisUser(*copy)) {
    return Error{NotOurs(kTempArchive)};
  }
  return Done{};
}

// Whether the work copy fits where the chunk goes when that is another file system, which the
// rename fills with a copy of it: one that would not is the full disk it is, said with the bytes
// the chunk needs there, before anything of it is written there.
Result<Done> RoomWhereItGoes(const PlatformPath& chunk_name, const HostName& temp) {
  Result<FileIdentity> copy = IdentityOf(temp, LinkRule::kNoFollow);
  const FolderSpace here = GetFolderSpace(".");
  const FolderSpace there = GetFolderSpace(chunk_name.Directory());
  if (!copy || there.free < 0 || there.file_system == here.file_system ||
      there.free >= copy->size) {
    return Done{};
  }
  return Error{"it cannot be moved into its folder: Disk full, " + std::to_string(there.free) +
                   " bytes free for " + std::to_string(copy->size),
               ErrorKind::kDiskFull};
}

// The work copy under the chunk's name: where, and the file the rename gave that name (Error
// when it was not the copy).
struct Renamed {
  HostName chunk;
  Result<FileIdentity> identity = Error{};
};

// Renames the work copy to the chunk's name, in one step for a signal: never a chunk nobody
// removes. From here on the clean-up removes the chunk, until it is released.
Renamed RenameIntoPlace(const PlatformPath& chunk_name, ChunkCleanUp& clean_up) {
  Renamed renamed;
  WithInterruptsHeldBack([&] {
    const PlatformPath copy_name = PlatformName(kTempArchive);
    Result<FileIdentity> copy = IdentityOf(copy_name.HostPath(), LinkRule::kNoFollow);
    RenameFile(copy_name, chunk_name);
    renamed.chunk = chunk_name.HostPath();
    renamed.identity = IdentityOf(renamed.chunk, LinkRule::kNoFollow);
    // Onto another file system the rename makes a new file, there a moment ago.
    if (!copy || !renamed.identity ||
        (!renamed.identity->SameFileAs(*copy) && renamed.identity->device == copy->device)) {
      renamed.identity = Error{"not the copy"};
    }
    clean_up.AddChunk(renamed.chunk, renamed.identity ? *renamed.identity : FileIdentity{});
  });
  return renamed;
}

// Proves the chunk under its name, the file the rename gave it; said: what the archiver said
// went wrong, told beside a failed proof. Returns the chunk open on the file proven.
Result<HostFile> ProveRenamedChunk(const ChunkOrder& order, const ArchiveSource& source,
                                   int64_t requested_size, const PlatformPath& chunk_name,
                                   const Renamed& renamed, std::optional<WrittenCopy> written,
                                   const std::optional<Error>& said) {
  const HostName& chunk = renamed.chunk;
  Result<FileIdentity> named = IdentityOf(chunk, LinkRule::kNoFollow);
  if (named && (!renamed.identity || !named->SameFileAs(*renamed.identity))) {
    return Error{TakenDuringTheRun(std::string(chunk.Leaf()), chunk_name.leaf)};
  }
  // The copy read back as it was written is proven through the handle it was written with,
  // when the chunk's name leads to that very file; any other file is read back whole.
  Result<FileIdentity> held =
      written ? written->file.Identity() : Result<FileIdentity>(Error{"not written here"});
  const bool same_file = named && held && named->regular && named->SameFileAs(*held);
  Result<HostFile> file =
      same_file ? std::move(written->file) : HostFile::OpenForReading(chunk, LinkRule::kNoFollow);
  Result<Done> proven = file ? ProveOpenChunk(*file, order.entries, source, requested_size,
                                              same_file ? &written->read_back : nullptr)
                             : Result<Done>(Error{"it cannot be read back (" + file.error() + ")"});
  if (!proven) {
    return Error{said ? proven.error() + " (the archiver said: " + said->message + ")"
                      : proven.error()};
  }
  return file;
}

// The proven chunk, now the user's file, handed over still open on what was proven.
ProvenChunk HandOver(HostFile file, const ChunkOrder& order, const ArchiveSource& source) {
  // Made owner-only, it now gets the archive's own permissions and no more. One whose
  // permissions cannot be set is still the proven chunk: its bytes are whole, and it stays
  // owner-only, never more open than the archive. When the archive is to go, the chunk's way
  // to the disk starts now, so that the sync before then finds it there.
  (void)file.SetMode(source.identity.mode & 0777);
  // The chunk is the user's file: it carries no mark of the work file it was. One that cannot
  // lose it is still the proven chunk; a later run never takes a chunk for a leftover.
  (void)RemoveOwnMark(file);
  if (order.archive_goes) {
    file.StartWriteback();
  }
  // What it is from here on, so that the archive's deletion can show it unchanged since.
  Result<FileIdentity> identity = file.Identity();
  return ProvenChunk{std::move(file), identity ? *identity : FileIdentity{}};
}

}  // namespace

Result<ProvenChunk> BuildChunk(const ChunkOrder& order, std::string_view ZipFileName,
                               const ArchiveSource& source, int64_t requested_size,
                               ChunkCommands& commands) {
  OlderFiles older;
  const PlatformPath chunk_name = PlatformName(order.name, &source.folder);
  QV_TRY_DONE(older.MoveAside(chunk_name, order.older));
  const std::string chunk_word = CommandWord(order.name);
  commands.Run("if exist " + chunk_word + " del " + chunk_word, CallSite::Here());
  WriteText("Building Chunk: ");
  WriteHighlighted(order.name, true);

  // Made afresh at every chunk, not only checked before the first: a file put under a work
  // file's name meanwhile is refused here, and by every open of a work file should it come
  // later still.
  ChunkCleanUp clean_up;
  QV_TRY_DONE(clean_up.Create());
  WriteListFile(order, source);
  QV_TRY(written, CopyAndTrim(order, ZipFileName, source, clean_up, commands));
  // What the archiver said went wrong, should the chunk then fail its proof.
  const std::optional<Error> said = HelpersSaid(clean_up.null_file(), "error:");
  QV_TRY_DONE(MayBecomeTheChunk(chunk_name, clean_up.temp_archive()));
  QV_TRY_DONE(RoomWhereItGoes(chunk_name, clean_up.temp_archive()));
  const Renamed renamed = RenameIntoPlace(chunk_name, clean_up);
  clean_up.RemoveListAndNull();

  PauseForTest("chunk-proof");
  QV_TRY(file, ProveRenamedChunk(order, source, requested_size, chunk_name, renamed,
                                 std::move(*written), said));
  ProvenChunk made = HandOver(std::move(*file), order, source);
  WithInterruptsHeldBack([&] {
    clean_up.Release();
    if (order.on_made) {
      order.on_made();
    }
  });
  older.Replaced();
  PauseForTest("chunk-made");
  return made;
}

}  // namespace qv
