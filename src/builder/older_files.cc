#include "builder/older_files.h"

#include <algorithm>
#include <string>
#include <vector>

#include "builder/run_names.h"
#include "console/console.h"
#include "host/files.h"
#include "host/interrupt_cleanup.h"
#include "zipdir/archive_proof.h"

namespace qv {
namespace {

// What a refusal of a file under a chunk's name asks of the user.
constexpr char kMoveItAway[] = " move it away or rename it, then run again.";

}  // namespace

std::string TakenDuringTheRun(const std::string& found, std::string_view chunk_leaf) {
  return (found == chunk_leaf ? std::string("another file")
                              : "another file, " + PrintableName(found) + ",") +
         " took its name during the run, and is left as it is";
}

OlderFiles::~OlderFiles() {
  for (Moved& file : moved_) {
    bool back = false;
    WithInterruptsHeldBack([&] {
      file.on_signal.Release();
      back = PutBack(file.aside, file.path);
    });
    // Only when another file took the name meanwhile does it stay where it is, under its
    // private name beside that file: never removed, never over the other, and said.
    if (!back) {
      SayKeptAside(file, "another file has taken its name");
    }
  }
}

Result<Done> OlderFiles::MoveAside(const PlatformPath& chunk,
                                   const std::vector<OlderFile>& proven) {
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
      // Unmarked where the file system keeps no marks (a FAT stick): every entry it holds is in
      // the archive, which stays until the whole split is proven, so even a kill that leaves it
      // under its private name, unknown to a later run, loses nothing.
      aside = MoveToPrivateName(path, MarkRule::kIfPossible);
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
      moved_.push_back({*aside, path, *moved, InterruptCleanUp::PuttingBack(*aside, path)});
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

void OlderFiles::Replaced() {
  for (Moved& file : moved_) {
    bool removed = false;
    WithInterruptsHeldBack([&] {
      Result<FileIdentity> there = IdentityOf(file.aside, LinkRule::kNoFollow);
      removed = there && there->UnchangedSince(file.identity) && RemoveName(file.aside);
      file.on_signal.Release();
    });
    if (!removed) {
      SayKeptAside(file, "it changed while it was aside");
    }
  }
  moved_.clear();
}

void OlderFiles::SayKeptAside(const Moved& file, const std::string& why) {
  WriteText("The older " + PrintableName(file.path.Leaf()) + " is kept as " +
                PrintableName(file.aside.Leaf()) + ": " + why + ".",
            true);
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

}  // namespace qv
