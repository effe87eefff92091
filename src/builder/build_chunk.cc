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
#include "host/processes.h"
#include "host/test_pause.h"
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

// Removes what an unfinished chunk leaves, however BuildChunk is left, and while it runs has a
// signal that ends the run remove it too: the work files (by the name the helpers find, an
// older file in another case, and by the name they make), and the chunk itself until it has
// passed its proof. Only names are removed, never what a link points to.
class ChunkCleanUp {
 public:
  ChunkCleanUp() {
    const std::vector<PlatformPath> work_files = WorkFileNames();
    paths_ = HostPathsOf(work_files);  // one read of the folder for the three
    for (size_t i = 0; i < work_files.size(); ++i) {
      const std::string_view work = kWorkFiles[i];
      made_.push_back(work_files[i].Formed());
      if (work == kTempArchive) {
        temp_archive_ = paths_[i];
      } else if (work == kNullFile) {
        null_file_ = paths_[i];
      }
    }
    for (const std::vector<HostName>* list : {&paths_, &made_}) {
      for (const HostName& path : *list) {
        RemoveWhenInterrupted(path);
      }
    }
  }
  ~ChunkCleanUp() {
    for (const std::vector<HostName>* list : {&paths_, &made_}) {
      for (const HostName& path : *list) {
        Result<FileIdentity> there = IdentityOf(path, LinkRule::kNoFollow);
        if (there && !there->directory) {
          RemoveName(path);
        }
        KeepWhenInterrupted(path);
      }
    }
  }
  ChunkCleanUp(const ChunkCleanUp&) = delete;
  ChunkCleanUp& operator=(const ChunkCleanUp&) = delete;

  void AddChunk(const HostName& path) {
    paths_.push_back(path);
    RemoveWhenInterrupted(path);
  }
  // The chunk is finished; its work files are already gone.
  void Release() {
    for (const std::vector<HostName>* list : {&paths_, &made_}) {
      for (const HostName& path : *list) {
        KeepWhenInterrupted(path);
      }
    }
    paths_.clear();
    made_.clear();
  }
  // Where the commands reach the copy that becomes the chunk, and the file their messages go to.
  const HostName& temp_archive() const { return temp_archive_; }
  const HostName& null_file() const { return null_file_; }

 private:
  std::vector<HostName> paths_;  // where the names lead now, then the chunk
  std::vector<HostName> made_;   // the names as formed, which files made later take
  HostName temp_archive_;
  HostName null_file_;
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

// The older files of a chunk's name (in any case), moved aside before the chunk's commands, so
// that the line that deletes them finds none: they go only once the chunk stands in their place,
// proven, and come back under their names on every other way out, a signal's too. A read-only
// one stays for the commands, as before.
class OlderFiles {
 public:
  OlderFiles() = default;
  ~OlderFiles() {
    for (const std::pair<HostName, HostName>& file : moved_) {
      bool back = false;
      WithInterruptsHeldBack([&] {
        KeepWhenInterrupted(file.first);
        back = PutBack(file.first, file.second);
      });
      // Only when another file took the name meanwhile does it stay where it is, under its
      // private name beside that file: never removed, never over the other, and said.
      if (!back) {
        WriteText("The older " + PrintableName(file.second.Leaf()) + " is kept as " +
                      PrintableName(file.first.Leaf()) + ": another file has taken its name.",
                  true);
      }
    }
  }
  OlderFiles(const OlderFiles&) = delete;
  OlderFiles& operator=(const OlderFiles&) = delete;

  // Error says which file could not be moved aside, and why.
  Result<Done> MoveAside(const PlatformPath& chunk) {
    for (const std::string& found : EntriesNamed(chunk.Directory(), chunk.leaf)) {
      const HostName path = chunk.Entry(found);
      Result<FileIdentity> there = IdentityOf(path, LinkRule::kNoFollow);
      if (!there || !there->regular || there->links != 1 || IsReadOnly(path, there->mode)) {
        continue;
      }
      if (LockedByAnotherRun(path)) {
        return Error{PrintableName(found) + " is an archive another run is splitting"};
      }
      Result<HostName> aside = Error{};
      WithInterruptsHeldBack([&] {
        aside = MoveToPrivateName(path);
        if (aside) {
          PutBackWhenInterrupted(*aside, path);
          moved_.emplace_back(*aside, path);
        }
      });
      if (!aside) {
        return Error{"the older " + PrintableName(found) + " cannot be moved aside (" +
                     aside.error() + ")"};
      }
    }
    return Done{};
  }
  // The chunk stands in their place, proven: they go.
  void Replaced() {
    for (const std::pair<HostName, HostName>& file : moved_) {
      WithInterruptsHeldBack([&] {
        RemoveName(file.first);
        KeepWhenInterrupted(file.first);
      });
    }
    moved_.clear();
  }

 private:
  std::vector<std::pair<HostName, HostName>> moved_;  // the private name, the own name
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

Result<Done> CheckWorkFiles(std::string_view ZipFileName, const HeldFolder& folder,
                            int32_t chunk_count) {
  const PlatformPath temp = PlatformName(kTempArchive);
  if (SamePlace(PlatformName(ZipFileName, &folder), temp)) {
    return Error{"its name is that of the work file " + std::string(kTempArchive) +
                 " in the current directory"};
  }
  std::vector<PlatformPath> names = WorkFileNames();
  for (int32_t n = 1; n <= chunk_count; ++n) {
    std::string chunk = ChunkNameFor(ZipFileName, n);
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
  for (size_t i = std::size(kWorkFiles); i < names.size(); ++i) {
    for (const std::string& found : found_each[i]) {
      if (LockedByAnotherRun(names[i].Entry(found))) {
        return Error{PrintableName(found) + " is an archive another run is splitting, and is " +
                     "left alone"};
      }
    }
  }
  return Done{};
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
      return Error{"it lacks " + PrintableName(source.directory.entries[index].name) +
                   ", which was planned for it"};
    }
  }
  for (size_t index : got) {
    if (!std::binary_search(want.begin(), want.end(), index)) {
      return Error{"it holds " + PrintableName(source.directory.entries[index].name) +
                   ", which was planned for another chunk"};
    }
  }
  return Done{};
}

Result<ProvenChunk> BuildChunk(const ChunkOrder& order, std::string_view ZipFileName,
                               const ArchiveSource& source, int64_t requested_size,
                               ChunkCommands& commands) {
  // Checked at every chunk, not only before the first: a link put under a work file's name
  // meanwhile is refused here, and by every open of a work file should it come later still.
  const std::vector<PlatformPath> work_files = WorkFileNames();
  QV_TRY_DONE(OwnFilesOnly(work_files, EntriesNamedEach(work_files)));
  OlderFiles older;
  const PlatformPath chunk_name = PlatformName(order.name, &source.folder);
  QV_TRY_DONE(older.MoveAside(chunk_name));
  const std::string chunk_word = CommandWord(order.name);
  commands.Run("if exist " + chunk_word + " del " + chunk_word, CallSite::Here());
  WriteText("Building Chunk: ");
  WriteHighlighted(order.name, true);

  ChunkCleanUp clean_up;
  const HostName& temp = clean_up.temp_archive();
  const HostName& null_file = clean_up.null_file();
  OpenForOutput(kListFile, kListChannel);
  for (size_t index : order.entries) {
    WriteLineTo(kListChannel, source.directory.entries[index].name);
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
  // The copy becomes the chunk in one step for a signal: never a chunk nobody removes.
  HostName chunk;
  WithInterruptsHeldBack([&] {
    RenameFile(PlatformName(kTempArchive), chunk_name);
    chunk = chunk_name.HostPath();
    clean_up.AddChunk(chunk);
  });
  DeleteFiles(kListFile);
  DeleteFiles(kNullFile);

  PauseForTest("chunk-proof");
  // The copy read back as it was written is proven through the handle it was written with,
  // when the chunk's name leads to that very file; any other file is read back whole.
  Result<FileIdentity> named = IdentityOf(chunk, LinkRule::kNoFollow);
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
