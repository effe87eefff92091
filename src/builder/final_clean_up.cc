#include "builder/final_clean_up.h"

#include <string>
#include <vector>

#include "builder/chunk_proof.h"
#include "builder/run_names.h"
#include "console/console.h"
#include "host/files.h"
#include "host/host_file.h"
#include "host/interrupt_cleanup.h"
#include "host/names.h"
#include "host/test_pause.h"
#include "zipdir/archive_directory.h"

namespace qv {
namespace {

void Say(const std::string& text) { WriteText(text, true); }

// Whether the archive the run holds open is as it began: the same file, the same size and
// time, the same directory bytes.
bool ArchiveUnchanged(const ArchiveSource& source) {
  Result<FileIdentity> opened = source.file.Identity();
  std::string directory;
  const int64_t directory_at = source.directory.directory_at;
  return opened && opened->SameContentsAs(source.identity) &&
         source.file.ReadAt(directory_at, static_cast<size_t>(source.identity.size - directory_at),
                            directory) &&
         directory == source.directory.bytes;
}

void SayChanged(std::string_view ZipFileName) {
  Say("Check failed for " + std::string(ZipFileName) + ": it changed while it was split.");
  SayKept(ZipFileName, "its chunks may not hold all of it");
}

// What the final proof finds under a chunk's name.
struct ChunkThere {
  HostName path;                // the chunk's host name
  Result<Done> sound = Done{};  // Error says why the chunk fails
  bool exists = false;          // something stands under its name
  bool taken = false;           // by another file than the one the run made
  bool own = false;  // the file the run made and proved, unchanged since: the run's to remove
};

// Looks at a chunk before the archive goes. The file its proof read, held open since and
// unchanged, is not read again; one changed since, or not held, is read back whole again. A
// file that is not the one the run made (one that took the chunk's name) fails the proof and
// is only the user's. A chunk whose identity was never told is read back, never removed.
ChunkThere LookAtChunk(const BuiltChunk& chunk, int64_t requested_size,
                       const ArchiveSource& source) {
  ChunkThere there;
  there.path = PlatformName(chunk.name, &source.folder).HostPath();
  Result<FileIdentity> named = IdentityOf(there.path, LinkRule::kNoFollow);
  there.exists = static_cast<bool>(named);
  if (!named) {
    there.sound = Error{"it cannot be read back (" + named.error() + ")"};
    return there;
  }
  const bool held = chunk.proven.file.is_open();
  const FileIdentity& made = chunk.proven.identity;
  if (!held && made.inode == 0) {
    there.sound = ProveChunkFile(there.path, chunk.entries, source, requested_size);
    return there;
  }
  if (!named->regular || !named->SameFileAs(made)) {
    there.taken = true;
    there.sound = Error{"another file took its name after it was made, and is left as it is"};
    return there;
  }
  there.own = named->links == 1 && named->UnchangedSince(made);
  if (held) {
    there.sound = there.own ? Result<Done>(Done{})
                            : ProveOpenChunk(chunk.proven.file, chunk.entries, source,
                                             requested_size, nullptr);
  } else {
    there.sound = ProveChunkFile(there.path, chunk.entries, source, requested_size);
  }
  return there;
}

// Proves, before the archive goes, that nothing of it can be lost: it is the file the run
// began with, unchanged, and each of its entries is in exactly one chunk, byte for byte, on
// the disk. Says what failed. Only a chunk that is still the run's own file, as proven, is
// removed when it fails; any other file under a chunk's name is left as it is. The archive is
// proven once more as it is removed (RemoveProvenFile): this first look only spares the
// chunks' proof.
bool ProveSplit(std::string_view ZipFileName, const std::vector<BuiltChunk>& chunks,
                int64_t requested_size, const ArchiveSource& source) {
  Result<FileIdentity> named = IdentityOf(source.host_path, LinkRule::kFollow);
  if (!named || !named->SameContentsAs(source.identity) || !ArchiveUnchanged(source)) {
    SayChanged(ZipFileName);
    return false;
  }
  std::vector<bool> covered(source.directory.entries.size(), false);
  std::vector<HostName> proven;
  for (const BuiltChunk& chunk : chunks) {
    ChunkThere there = LookAtChunk(chunk, requested_size, source);
    for (size_t index : chunk.entries) {
      if (there.sound && covered[index]) {
        there.sound = Error{
            "it holds " + PrintableName(source.directory.NameOf(source.directory.entries[index])) +
            ", which another chunk holds too"};
      }
      covered[index] = true;
    }
    if (!there.sound) {
      Say("Check failed for chunk " + chunk.name + ": " + there.sound.error() + ".");
      std::string what =
          there.exists && !there.taken ? chunk.name + " is left as it is and " : std::string();
      // A chunk no longer held is opened to be removed: it goes only while that is the file.
      Result<HostFile> opened = chunk.proven.file.is_open() || !there.own
                                    ? Result<HostFile>(Error{"held"})
                                    : HostFile::OpenForReading(there.path, LinkRule::kNoFollow);
      const HostFile& file = opened ? *opened : chunk.proven.file;
      if (there.own && file.is_open()) {
        // Moved aside first, so that only the file held and proven goes.
        Result<ProvenRemoval> removal = RemoveProvenFile(there.path, file, [&] {
          Result<FileIdentity> now = file.Identity();
          return now && now->SameContentsAs(chunk.proven.identity);
        });
        if (removal && removal->removed) {
          what = chunk.name + " is removed and ";
        } else if (removal && !removal->left_at.name.empty()) {
          what = chunk.name + " is kept as " + PrintableName(removal->left_at.Leaf()) + " and ";
        }
      }
      SayKept(ZipFileName, what + "the split is incomplete");
      return false;
    }
    proven.push_back(there.path);
  }
  for (size_t i = 0; i < covered.size(); ++i) {
    if (!covered[i]) {
      Say("Check failed: " + PrintableName(source.directory.NameOf(source.directory.entries[i])) +
          " is in no chunk.");
      SayKept(ZipFileName, "the split is incomplete");
      return false;
    }
  }
  // On the disk before the only other copy goes: every chunk, then the directory that names
  // them (all lie beside the archive).
  for (size_t i = 0; i < proven.size(); ++i) {
    const HostName& path = proven[i];
    Result<HostFile> file = HostFile::OpenForReading(path, LinkRule::kNoFollow);
    Result<Done> synced = file ? file->Sync() : file.why();
    std::string what = "it";
    if (synced && i + 1 == proven.size()) {
      Result<HostFile> parent = HostFile::OpenDirectory(path.Parent());
      synced = parent ? parent->Sync() : parent.why();
      what = "the folder that names it";
    }
    if (!synced) {
      Say("Check failed for chunk " + std::string(path.Leaf()) + ": " + what +
          " cannot be written to the disk (" + synced.error() + ").");
      SayKept(ZipFileName, "the split is incomplete");
      return false;
    }
  }
  return true;
}

}  // namespace

void SayKept(std::string_view ZipFileName, const std::string& why) {
  Say(std::string(ZipFileName) + " is kept: " + why + ".");
}

Outcome FinalCleanUp(std::string_view ZipFileName, std::string_view KeepWord,
                     const std::vector<BuiltChunk>& chunks, bool entries_left_out,
                     int64_t requested_size, const ArchiveSource& source) {
  CloseFile(kArchiveChannel);
  if (entries_left_out) {
    // Some entries are in no chunk: whatever KEEP says, the chunks are not the whole archive.
    if (KeepWord != "KEEP") {
      SayKept(ZipFileName, "it holds the only copy of the files left out");
    }
    return Outcome::kStopped;
  }
  if (KeepWord == "KEEP") {
    return Outcome::kDone;
  }
  if (!ProveSplit(ZipFileName, chunks, requested_size, source)) {
    return Outcome::kStopped;
  }
  PauseForTest("archive-goes");
  // The last check and the removal are one step: the name is moved aside first, so what is
  // removed is the file the run holds, proven, and never a file that took its name since.
  // The split is whole and proven by now: an archive that cannot go is said plainly, never as
  // a failure report that reads as if the split had failed.
  Result<FileIdentity> opened = source.file.Identity();
  Result<ProvenRemoval> removal =
      Error{"Permission denied"};  // a read-only file stays, as DOS has it
  if (!opened) {
    removal = opened.why();
  } else if (!IsReadOnly(source.host_path, opened->mode)) {
    removal = RemoveProvenFile(source.host_path, source.file, [&] {
      // Decided with the signals held back: from here a stop no longer says it is kept.
      const bool unchanged = ArchiveUnchanged(source);
      if (unchanged) {
        SayWhenStopped({});
      }
      return unchanged;
    });
  }
  if (!removal) {
    Say("the chunks are complete; " + std::string(ZipFileName) +
        " is kept: it cannot be deleted (" + removal.error() + ").");
    return Outcome::kStopped;
  }
  if (removal->removed && !removal->link_target.empty()) {
    // The name given was a link: the link was the archive's name, and the file it leads to,
    // which other names may reach, stays the user's.
    Say(std::string(ZipFileName) + " is a symbolic link: the link is removed, and the file it " +
        "leads to (" + PrintableName(removal->link_target) + ") is kept.");
  }
  if (removal->removed) {
    return Outcome::kDone;
  }
  if (!removal->left_at.name.empty()) {
    // Named as the archive is, beside it: never by the host's own path to its folder.
    Say("Check failed for " + std::string(ZipFileName) + ": it changed while it was split.");
    Say(std::string(ZipFileName) + " is kept as " +
        PrintableName(source.folder.text + std::string(removal->left_at.Leaf())) +
        ": another file has taken its name.");
    return Outcome::kStopped;
  }
  SayChanged(ZipFileName);
  return Outcome::kStopped;
}

}  // namespace qv
