#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qv::test {

// One entry as an independent reader (Python's zipfile) sees it: its raw name and a digest of
// everything stored for it but its offset, in the central record or in its ZIP64 extra field
// (the central record's fields, extra field and comment; the local header, data and data
// descriptor), after its data were read back and their CRC checked.
struct StoredEntry {
  std::string name;  // hex of the raw name bytes
  std::string digest;
  bool operator<(const StoredEntry& other) const {
    return name != other.name ? name < other.name : digest < other.digest;
  }
  bool operator==(const StoredEntry& other) const = default;
};

// The entries of an archive in directory order, or nullopt with the reader's complaint in why.
std::optional<std::vector<StoredEntry>> StoredEntries(const std::string& path, std::string& why);

}  // namespace qv::test
