#include "archiver/delete_entries.h"

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/text.h"
#include "host/host_file.h"
#include "host/names.h"
#include "host/own_marks.h"
#include "host/test_pause.h"
#include "host/work_files.h"
#include "zipdir/archive_directory.h"
#include "zipdir/trimmed_archive.h"

namespace qv {
namespace {

void Line(std::ostream& out, std::string_view text) { out << text << "\r\n"; }

// Compacts the work copy where it is, which writes each kept byte once and leaves no second
// file to make and rename. Only the work copy: the main program throws it away whenever the
// result is not a sound chunk, where any other archive must stay whole on a failure. Not where
// its blocks are shared with the archive it was cloned from: writing them in place would copy
// them first. nullopt when that is not the way.
std::optional<Result<Done>> CompactInPlace(const std::string& path, const std::string& work_copy,
                                           const ArchiveDirectory& directory,
                                           const std::vector<size_t>& kept,
                                           const volatile std::sig_atomic_t* stop) {
  if (work_copy.empty() || !SameFile(path, work_copy)) {
    return std::nullopt;
  }
  Result<HostFile> file = HostFile::OpenForUpdate(path);
  if (!file) {
    return std::nullopt;
  }
  // The file opened is the one compared, should the name have been taken meanwhile.
  Result<FileIdentity> opened = file->Identity();
  Result<FileIdentity> named = IdentityOf(work_copy, LinkRule::kFollow);
  if (!opened || !named || !opened->SameFileAs(*named)) {
    return std::nullopt;
  }
  Result<bool> shared = file->SharesExtents();
  if (!shared || *shared) {
    return std::nullopt;
  }
  for (size_t i = 1; i < kept.size(); ++i) {
    if (directory.entries[kept[i]].start < directory.entries[kept[i - 1]].start) {
      return std::nullopt;
    }
  }
  return TrimInPlace(*file, directory, kept, stop);
}

// Writes the kept entries beside the archive and puts them in its place; Error says why that
// could not be done, the archive then unchanged.
Result<Done> Replace(const std::string& path, const HostFile& archive,
                     const ArchiveDirectory& directory, const std::vector<size_t>& kept,
                     uint32_t mode, const volatile std::sig_atomic_t* stop) {
  // Marked as this process's, so that the next run removes it should this one be killed
  // before its rename.
  std::string temp = path + kMoveMark + "XXXXXX";
  Result<HostFile> out = HostFile::CreateTemporary(temp, mode, LeafOf(path));
  if (!out) {
    return Error{"cannot create temporary file: " + out.error()};
  }
  Result<Done> written = WriteTrimmedArchive(archive, directory, kept, *out, stop);
  if (written) {
    // In the archive's place it carries what the archive carried: the main program's mark on
    // its work copy, or none on a user's archive.
    (void)CopyOwnMark(archive, *out);
    written = out->Close();
  }
  if (written && stop != nullptr && *stop != 0) {
    written = Error{"Operation cancelled"};
  }
  if (written && std::rename(temp.c_str(), path.c_str()) != 0) {
    written = Error{"cannot rename the temporary file"};
  }
  if (!written) {
    RemoveName(temp);
  }
  return written;
}

}  // namespace

namespace {

using KeepList = std::set<std::string, std::less<>>;

// The names the list files give; Error says which one cannot be read.
Result<KeepList> ReadKeepList(const DeleteRequest& request) {
  KeepList keep;
  for (const std::string& list_file : request.list_files) {
    Result<std::vector<std::string>> lines = ReadListFile(ResolveGivenName(list_file));
    if (!lines) {
      // Keeping nothing would empty the chunk.
      return Error{"error: cannot read list file " + PrintableName(list_file) + ": " +
                   lines.error()};
    }
    keep.insert(lines->begin(), lines->end());
  }
  return keep;
}

// Which entries stay, after the warnings and (unless told not to) a line for each entry
// deleted.
struct Deletion {
  std::vector<size_t> kept;  // directory indices, ascending
  int32_t deleted = 0;
  bool warned = false;
};

// Whether a deletion writes a line for each entry deleted.
enum class DeletedLines { kEach, kNone };

Deletion PlanDeletion(const ArchiveDirectory& directory, const NameCounts& present,
                      const DeleteRequest& request, const KeepList& keep, DeletedLines lines,
                      std::ostream& out) {
  Deletion deletion;
  for (const std::string& name : keep) {
    auto found = present.find(name);
    if (found == present.end()) {
      // The main program's scan can take a false header in a name.
      Line(out, "warning: " + PrintableName(name) + " is listed but not in the archive");
      deletion.warned = true;
    } else if (found->second > 1) {
      // Which one was meant is unknowable.
      Line(out, "warning: " + std::to_string(found->second) + " entries are named " +
                    PrintableName(name) + "; all are kept");
      deletion.warned = true;
    }
  }
  std::string deleting;
  deletion.kept.reserve(keep.size());
  for (size_t i = 0; i < directory.entries.size(); ++i) {
    const std::string_view name = directory.NameOf(directory.entries[i]);
    if (MatchesAnyPattern(request.patterns, name) && !keep.contains(name)) {
      if (lines == DeletedLines::kEach) {
        deleting.append("deleting: ").append(PrintableName(name)).append("\r\n");
      }
      ++deletion.deleted;
    } else {
      deletion.kept.push_back(i);
    }
  }
  out << deleting;
  return deletion;
}

// The line that ends a run that wrote the archive anew, and its exit code.
DeleteStatus Finish(const Deletion& deletion, const std::string& shown, std::ostream& out) {
  if (deletion.kept.empty()) {
    Line(out, "all " + std::to_string(deletion.deleted) + " entries deleted; " + shown +
                  " is now an empty archive");
  } else {
    Line(out, std::to_string(deletion.deleted) + " entries deleted, " +
                  std::to_string(deletion.kept.size()) + " kept");
  }
  return deletion.warned ? kDeleteWarned : kDeleteDone;
}

}  // namespace

DeleteStatus RunDelete(const DeleteRequest& request, const std::string& work_copy,
                       const volatile std::sig_atomic_t* stop, std::ostream& out) {
  const std::string shown = PrintableName(request.archive);
  Result<KeepList> keep = ReadKeepList(request);
  if (!keep) {
    Line(out, keep.error());
    return kDeleteListUnreadable;
  }
  const std::string path = ResolveGivenName(request.archive);
  Result<HostFile> archive = HostFile::OpenForReading(path, LinkRule::kFollow);
  Result<FileIdentity> identity = archive ? archive->Identity() : archive.why();
  if (!identity) {
    Line(out, "error: cannot read " + shown + ": " + identity.error());
    return kDeleteArchiveMissing;
  }
  Result<ArchiveDirectory> directory = ReadCheckedDirectory(*archive);
  if (!directory) {
    Line(out, "error: " + shown + " is not usable: " + directory.error());
    return kDeleteArchiveUnusable;
  }
  Deletion deletion =
      PlanDeletion(*directory, CountNames(*directory), request, *keep, DeletedLines::kEach, out);
  if (deletion.deleted == 0) {
    Line(out, "0 entries deleted, " + std::to_string(deletion.kept.size()) + " kept");
    return deletion.warned ? kDeleteWarned : kDeleteDone;  // nothing to write
  }
  if (std::optional<Result<Done>> compacted =
          CompactInPlace(path, work_copy, *directory, deletion.kept, stop)) {
    if (!*compacted) {
      Line(out, "error: " + shown + " not updated: " + compacted->error());
      return kDeleteNotUpdated;
    }
  } else if (Result<Done> replaced =
                 Replace(path, *archive, *directory, deletion.kept, identity->mode & 0777, stop);
             !replaced) {
    Line(out, "error: " + shown + " not updated: " + replaced.error());
    return kDeleteNotUpdated;
  }
  return Finish(deletion, shown, out);
}

NameCounts CountNames(const ArchiveDirectory& directory) {
  NameCounts counts;
  counts.reserve(directory.entries.size());
  for (const ZipEntry& entry : directory.entries) {
    ++counts[directory.NameOf(entry)];
  }
  return counts;
}

CopyDeletion RunDeleteOnCopy(const DeleteRequest& request, const HostFile& source,
                             const ArchiveDirectory& directory, const NameCounts& names,
                             HostFile& copy, const volatile std::sig_atomic_t* stop,
                             std::ostream& out) {
  const std::string shown = PrintableName(request.archive);
  Result<KeepList> keep = ReadKeepList(request);
  if (!keep) {
    Line(out, keep.error());
    return {kDeleteListUnreadable, false};
  }
  Deletion deletion = PlanDeletion(directory, names, request, *keep, DeletedLines::kNone, out);
  if (deletion.deleted == 0) {
    Line(out, "0 entries deleted, " + std::to_string(deletion.kept.size()) + " kept");
    return {deletion.warned ? kDeleteWarned : kDeleteDone, false};
  }
  PauseForTest("archiver");
  if (Result<Done> written = WriteTrimmedArchive(source, directory, deletion.kept, copy, stop);
      !written) {
    Line(out, "error: " + shown + " not updated: " + written.error());
    return {kDeleteNotUpdated, false};
  }
  return {Finish(deletion, shown, out), true};
}

CopyDeletion RunPlannedDeleteOnCopy(const DeleteRequest& request, std::span<const size_t> kept,
                                    const HostFile& source, const ArchiveDirectory& directory,
                                    HostFile& copy, const volatile std::sig_atomic_t* stop,
                                    std::ostream& out, ReadBackProof& read_back,
                                    size_t buffer_size) {
  Deletion deletion;
  deletion.kept.assign(kept.begin(), kept.end());
  deletion.deleted = static_cast<int32_t>(directory.entries.size() - kept.size());
  if (deletion.deleted == 0) {
    Line(out, "0 entries deleted, " + std::to_string(deletion.kept.size()) + " kept");
    return {kDeleteDone, false};
  }
  PauseForTest("archiver");
  if (Result<Done> written = WriteTrimmedArchive(source, directory, deletion.kept, copy, stop,
                                                 &read_back, buffer_size);
      !written) {
    Line(out, "error: " + PrintableName(request.archive) + " not updated: " + written.error());
    return {kDeleteNotUpdated, false};
  }
  return {Finish(deletion, PrintableName(request.archive), out), true};
}

}  // namespace qv
