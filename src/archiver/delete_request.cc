/*
 * Turns the words of a delete command into a request and supplies what carrying it out needs:
 * list-file names, pattern matching and the archive's path on the host. Parsing touches no file; a
 * list file is read whole into memory before it is split into names. Failures come back as nullopt
 * or Error, except that path lookup falls back to the name it was given.
 */
#include "archiver/delete_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/names.h"
#include "host/unique_fd.h"

namespace qv {

std::optional<DeleteRequest> ParseDeleteArguments(std::span<const std::string> words) {
  DeleteRequest request;
  bool have_delete = false;
  bool have_archive = false;
  for (const std::string& word : words) {
    if (!word.empty() && word[0] == '-') {
      if (word == "-d" || word == "-D") {
        have_delete = true;
      } else if (word.size() > 3 && (word[1] == 'x' || word[1] == 'X') && word[2] == '@') {
        request.list_files.push_back(word.substr(3));
      } else {
        return std::nullopt;
      }
    } else if (!have_archive) {
      // The flag, not an empty archive string, marks the place as filled, since an empty word also
      // counts as the archive.
      request.archive = word;
      have_archive = true;
    } else {
      request.patterns.push_back(word);
    }
  }
  if (!have_delete || !have_archive || request.patterns.empty() || request.list_files.empty()) {
    return std::nullopt;
  }
  return request;
}

std::vector<std::string> SplitListLines(std::string_view bytes) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      names.emplace_back(bytes.substr(start));  // a last line without its end
      break;
    }
    // Without end > start, an empty line would look at the byte before it. "A\r\n\r\nB" gives "A",
    // "" and "B"; of several CRs only the last goes.
    size_t name_end = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
    names.emplace_back(bytes.substr(start, name_end - start));
    start = end + 1;
  }
  return names;
}

Result<std::vector<std::string>> ReadListFile(const std::string& path) {
  // The list is a work file of the run: never read through a link put under its name.
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    return Error{std::strerror(errno)};
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return Error{std::strerror(errno)};  // a directory fails here
    }
    if (n == 0) {
      break;
    }
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return SplitListLines(bytes);
}

bool MatchesAnyPattern(std::span<const std::string> patterns, std::string_view name) {
  for (const std::string& pattern : patterns) {
    if (MatchesPattern(pattern, name)) {
      return true;
    }
  }
  return false;
}

std::string ResolveGivenName(const std::string& given) {
  struct stat info;
  // Only a missing file leads to the DOS lookup; after another failure, such as denied access, the
  // name stays as given.
  if (stat(given.c_str(), &info) == 0 || errno != ENOENT) {
    return given;
  }
  // Placed as the main program places names, the name rules aside.
  Result<PlatformPath> path = PlaceName(given);
  if (!path) {
    return given;
  }
  std::optional<std::string> found = ResolveInDirectory(path->directory, path->leaf);
  if (!found) {
    return given;
  }
  return JoinPath(path->directory, *found);
}

}  // namespace qv
