#include "builder/build_chunk.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "dos/drive.h"
#include "host/files.h"
#include "host/interrupt_cleanup.h"
#include "host/names.h"
#include "host/own_marks.h"
#include "host/processes.h"
#include "host/test_pause.h"
#include "planner/plan.h"
#include "zipdir/archive_proof.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

// The most of the helpers' messages a failure repeats.
constexpr size_t kMessageExcerpt = 120;

// How the interpreter says a program is not there, and the archiver's name in the lines.
constexpr std::string_view kProgramNotFound = "Program not found: pkzip";
constexpr std::string_view kArchiverName = "pkzip";

// Whether two names lead to the same file name in the same directory, however the
// directories are reached.
bool SamePlace(const PlatformPath& a, const PlatformPath& b) {
  return a.leaf == b.leaf && SameFile(a.Directory(), b.Directory());
}

// What the helpers said went wrong: Error with the first line of a file they wrote that starts
// with starting_with, for a message, of the kind kDiskFull when it says so; Done when there is
// none.
Result<Done> HelpersSaid(const HostName& host_path, std::string_view starting_with = {}) {
  Result<HostFile> file = HostFile::OpenForReading(host_path, LinkRule::kNoFollow);
  Result<FileIdentity> identity = file ? file->Identity() : file.why();
  std::string text;
  if (!identity ||
      !file->ReadAt(0, static_cast<size_t>(std::min<int64_t>(identity->size, 4096)), text)) {
    return Done{};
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
  return Done{};
}

// The work files' names, as kWorkFiles orders them.
std::vector<PlatformPath> WorkFileNames() {
  std::vector<PlatformPath> names;
  for (const char* work : kWorkFiles) {
    names.push_back(PlatformName(work));
  }
  return names;
}

// What the run says of a file that stands at a work file's name and is not its own.
std::string NotOurs(std::string_view found) {
  return PrintableName(found) +
         " is not a file of this program: move it away or rename it, then run again";
}

// Whether a file at a work file's name, found there as found, is a work file a run that has
// ended left: then it is this run's to remove.
bool WorkFileLeftover(const HostName& path, std::string_view found) {
  std::optional<OwnMark> mark = LeftoverAt(path);
  return mark && mark->name == found &&
         (mark->kind == OwnKind::kWorkFile || mark->kind == OwnKind::kTemporary);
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
      KeepWhenInterrupted(*chunk_);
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
      WorkFile work{name.Formed(), HostFile()};
      Result<HostFile> made = Error{};
      // Made and registered as one step for a signal: never a work file nobody removes.
      WithInterruptsHeldBack([&] {
        made = HostFile::CreateWorkFile(work.path, 0600);
        if (made) {
          RemoveWhenInterrupted(work.path);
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
    RemoveWhenInterrupted(path);
  }
  // The list file and the messages' file go once the chunk is made.
  void RemoveListAndNull() {
    for (size_t i = 0; i + 1 < work_.size(); ++i) {
      Remove(work_[i]);
    }
  }
  // The chunk is finished; its work files are already gone.
  void Release() {
    if (chunk_) {
      KeepWhenInterrupted(*chunk_);
      chunk_.reset();
    }
    for (WorkFile& work : work_) {
      KeepWhenInterrupted(work.path);
    }
    work_.clear();
  }
  // Where the commands reach the copy that becomes the chunk, and the file their messages go to.
  const HostName& temp_archive() const { return work_[2].path; }
  const HostName& null_file() const { return work_[1].path; }

 private:
  struct WorkFile {
    HostName path;
    HostFile file;  // held while the chunk is made; closed once removed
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
    KeepWhenInterrupted(work.path);
    (void)work.file.Close();  // only held to know it by; nothing was written through it
  }

  std::vector<WorkFile> work_;     // in the order Create makes them
  std::optional<HostName> chunk_;  // the chunk's host path, once the copy has its name
  FileIdentity copy_;              // the copy that took it
};

// Whether every file that has one of the names (in any case), as found_each lists them
// (EntriesNamedEach of names), is an ordinary file of its own; Error names the first that is not.
Result<Done> OwnFilesOnly(const std::vector<PlatformPath>& names,
                          const std::vector<std::vector<std::string>>& found_each) {
  for (size_t i = 0; i < names.size(); ++i) {
    const PlatformPath& name = names[i];
    for (const std::string& found : found_each[i]) {
      Result<FileIdentity> there = IdentityOf(name.Entry(found), LinkRule::kNoFollow);
      if (there && (!there->regular || there->links != 1)) {
        return Error{PrintableName(found) +
                     " is there but is not an ordinary file of its own (it is a link, a "
                     "directory, a pipe or a device), and is left alone"};
      }
    }
  }
  return Done{};
}

// Whether another run holds the file locked: the archive it is splitting.
bool LockedByAnotherRun(const HostName& path) {
  Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
  Result<bool> locked = file ? file->TryLock() : Result<bool>(true);
  return locked && !*locked;
}

// What a refusal of a file under a chunk's name asks of the user.
constexpr char kMoveItAway[] = " move it away or rename it, then run again.";

// What a file that took a chunk's name during the run is told apart by: found is its spelling,
// chunk_leaf the chunk's own.
std::string TakenDuringTheRun(const std::string& found, std::string_view chunk_leaf) {
  return (found == chunk_leaf ? std::string("another file")
                              : "another file, " + PrintableName(found) + ",") +
         " took its name during the run, and is left as it is";
}

// The older files of a chunk's name (in any case), moved aside before the chunk's commands, so
// that the line that deletes them finds none: they go only once the chunk stands in their place,
// proven, and come back under their names on every other way out, a signal's too. Only the
// files proven as the run began are moved, and only while they are as they were then.
class OlderFiles {
 public:
  OlderFiles() = default;
  ~OlderFiles() {
    for (const Moved& file : moved_) {
      bool back = false;
      WithInterruptsHeldBack([&] {
        KeepWhenInterrupted(file.aside);
        back = PutBack(file.aside, file.path);
      });
      // Only when another file took the name meanwhile does it stay where it is, under its
      // private name beside that file: never removed, never over the other, and said.
      if (!back) {
        SayKeptAside(file, "another file has taken its name");
      }
    }
  }
  OlderFiles(const OlderFiles&) = delete;
  OlderFiles& operator=(const OlderFiles&) = delete;

  // Error says which file is not one to move, or could not be moved aside, and why.
  Result<Done> MoveAside(const PlatformPath& chunk, const std::vector<OlderFile>& proven) {
    for (const std::string& found : EntriesNamed(chunk.Directory(), chunk.leaf)) {
      const HostName path = chunk.Entry(found);
      Result<FileIdentity> there = IdentityOf(path, LinkRule::kNoFollow);
      if (!there) {
        continue;  // gone since the folder was read
      }
      auto older = std::find_if(proven.begin(), proven.end(),
                                [&](const OlderFile& file) { return file.leaf == found; });
      if (older == proven.end() || !there->SameFileAs(older->identity)) {
        return Error{TakenDuringTheRun(found, chunk.leaf)};
      }
      // Its change time moves with every write, link and change of its permissions.
      if (!there->regular || !there->UnchangedSince(older->identity)) {
        return Error{PrintableName(found) + " changed during the run, and is left as it is"};
      }
      if (LockedByAnotherRun(path)) {
        return Error{PrintableName(found) + " is an archive another run is splitting"};
      }
      Result<HostName> aside = Error{};
      bool same = false;
      WithInterruptsHeldBack([&] {
        aside = MoveToPrivateName(path);
        if (!aside) {
          return;
        }
        // The move changes its change time: from here on it is watched by what it is after.
        Result<FileIdentity> moved = IdentityOf(*aside, LinkRule::kNoFollow);
        same = moved && moved->SameContentsAs(older->identity);
        if (!same) {
          (void)PutBack(*aside, path);  // a file that took the name in between: its own again
          return;
        }
        PutBackWhenInterrupted(*aside, path);
        moved_.push_back({*aside, path, *moved});
      });
      if (!aside) {
        return Error{"the older " + PrintableName(found) + " cannot be moved aside (" +
                     aside.error() + ")"};
      }
      if (!same) {
        return Error{TakenDuringTheRun(found, chunk.leaf)};
      }
    }
    return Done{};
  }
  // The chunk stands in their place, proven: they go, each while it is the file moved aside.
  void Replaced() {
    for (const Moved& file : moved_) {
      bool removed = false;
      WithInterruptsHeldBack([&] {
        Result<FileIdentity> there = IdentityOf(file.aside, LinkRule::kNoFollow);
        removed = there && there->UnchangedSince(file.identity) && RemoveName(file.aside);
        KeepWhenInterrupted(file.aside);
      });
      if (!removed) {
        SayKeptAside(file, "it changed while it was aside");
      }
    }
    moved_.clear();
  }

 private:
  struct Moved {
    HostName aside;         // the private name
    HostName path;          // its own name
    FileIdentity identity;  // as it was once moved
  };
  static void SayKeptAside(const Moved& file, const std::string& why) {
    WriteText("The older " + PrintableName(file.path.Leaf()) + " is kept as " +
                  PrintableName(file.aside.Leaf()) + ": " + why + ".",
              true);
  }

  std::vector<Moved> moved_;
};

// Why the copy of the archive failed, from what the interpreter said went wrong, if anything:
// "Disk full" with the free space when the disk is (nearly) full. needed: the bytes the copy
// was to take, the archive's for a whole copy, the chunk's for one written straight from it.
Error CopyFailure(std::string_view ZipFileName, const Result<Done>& said, int64_t needed) {
  std::string what =
      "the copy of " + std::string(ZipFileName) + " to " + kTempArchive + " was not made";
  int64_t free = GetFreeSpace("C");
  if (said.kind() == ErrorKind::kDiskFull || (free >= 0 && free < needed)) {
    return Error{what + ": Disk full, " + std::to_string(free) + " bytes free for " +
                 std::to_string(needed)};
  }
  return Error{said ? what : what + ": " + said.error()};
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

}  // namespace

std::string CommandWord(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) {
    return std::string(name);
  }
  return "\"" + std::string(name) + "\"";
}

std::string ChunkNameFor(std::string_view ZipFileName, int32_t ChunkNumber) {
  std::string name(ZipFileName.substr(0, ZipFileName.size() - 4));
  name.push_back(static_cast<char>(64 + ChunkNumber));
  return name + ".ZIP";
}

Result<Done> CheckWorkFiles(std::string_view ZipFileName, std::string_view ChunkBase,
                            const HeldFolder& folder, int32_t chunk_count) {
  const PlatformPath temp = PlatformName(kTempArchive);
  if (SamePlace(PlatformName(ZipFileName, &folder), temp)) {
    return Error{"its name is that of the work file " + std::string(kTempArchive) +
                 " in the current directory"};
  }
  std::vector<PlatformPath> names;
  for (int32_t n = 1; n <= chunk_count; ++n) {
    std::string chunk = ChunkNameFor(ChunkBase, n);
    names.push_back(PlatformName(chunk, &folder));
    if (SamePlace(names.back(), temp)) {
      return Error{"its chunk " + chunk + " would have the name of the work file " + kTempArchive};
    }
  }
  const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
  if (Result<Done> own = OwnFilesOnly(names, found_each); !own) {
    return own;
  }
  // Whatever interpreter carries out the lines, an older file of a chunk's name is deleted or
  // replaced; another run's archive never is.
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& found : found_each[i]) {
      if (LockedByAnotherRun(names[i].Entry(found))) {
        return Error{PrintableName(found) + " is an archive another run is splitting, and is " +
                     "left alone"};
      }
    }
  }
  return Done{};
}

Result<std::vector<std::vector<OlderFile>>> ProveOlderFiles(std::string_view ZipFileName,
                                                            std::string_view ChunkBase,
                                                            int32_t chunk_count,
                                                            const ArchiveSource& source,
                                                            const std::vector<size_t>& left_out) {
  std::vector<PlatformPath> names;
  for (int32_t n = 1; n <= chunk_count; ++n) {
    names.push_back(PlatformName(ChunkNameFor(ChunkBase, n), &source.folder));
  }
  const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
  std::vector<std::vector<OlderFile>> older(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string chunk = ChunkNameFor(ChunkBase, static_cast<int32_t>(i + 1));
    for (const std::string& found : found_each[i]) {
      // Named as the user finds it: the chunk's folder as typed, the file as spelled there.
      const std::string shown =
          chunk.substr(0, chunk.find_last_of("\\/:") + 1) + PrintableName(found);
      const HostName path = names[i].Entry(found);
      Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
      Result<FileIdentity> identity = file ? file->Identity() : file.why();
      if (!identity) {
        return Error{shown + " cannot be read (" + identity.error() + "), so it is not known " +
                     "to be a chunk of " + std::string(ZipFileName) + ":" + kMoveItAway};
      }
      // Replacing it loses nothing only when every entry it holds is one the split holds,
      // byte for byte.
      Result<std::vector<size_t>> held =
          ProveChunk(source.file, source.directory, source.index, *file);
      if (!held) {
        return Error{shown + " is not a chunk of " + std::string(ZipFileName) + ": " +
                     held.error() + ";" + kMoveItAway};
      }
      for (size_t index : *held) {
        if (std::find(left_out.begin(), left_out.end(), index) != left_out.end()) {
          return Error{shown + " holds " +
                       PrintableName(source.directory.NameOf(source.directory.entries[index])) +
                       ", which this split leaves out:" + kMoveItAway};
        }
      }
      if (IsReadOnly(path, identity->mode)) {
        return Error{shown + " is read-only, so this split cannot replace it: make it " +
                     "writable or move it away, then run again."};
      }
      older[i].push_back({found, *identity});
    }
  }
  return older;
}

Result<Done> ClaimWorkFileNames(Leftovers what_to_do) {
  const std::vector<PlatformPath> names = WorkFileNames();
  const std::vector<std::vector<std::string>> found_each = EntriesNamedEach(names);
  std::vector<HostName> leftovers;
  for (size_t i = 0; i < names.size(); ++i) {
    for (const std::string& found : found_each[i]) {
      const HostName path = names[i].Entry(found);
      if (!WorkFileLeftover(path, found)) {
        return Error{NotOurs(found)};
      }
      leftovers.push_back(path);
    }
  }
  for (const HostName& path : leftovers) {
    if (what_to_do == Leftovers::kRemove) {
      RemoveName(path);
    }
  }
  return Done{};
}

void RecoverStoppedRun(std::string_view ZipFileName, std::string_view ChunkBase,
                       const HeldFolder& folder) {
  // Every name a run of this archive moves aside or writes under a private name: the archive's
  // own, its chunks' (all 26: a run that made more chunks may have been stopped at any), and
  // the copy's in the current directory. A name the rules refuse has nothing of the run's.
  std::vector<PlatformPath> names;
  auto add = [&](const std::string& name, const HeldFolder* in) {
    if (Result<PlatformPath> path = ParsePlatformName(name, in); path && !path->is_pattern) {
      names.push_back(std::move(*path));
    }
  };
  add(std::string(ZipFileName), &folder);
  for (int32_t n = 1; n <= kMostChunks; ++n) {
    add(ChunkNameFor(ChunkBase, n), &folder);
  }
  add(kTempArchive, nullptr);
  for (const Leftover& left : RecoverLeftovers(names)) {
    if (!left.moved_aside) {
      continue;  // a temporary nobody needs
    }
    const std::string found = PrintableName(left.found.Leaf());
    std::string said = found.substr(0, found.rfind('.'));
    if (left.back) {
      said.append(" is back under its name: a run that was stopped had moved it aside as ")
          .append(found)
          .append(".");
    } else {
      said.append(" is kept as ")
          .append(found)
          .append(", where a run that was stopped moved it: another file has taken its name.");
    }
    WriteText(said, true);
  }
}

Result<Done> ProveChunkFile(const HostName& chunk, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size) {
  Result<HostFile> file = HostFile::OpenForReading(chunk, LinkRule::kNoFollow);
  if (!file) {
    return Error{"it cannot be read back (" + file.error() + ")"};
  }
  return ProveOpenChunk(*file, planned, source, requested_size, nullptr);
}

Result<Done> ProveOpenChunk(const HostFile& file, const std::vector<size_t>& planned,
                            const ArchiveSource& source, int64_t requested_size,
                            const ReadBackProof* read_back) {
  QV_TRY(identity, file.Identity());
  if (identity->size > requested_size) {
    return Error{"it has " + std::to_string(identity->size) + " bytes, more than the " +
                 std::to_string(requested_size) + " asked for"};
  }
  QV_TRY(held, ProveChunk(source.file, source.directory, source.index, file, read_back));
  std::vector<size_t> got = *held;
  std::vector<size_t> want = planned;
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  for (size_t index : want) {
    if (!std::binary_search(got.begin(), got.end(), index)) {
      return Error{"it lacks " +
                   PrintableName(source.directory.NameOf(source.directory.entries[index])) +
                   ", which was planned for it"};
    }
  }
  for (size_t index : got) {
    if (!std::binary_search(want.begin(), want.end(), index)) {
      return Error{"it holds " +
                   PrintableName(source.directory.NameOf(source.directory.entries[index])) +
                   ", which was planned for another chunk"};
    }
  }
  return Done{};
}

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
  const HostName& temp = clean_up.temp_archive();
  const HostName& null_file = clean_up.null_file();
  OpenForOutput(kListFile, kListChannel);
  for (size_t index : order.entries) {
    WriteLineTo(kListChannel, source.directory.NameOf(source.directory.entries[index]));
  }
  CloseFile(kListChannel);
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
  if (Result<Done> found = HelpersSaid(null_file, kProgramNotFound); !found) {
    Result<std::string> own = ProgramDirectory();
    return Error{"the archiver " + std::string(kArchiverName) + " was not found" +
                 (own ? std::string() : " (" + own.error() + ")")};
  }
  // A copy the archiver did not write from the archive is made whole before it becomes the
  // chunk, as the copy command alone would have left it.
  Result<std::optional<WrittenCopy>> finished = commands.FinishCopy();
  if (!finished) {
    return CopyFailure(ZipFileName, finished.why(), source.identity.size);
  }
  std::optional<WrittenCopy> written = std::move(*finished);
  if (!IdentityOf(temp, LinkRule::kNoFollow)) {
    // Written straight from the archive, the copy failed where the archiver began.
    return CopyFailure(ZipFileName, HelpersSaid(null_file, "error:"),
                       copy_waits ? ChunkBytes(order, source) : source.identity.size);
  }
  // What the archiver said went wrong, should the chunk then fail its proof.
  const Result<Done> said = HelpersSaid(null_file, "error:");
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
  // The copy becomes the chunk in one step for a signal: never a chunk nobody removes.
  HostName chunk;
  Result<FileIdentity> renamed = Error{};
  WithInterruptsHeldBack([&] {
    const PlatformPath copy_name = PlatformName(kTempArchive);
    Result<FileIdentity> copy = IdentityOf(copy_name.HostPath(), LinkRule::kNoFollow);
    RenameFile(copy_name, chunk_name);
    chunk = chunk_name.HostPath();
    renamed = IdentityOf(chunk, LinkRule::kNoFollow);
    // Onto another file system the rename makes a new file, there a moment ago.
    if (!copy || !renamed || (!renamed->SameFileAs(*copy) && renamed->device == copy->device)) {
      renamed = Error{"not the copy"};
    }
    clean_up.AddChunk(chunk, renamed ? *renamed : FileIdentity{});
  });
  clean_up.RemoveListAndNull();

  PauseForTest("chunk-proof");
  Result<FileIdentity> named = IdentityOf(chunk, LinkRule::kNoFollow);
  if (named && (!renamed || !named->SameFileAs(*renamed))) {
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
    return Error{said ? proven.error()
                      : proven.error() + " (the archiver said: " + said.error() + ")"};
  }
  // Made owner-only, it now gets the archive's own permissions and no more. One whose
  // permissions cannot be set is still the proven chunk: its bytes are whole, and it stays
  // owner-only, never more open than the archive. When the archive is to go, the chunk's way
  // to the disk starts now, so that the sync before then finds it there.
  (void)file->SetMode(source.identity.mode & 0777);
  // The chunk is the user's file: it carries no mark of the work file it was. One that cannot
  // lose it is still the proven chunk; a later run never takes a chunk for a leftover.
  (void)RemoveOwnMark(*file);
  if (order.archive_goes) {
    file->StartWriteback();
  }
  // What it is from here on, so that the archive's deletion can show it unchanged since.
  Result<FileIdentity> identity = file->Identity();
  ProvenChunk made{std::move(*file), identity ? *identity : FileIdentity{}};
  clean_up.Release();
  older.Replaced();
  PauseForTest("chunk-made");
  return made;
}

}  // namespace qv
