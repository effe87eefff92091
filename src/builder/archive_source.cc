#include "builder/archive_source.h"

#include <utility>

namespace qv {
namespace {

// Bytes the list file cannot carry in a name: a line end, or a NUL, which readers cut at.
bool TravelsAsOneLine(std::string_view name) {
  return name.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<ArchiveSource> ReadArchiveSource(HostFile file, const std::string& host_path) {
  ArchiveSource source;
  source.host_path = host_path;
  QV_TRY(identity, file.Identity());
  source.identity = *identity;
  QV_TRY(directory, ReadArchiveDirectory(file, &source.directory_bytes));
  QV_TRY_DONE(CheckLocalHeaders(file, *directory));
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

}  // namespace qv
