/*
 * Turns an open archive into the ArchiveSource a run splits from, and its directory into the run's
 * numbered entry lists. ReadArchiveSource reads the identity and directory through the file,
 * indexes the entries, then refuses names that the list file or the index cannot tell apart.
 * EntryListsOf only rearranges a directory already read.
 */
#include "builder/archive_source.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {
namespace {

// Bytes the list file cannot carry in a name: a line end, or a NUL, which readers cut at.
bool TravelsAsOneLine(std::string_view name) {
  // The explicit length 3 keeps the NUL in the searched set; a plain literal would end before it.
  return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<ArchiveSource> ReadArchiveSource(HostFile file, const HostName& host_path) {
  ArchiveSource source;
  source.host_path = host_path;
  QV_TRY(identity, file.Identity());
  source.identity = *identity;
  QV_TRY(directory, ReadCheckedDirectory(file));
  source.directory = std::move(*directory);
  const std::vector<ZipEntry>& entries = source.directory.entries;
  source.index = EntryIndex(source.directory);
  // Said for the first entry in directory order that stands in the way.
  const size_t repeated = source.index.FirstRepeated(source.directory).value_or(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string_view name = source.directory.NameOf(entries[i]);
    if (!TravelsAsOneLine(name)) {
      return Error{"the entry name " + PrintableName(name) +
                   " holds a line end or a NUL, which the list file cannot carry"};
    }
    // Without a repeat, repeated equals entries.size(), which i never reaches.
    if (i == repeated) {
      return Error{"two entries are named " + PrintableName(name)};
    }
  }
  // Moved last, since the reads above still go through file.
  source.file = std::move(file);
  return source;
}

EntryLists EntryListsOf(const ArchiveDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  EntryLists lists;
  lists.EntryCount = static_cast<int32_t>(entries.size());
  lists.EntryNames.reserve(entries.size() + 1);
  lists.EntrySizes.reserve(entries.size() + 1);
  lists.EntryIndices.reserve(entries.size() + 1);
  // Counts down so that slots run backward: with three entries, slots 1, 2 and 3 hold indices 2, 1
  // and 0.
  for (size_t i = entries.size(); i-- > 0;) {
    lists.EntryNames.emplace_back(directory.NameOf(entries[i]));
    lists.EntrySizes.push_back(static_cast<int64_t>(entries[i].compressed_size));
    lists.EntryIndices.push_back(i);
  }
  return lists;
}

}  // namespace qv
