#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// Exit codes of the archiver stand-in.
enum DeleteStatus : int {
  kDeleteDone = 0,
  kDeleteWarned = 1,           // done; a warning was printed
  kDeleteUsage = 2,            // bad command line; the usage line was printed
  kDeleteListUnreadable = 3,   // a list file cannot be read
  kDeleteArchiveMissing = 4,   // the archive is missing or cannot be read
  kDeleteArchiveUnusable = 5,  // its directory does not read, or disagrees with its headers
  kDeleteNotUpdated = 6,       // no temporary file, write error, interrupted
};

// The usage line, without its line end.
inline constexpr std::string_view kDeleteUsageLine =
    "usage: pkzip -d ARCHIVE PATTERN... -x@LISTFILE...";

// What `pkzip -d ARCHIVE PATTERN... -x@LISTFILE` asks for.
struct DeleteRequest {
  std::string archive;
  std::vector<std::string> patterns;    // at least one
  std::vector<std::string> list_files;  // at least one
};

// Parses the words after the program name. "-d" (either case) and "-x@NAME" may stand
// anywhere; the other words are the archive, then the patterns. Words are taken literally.
// nullopt for any other "-" word, a missing part, or an empty list-file name.
std::optional<DeleteRequest> ParseDeleteArguments(std::span<const std::string> words);

// The names of a list file's bytes: one a line, one line end (CR LF or LF) stripped, the last
// line's end optional, nothing else trimmed; an empty line is the empty name.
std::vector<std::string> SplitListLines(std::string_view bytes);

// SplitListLines over a file; Error with the system's message when it cannot be read
// (missing, a directory, no permission, a symbolic link).
Result<std::vector<std::string>> ReadListFile(const std::string& path);

// Whether any DOS pattern ("*.*" and "*" match every name) matches the stored name.
bool MatchesAnyPattern(std::span<const std::string> patterns, std::string_view name);

// A file named as given when that exists, else where the name leads as a DOS name (PlaceName),
// each element resolved without regard to case, else the name as given.
std::string ResolveGivenName(const std::string& given);

}  // namespace qv
