#include "driver/run.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "builder/archive_source.h"
#include "builder/build_run.h"
#include "builder/chunk_commands.h"
#include "builder/run_names.h"
#include "console/console.h"
#include "dos/drive.h"
#include "dos/locate_word.h"
#include "driver/archive_name.h"
#include "driver/read_number.h"
#include "driver/run_state.h"
#include "driver/space_warning.h"
#include "driver/usage.h"
#include "host/arguments.h"
#include "host/files.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/processes.h"
#include "planner/plan.h"
#include "zipdir/backward_scan.h"

namespace qv {
namespace {

// Word n of the tail, or false when there is none.
bool Word(const std::string& tail, int16_t n, std::string& word) {
  int16_t start = 0;
  int16_t length = 0;
  if (LocateWord(tail, n, start, length) != 0) {
    return false;
  }
  word = WordText(tail.substr(static_cast<size_t>(start - 1), static_cast<size_t>(length)));
  return true;
}

void Say(const std::string& message) { WriteText(message, true); }

// Names compare without regard to case, so the archive's name may reach one of several files
// whose names differ only in case: the run goes on only when the one it reaches is spelled as
// typed (the extension that was added in any case). Otherwise Error names them all.
Result<Done> CheckCaseTwins(const std::string& ZipFileName, std::string_view typed_tail,
                            const HeldFolder& folder) {
  Result<PlatformPath> path = ParsePlatformName(ZipFileName, &folder);
  if (!path) {
    return Done{};  // the name rules speak later
  }
  std::vector<std::string> twins;
  for (const std::string& name : EntriesNamed(path->Directory(), path->leaf)) {
    Result<FileIdentity> found = IdentityOf(path->Entry(name), LinkRule::kFollow);
    if (found && found->regular) {
      twins.push_back(name);  // only files, as the lookup finds them
    }
  }
  if (twins.size() < 2) {
    return Done{};
  }
  std::string typed;
  Word(std::string(typed_tail), 1, typed);
  typed = std::string(LastElement(typed));
  const std::string reached(path->HostPath().Leaf());
  bool appended = UpperCase(typed).size() < 4 ||
                  UpperCase(typed).compare(UpperCase(typed).size() - 4, 4, ".ZIP") != 0;
  if (appended ? reached.size() == typed.size() + 4 && reached.starts_with(typed)
               : reached == typed) {
    return Done{};
  }
  std::string names;
  for (size_t i = 0; i < twins.size(); ++i) {
    names += (i == 0 ? "" : i + 1 == twins.size() ? " and " : ", ") + twins[i];
  }
  return Error{names};
}

// The host folder the chunks are written to: the archive's own, or the one -o names, as the
// chunks' name (ChunkBase) says.
HostName ChunkFolder(const std::string& ChunkBase, const HeldFolder& folder) {
  Result<PlatformPath> chunk = PlaceName(ChunkNameFor(ChunkBase, 1), nullptr, &folder);
  return chunk ? chunk->Directory() : HostName(".");
}

// The folder part of a name as typed, for messages; empty for the current folder.
std::string TypedFolderOf(std::string_view typed) {
  const size_t last = typed.find_last_of("/\\");
  if (last == std::string_view::npos) {
    return "";
  }
  std::string folder(typed.substr(0, last));
  if (folder.empty() || folder.back() == ':') {
    folder.push_back(typed[last]);  // the root keeps its separator
  }
  return folder;
}

void PrintBanner(int64_t WorkingMax) {
  WriteHighlighted(kProgramName);
  WriteText(kProgramTitle, true);
  WriteText(kOwnershipNotice, true);
  WriteText("Maximum size wanted per ZIP:");
  WriteHighlightedNumber(WorkingMax + kSizeMargin, true);
}

// The scan's progress line, redrawn in place on its row for each header found.
void DrawProgress(int16_t ProgressRow, int32_t FoundCount) {
  MoveCursor(ProgressRow, 1);
  WriteText("Processing internal files:");
  WriteHighlightedNumber(FoundCount);
  WriteText("  ");
}

// Reads the command line into state: the archive's name (appended: ".ZIP" was added to it),
// the size, KEEP and where the chunks go. The outcome when the run ends here: the usage
// screen, or a command line not understood or naming a path the host refuses.
std::optional<Outcome> ReadCommandLine(const RunArguments& line, RunState& state, bool& appended) {
  const CommandOptions& options = line.options;
  const std::string_view typed_tail = line.typed_tail;
  if (!options.not_understood.empty()) {
    Say("Parameter passing error: Aborted.");
    return Outcome::kCommandLine;
  }
  if (options.help) {
    ShowUsage();
    ShowOptions();
    return Outcome::kDone;
  }
  state.CommandTail = line.tail;
  if (state.CommandTail == "?" || state.CommandTail.empty() || state.CommandTail == "HELP") {
    ShowUsage();
    return Outcome::kDone;
  }
  if (!Word(state.CommandTail, 1, state.ZipFileName)) {
    Say("Parameter passing error: Aborted.");
    return Outcome::kCommandLine;
  }
  appended = state.ZipFileName.size() < 4 ||
             state.ZipFileName.compare(state.ZipFileName.size() - 4, 4, ".ZIP") != 0;
  if (appended) {
    state.ZipFileName += ".ZIP";
  }
  std::string size_word;
  if (!Word(state.CommandTail, 2, size_word)) {
    Say("Parameter passing error: Aborted.");
    return Outcome::kCommandLine;
  }
  // An option in the size's place would read as a size of 0 and be refused as too small a
  // size, which names the wrong cause.
  if (IsKeepOption(size_word) || IsLeadingOption(size_word)) {
    std::string typed;
    Word(std::string(typed_tail), 2, typed);
    Say(typed + ": the size goes right after the archive's name. Aborting.");
    return Outcome::kCommandLine;
  }
  Word(state.CommandTail, 3, state.KeepWord);
  // "10 MB" would read as 10 bytes and MB as the third word, which deletes the archive.
  if (IsSizeUnit(state.KeepWord)) {
    std::string number;
    std::string unit;
    Word(std::string(typed_tail), 2, number);
    Word(std::string(typed_tail), 3, unit);
    Say(number + " " + unit + ": write the unit right after the number, as " + number + unit +
        ". Aborting.");
    return Outcome::kCommandLine;
  }
  // After the size, -k keeps as KEEP does; any other option there would be taken for a word
  // that is not KEEP, and a dry run asked for so would split and delete the archive.
  bool keep = options.keep;
  std::string later;
  for (int16_t n = 3; Word(state.CommandTail, n, later); ++n) {
    if (IsKeepOption(later)) {
      keep = true;
    } else if (IsLeadingOption(later)) {
      std::string typed;
      Word(std::string(typed_tail), n, typed);
      Say(typed + ": options go before the archive's name. Aborting.");
      return Outcome::kCommandLine;
    } else if (later.size() > 1 && later[0] == '-') {
      Say("Parameter passing error: Aborted.");
      return Outcome::kCommandLine;
    }
  }
  if (keep) {
    state.KeepWord = "KEEP";
  }
  state.WorkingMax = WorkingMaxFrom(size_word);
  // The chunks go beside the archive, or into the folder -o names, under the same names.
  state.ChunkBase = options.output_folder.empty()
                        ? state.ZipFileName
                        : ChunkBaseIn(options.output_folder, state.ZipFileName);

  // The lookup would only say "Invalid path" of a path the host refuses, chunk names included.
  for (const std::string& name : {state.ZipFileName, state.ChunkBase}) {
    if (TooLongForHost(name, 1)) {
      Say(name + ": the path is longer than the file system takes (File name too long). " +
          "Aborting.");
      return Outcome::kRefused;
    }
  }
  return std::nullopt;
}

// Finds the archive's folder as typed and holds it in folder for the run; the outcome when the
// run ends here.
std::optional<Outcome> HoldArchiveFolder(const RunState& state, std::string_view typed_tail,
                                         HeldFolder& folder) {
  // The archive's folder is found once, as typed, and held for the run: its lookup, its chunks
  // and the lines that make them all reach that folder, wherever it is moved meanwhile.
  std::string typed_name;
  Word(std::string(typed_tail), 1, typed_name);
  Result<HeldFolder> found_folder = HoldFolderOf(typed_name, state.ZipFileName);
  if (!found_folder && found_folder.kind() == ErrorKind::kAmbiguous) {
    Say(state.ZipFileName + " is ambiguous: the folders " + found_folder.error() +
        " differ only in case, and none is spelled as typed. Aborting.");
    return Outcome::kRefused;
  }
  if (!found_folder && found_folder.kind() != ErrorKind::kNoDirectory) {
    Say(state.ZipFileName + ": its folder cannot be opened (" + found_folder.error() +
        "). Aborting.");
    return Outcome::kRefused;
  }
  // A folder that is not there: the lookup says so.
  folder = found_folder ? std::move(*found_folder) : HeldFolder{};
  return std::nullopt;
}

// Looks the archive up in its folder, tells it from files whose names differ only in case, and
// weighs it (state.ArchiveSize); the outcome when the run ends here.
std::optional<Outcome> LookUpArchive(RunState& state, std::string_view typed_tail, bool appended,
                                     const HeldFolder& folder) {
  state.LookupResult = FindFirstMatch(state.Record, state.ZipFileName + '\0', 0, &folder);
  switch (state.LookupResult) {
    case kMatchFound:
      break;
    case kNoMoreFiles: {
      // guava.jar is looked up as GUAVA.JAR.ZIP: say why the file that is there is not split.
      std::string typed;
      std::string not_zip;
      if (appended && Word(std::string(typed_tail), 1, typed)) {
        not_zip = NotAZipName(state.ZipFileName, typed);
      }
      Say(not_zip.empty() ? "File not found. Aborting." : not_zip);
      return Outcome::kRefused;
    }
    case kBadLookupName:
      Say("Error in passed parameter. Aborting.");
      return Outcome::kRefused;
    case kFileNotFound:
    default:
      Say("Invalid path. Aborting.");
      return Outcome::kRefused;
  }
  if (Result<Done> one = CheckCaseTwins(state.ZipFileName, typed_tail, folder); !one) {
    Say(state.ZipFileName + " is ambiguous: " + one.error() +
        " differ only in case, and the name typed is not the one it reaches. Aborting.");
    return Outcome::kRefused;
  }
  // An interpreter COMSPEC names carries out the lines as they name the archive, in capitals,
  // and finds its folder for itself: it must find the one the run holds, or its lines would
  // reach another folder's files.
  if (ComspecIsSet() && !folder.text.empty()) {
    Result<PlatformPath> as_named = ParsePlatformName(state.ZipFileName);
    if (!as_named || !as_named->below.empty() || !as_named->folder.SameFolderAs(folder.folder)) {
      Say(state.ZipFileName +
          ": the folder typed is not the one the interpreter COMSPEC names reaches by the name "
          "in capitals (folders that differ only in case): run without COMSPEC, or rename one "
          "of them. Aborting.");
      return Outcome::kRefused;
    }
  }
  state.ArchiveSize = state.Record.FileSize();
  if (state.ArchiveSize == kLargestRecordedSize) {
    // The record's four bytes stop at 4 GiB: the file itself gives the whole size.
    if (Result<int64_t> size = ExistingFileSize(state.ZipFileName, &folder); size) {
      state.ArchiveSize = *size;
    }
  }
  return std::nullopt;
}

// Whether the run may write where it writes: the folder -o names, the space there for the way
// the chunks are made (the warning asked), an archive that needs splitting, a name its chunks
// can be made from, folders the chunks and the work files can be made in. The outcome when the
// run ends here.
std::optional<Outcome> CheckWhereItWrites(RunState& state, const CommandOptions& options,
                                          std::string_view typed_tail, const HeldFolder& folder) {
  if (!options.output_folder.empty()) {
    if (Result<Done> ready = CheckOutputFolder(options.output_folder, state.ChunkBase); !ready) {
      Say(ready.error());
      return Outcome::kRefused;
    }
  }

  // The space is weighed where this run writes, for the way it makes its chunks: the archive
  // stays until the end either way, so KEEP needs no more. A dry run writes nothing.
  const HostName chunk_folder = ChunkFolder(state.ChunkBase, folder);
  if (std::optional<SpaceShortfall> short_of =
          options.dry_run ? std::nullopt
                          : FindSpaceShortfall(GetFolderSpace(chunk_folder), GetFolderSpace("."),
                                               state.ArchiveSize, state.WorkingMax + kSizeMargin,
                                               ComspecIsSet() ? ChunkPath::kWholeCopies
                                                              : ChunkPath::kWrittenOnce)) {
    state.FreeSpace = short_of->free;
    if (!ShowSpaceWarning(short_of->needed, short_of->free)) {
      return Outcome::kDeclined;
    }
  }
  if (state.WorkingMax > state.ArchiveSize) {
    WriteText(state.ZipFileName);
    WriteText(" is only");
    WriteNumber(state.ArchiveSize);
    WriteText("bytes! It already falls under your", true);
    WriteText("requested MaxSize of");
    WriteText(NumberText(state.WorkingMax + kSizeMargin));
    WriteText(". Aborting.", true);
    return Outcome::kNothingToDo;
  }

  // A name its chunks cannot be made from is said before anything is read.
  if (Result<Done> nameable = CheckArchiveName(state.ZipFileName); !nameable) {
    Say(nameable.error());
    return Outcome::kRefused;
  }
  // A folder the chunks or the work files cannot be made in is said before the scan, in plain
  // words: the failure a chunk would meet there later names no cause a user can act on.
  Result<Done> writable = MayCreateIn(chunk_folder);
  std::string typed_name;
  Word(std::string(typed_tail), 1, typed_name);
  std::string unwritable =
      options.output_folder.empty() ? TypedFolderOf(typed_name) : options.output_folder;
  if (writable && !SameFile(chunk_folder, ".")) {
    writable = MayCreateIn(".");
    unwritable.clear();
  }
  if (!writable) {
    Say("cannot write in " + (unwritable.empty() ? "the current folder" : unwritable) + ": " +
        writable.error() + ". Aborting.");
    return Outcome::kRefused;
  }
  return std::nullopt;
}

// Opens the archive (the archive channel and archive, at host_path) and locks it and the
// current directory for the run; the outcome when the run ends here.
std::optional<Outcome> OpenAndLock(RunState& state, const HeldFolder& folder,
                                   Result<HostFile>& archive, HostName& host_path) {
  // The archive and the working directory are this run's alone while it lasts: a second run
  // beside it could delete entries the first has put in no chunk yet. The lock is taken on the
  // open file, and the name must still lead to that file once it is held: a run that locked
  // only after another had split the archive and deleted it must not go on with a name that
  // is no longer the archive's.
  Result<PlatformPath> path = ParsePlatformName(state.ZipFileName, &folder);
  host_path = path ? path->HostPath() : HostName();
  archive = path && !path->is_pattern ? HostFile::OpenForReading(host_path, LinkRule::kFollow)
                                      : Result<HostFile>(Error{"Bad file name"});
  if (archive) {
    Result<bool> locked = archive->TryLock();
    Result<FileIdentity> held = archive->Identity();
    Result<FileIdentity> named = IdentityOf(host_path, LinkRule::kFollow);
    if (!locked || !*locked || !held || !named || held->links == 0 || !held->SameFileAs(*named)) {
      Say("Another run is splitting " + state.ZipFileName + ". Aborting.");
      return Outcome::kRefused;
    }
  }
  const bool existed = !host_path.name.empty() && IdentityOf(host_path, LinkRule::kFollow).ok();
  // Its own failures for what would not open.
  OpenForBytes(state.ZipFileName, kArchiveChannel, &folder);
  if (!archive) {
    CloseFile(kArchiveChannel);
    if (existed) {
      Fail("Path/File access error", CallSite::Here());
    }
    // The name led to nothing any more: the open just made an empty file of it.
    RemoveName(host_path);
    Say("File not found. Aborting.");
    return Outcome::kRefused;
  }
  Result<HostFile> here = HostFile::OpenDirectory(".");
  Result<bool> here_locked = here ? here->TryLock() : Result<bool>(false);
  if (!here_locked || !*here_locked) {
    Say("Another run is working in this directory. Aborting.");
    return Outcome::kRefused;
  }
  state.DirectoryLock = std::move(*here);
  return std::nullopt;
}

// The banner and the faithful backward scan of the directory, with its progress line.
void ScanDirectory(RunState& state) {
  FindEndRecord(kArchiveChannel, state.ArchiveSize, state.Scan, state.EntryCount, state.EntryNames,
                state.EntrySizes);
  PrintBanner(state.WorkingMax);
  const int16_t ProgressRow = CursorRow();
  ReadCentralDirectory(kArchiveChannel, state.Scan, state.EntryCount, state.EntryNames,
                       state.EntrySizes,
                       [ProgressRow](int32_t found) { DrawProgress(ProgressRow, found); });
  WriteText("", true);  // the progress line ends, even with no entries to count
}

}  // namespace

Outcome Run(const RunArguments& line) {
  RunState state;
  GetCurrentDrive(state.DriveLetter);
  HideKeyLabels();
  bool appended = false;
  if (std::optional<Outcome> stop = ReadCommandLine(line, state, appended)) {
    return *stop;
  }
  const CommandOptions& options = line.options;
  // Each folder the run looks names up in is read once for the whole run: a crowded one would
  // otherwise be read again for every name of every chunk.
  const KeptFolderNames kept_names;
  HeldFolder folder;
  if (std::optional<Outcome> stop = HoldArchiveFolder(state, line.typed_tail, folder)) {
    return *stop;
  }
  // What a run of this archive that was stopped left moved aside goes back first: the archive
  // itself among them, so that the lookup finds it. A dry run leaves everything as it is.
  if (!options.dry_run) {
    RecoverStoppedRun(state.ZipFileName, state.ChunkBase, folder);
  }
  if (std::optional<Outcome> stop = LookUpArchive(state, line.typed_tail, appended, folder)) {
    return *stop;
  }
  if (std::optional<Outcome> stop = CheckWhereItWrites(state, options, line.typed_tail, folder)) {
    return *stop;
  }
  Result<HostFile> archive = Error{};
  HostName host_path;
  if (std::optional<Outcome> stop = OpenAndLock(state, folder, archive, host_path)) {
    return *stop;
  }
  ScanDirectory(state);
  // Everything that stands in the way of a sound split is found before the first chunk.
  Result<ArchiveSource> source = ReadArchiveSource(std::move(*archive), host_path);
  if (!source) {
    Say(state.ZipFileName + " cannot be split: " + source.error() + ". Aborting.");
    return Outcome::kRefused;
  }
  source->folder = folder;
  if (source->directory.entries.empty()) {
    Say(state.ZipFileName + " holds no entries: nothing to split. Aborting.");
    return Outcome::kRefused;
  }
  // The plan comes from the directory as readers read it, each entry with its index there.
  // That is what the backward scan found, entry 1 the last record, unless signature bytes
  // inside a name or comment fooled it.
  EntryLists lists = EntryListsOf(source->directory);
  state.EntryCount = lists.EntryCount;
  state.EntryNames = std::move(lists.EntryNames);
  state.EntrySizes = std::move(lists.EntrySizes);
  state.EntryIndices = std::move(lists.EntryIndices);
  InterpreterCommands commands(*source);
  ChunkTarget target;
  target.ChunkBase = state.ChunkBase;
  target.dry_run = options.dry_run;
  return MakeChunks(state.EntryNames, state.WorkingMax, state.EntryCount, state.EntrySizes,
                    state.EntryIndices, state.ZipFileName, state.KeepWord, *source, commands,
                    target);
}

}  // namespace qv
