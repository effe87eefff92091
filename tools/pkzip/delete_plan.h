#pragma once

#include <csignal>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Exit codes of the archiver stand-in.
enum DeleteStatus : int {
  kDeleteDone = 0,
  kDeleteWarned = 1,           // done; a warning was printed
  kDeleteUsage = 2,            // bad command line; the usage line was printed
  kDeleteListUnreadable = 3,   // a list file cannot be read
  kDeleteArchiveMissing = 4,   // the archive is missing or cannot be read
  kDeleteArchiveUnusable = 5,  // no end record, unadjusted prefix, multi-disk, readers disagree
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

// SplitListLines over a file; nullopt, with the system's message in *error, when it cannot be
// read (missing, a directory, no permission).
std::optional<std::vector<std::string>> ReadListFile(const std::string& path, std::string* error);

// Whether any DOS pattern ("*.*" and "*" match every name) matches the stored name.
bool MatchesAnyPattern(std::span<const std::string> patterns, std::string_view name);

// A file named as given when that exists, else its last element resolved without regard to
// case in its directory, else the name as given.
std::string ResolveGivenName(const std::string& given);

// One central-directory record as stored.
struct CentralName {
  std::string raw;               // name bytes
  std::string comment;           // entry comment bytes
  bool unicode_name = false;     // a 0x7075 extra is present
  bool unicode_comment = false;  // a 0x6375 extra is present
};

// The central directory as the stand-in's own reader sees it.
struct CentralNames {
  std::vector<CentralName> entries;  // in directory order
  std::string comment;               // the archive comment
};

// Reads the names straight from the archive: the last end record whose comment reaches the
// file's end exactly, the ZIP64 end record when a locator precedes it, then every record.
// On failure sets *error and *status (kDeleteArchiveMissing or kDeleteArchiveUnusable).
std::optional<CentralNames> ReadCentralNames(const std::string& path, std::string* error,
                                             DeleteStatus* status);

// Name bytes for a message: bytes below 0x20 and 0x7F as "\xNN", others as they are.
std::string PrintableName(std::string_view name);

// Carries out the request: messages to out, one a line with CR LF. The archive is replaced
// whole or left exactly as it was. A non-zero *stop (set by a signal handler) cancels the
// write. Sets TZ to UTC0 for libzip's time conversions. Returns the exit code.
DeleteStatus RunDelete(const DeleteRequest& request, const volatile std::sig_atomic_t* stop,
                       std::ostream& out);

}  // namespace qv
