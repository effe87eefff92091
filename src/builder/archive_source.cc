#include "builder/archive_source.h"

#include <utility>

namespace qv {
namespace {

// Bytes the list file cannot carry in a name: a line end, or a NUL, which readers cut at.
bool TravelsAsOneLine(std::string_view name) {
  return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<ArchiveSource> ReadArchiveSource(HostFile file, const HostName& host_path) {
  ArchiveSource source;
  source.host_path = host_path;
  QV_TRY(identity, file.Identity());
  source.identity = *identity;
  QV_TRY(directory, ReadCheckedDirectory(file, &source.directory_bytes));
  source.directory = std::move(*directory);
  source.index.reserve(source.directory.entries.size());
  for (size_t i = 0; i < source.directory.entries.size(); ++i) {
    const ZipEntry& entry = source.directory.entries[i];
    const std::string who = PrintableName(entry.name);
    if (!TravelsAsOneLine(entry.name)) {
      return Error{"the entry name " + who +
                   " holds a line end or a NUL, which the list file cannot carry"};
    }
    if (!source.index.emplace(entry.name, i).second) {
      return Error{"two entries are named " + who};
    }
  }
  source.file = std::move(file);
  return source;
}

EntryLists EntryListsOf(const ArchiveDirectory& directory) {
  const std::vector<ZipEntry>& entries = directory.entries;
  EntryLists lists;
  lists.EntryCount = static_cast<int32_t>(entries.size());
  for (size_t i = entries.size(); i-- > 0;) {
    lists.EntryNames.push_back(entries[i].name);
    lists.EntrySizes.push_back(static_cast<int64_t>(entries[i].compressed_size));
    lists.EntryIndices.push_back(i);
  }
  return lists;
}

}  // namespace qv
