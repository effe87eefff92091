/*
 * Deletes the entries of a ZIP archive that match given patterns, except those named in list
 * files. ReadCentralNames parses the directory itself to get the stored name bytes; RunDelete
 * opens the same path with libzip, checks that both readings agree index by index, marks the
 * deletions and lets zip_close write the result. When no entry would remain, WriteEmptyArchive
 * replaces the file instead. The order matters: lists are read and names compared before the first
 * deletion, and libzip's names are copied before zip_close frees them.
 */
#include "delete_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "file_source.h"
#include "platform/names.h"
#include "platform/unique_fd.h"

namespace qv {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
// The sizes are those of the fixed parts. An end record and a central record are followed by
// variable fields whose lengths they state.
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr size_t kMaxComment = 0xFFFF;
constexpr uint16_t kUnicodeNameExtra = 0x7075;
constexpr uint16_t kUnicodeCommentExtra = 0x6375;

// The caller must make sure that at + 2 bytes exist, as the view does not check. Going through
// uint8_t keeps a byte of 0x80 or more from being sign-extended over the higher bits.
uint32_t Get16(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t Get32(std::string_view b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

uint64_t Get64(std::string_view b, size_t at) {
  return uint64_t{Get32(b, at)} | uint64_t{Get32(b, at + 4)} << 32;
}

void Put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Reads exactly `size` bytes at `offset`; false with errno set, or 0 at a premature end.
bool ReadAt(int fd, int64_t offset, size_t size, std::string& out) {
  // Sized up front, so after a failure out holds whatever arrived, padded with zeros; use it only
  // when the result is true. A size of 0 succeeds without reading.
  out.assign(size, '\0');
  size_t done = 0;
  while (done < size) {
    // pread may return fewer bytes than asked for, so the loop continues behind those already
    // read. It leaves the descriptor's own position alone.
    ssize_t n = pread(fd, out.data() + done, size - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        // At the end of the file pread sets no error; clearing errno lets SystemMessage tell this
        // case from a real failure.
        errno = 0;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string SystemMessage(int error) {
  return error == 0 ? "unexpected end of file" : std::strerror(error);
}

// Fills both results and returns the empty optional, so that a caller can refuse in a single
// return statement.
std::optional<CentralNames> Refuse(std::string* error, DeleteStatus* status, DeleteStatus code,
                                   std::string message) {
  *error = std::move(message);
  *status = code;
  return std::nullopt;
}

// Whether an extra-field block holds a field with this id; a damaged block ends the walk.
bool HasExtra(std::string_view extra, uint16_t id) {
  size_t at = 0;
  // The 4 bytes are an id and a length. A field of length 16 at 0 puts the next one at 20; a
  // length that runs past the block ends the loop.
  while (at + 4 <= extra.size()) {
    size_t length = Get16(extra, at + 2);
    if (Get16(extra, at) == id) {
      return true;
    }
    at += 4 + length;
  }
  return false;
}

// Gives a raw name the form in which libzip returns it, so the two can be compared.
std::string NulToBlank(std::string name) {
  for (char& c : name) {
    if (c == '\0') {
      c = ' ';
    }
  }
  return name;
}

std::string ZipMessage(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text may belong to the error object, so it is copied before zip_error_fini.
  std::string message = zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

// Called by libzip during zip_close; a non-zero result cancels the write. The flag is read through
// volatile, as a signal handler may change it at any moment.
int StopRequested(zip_t* /*archive*/, void* state) {
  return *static_cast<const volatile std::sig_atomic_t*>(state) != 0 ? 1 : 0;
}

struct ArchiveCloser {
  // Discarding drops pending deletions without writing, so an early return from RunDelete leaves
  // the archive as it was. After a successful zip_close the handle must be released, or the
  // archive would be freed twice.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ArchiveHandle = std::unique_ptr<zip_t, ArchiveCloser>;

// The archive with every entry deleted: an end record and the comment, made beside the
// archive and renamed over it, since zip_close would remove the file instead.
std::optional<std::string> WriteEmptyArchive(const std::string& path, const std::string& comment,
                                             mode_t mode, const volatile std::sig_atomic_t* stop) {
  std::string bytes;
  Put32(bytes, kEndSignature);
  // Four zero words cover six fields, as the disk numbers and the entry counts are pairs of 16
  // bits. With the signature and the comment length this makes 4 + 16 + 2 = 22 bytes, or kEndSize.
  Put32(bytes, 0);  // disk numbers
  Put32(bytes, 0);  // entry counts
  Put32(bytes, 0);  // directory size
  Put32(bytes, 0);  // directory offset
  Put16(bytes, static_cast<uint32_t>(comment.size()));
  bytes += comment;

  // In the archive's own directory, so that the rename stays within one file system and replaces
  // the file in one step.
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    return std::string("cannot create temporary file: ") + std::strerror(errno);
  }
  // The message is built, errno included, before this runs, so unlink cannot change the error
  // reported.
  auto fail = [&temp](const std::string& message) {
    unlink(temp.c_str());
    return message;
  };
  // mkostemp creates the file for its owner alone; this carries over the archive's permissions.
  if (fchmod(fd.get(), mode) != 0) {
    return fail(std::string("cannot set the mode: ") + std::strerror(errno));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return fail(std::string("write error: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  // Closed explicitly and checked, since a delayed write error may show up only here, and before
  // the rename it can still be reported with the old archive intact.
  if (!fd.Close()) {
    return fail(std::string("write error: ") + std::strerror(errno));
  }
  // The last point at which a stop takes effect; after the rename the old archive is gone.
  if (stop != nullptr && *stop != 0) {
    return fail("Operation cancelled");
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    return fail(std::string("cannot rename the temporary file: ") + std::strerror(errno));
  }
  return std::nullopt;
}

void Line(std::ostream& out, std::string_view text) { out << text << "\r\n"; }

}  // namespace

std::optional<DeleteRequest> ParseDeleteArguments(std::span<const std::string> words) {
  DeleteRequest request;
  bool have_delete = false;
  bool have_archive = false;
  for (const std::string& word : words) {
    if (!word.empty() && word[0] == '-') {
      if (word == "-d" || word == "-D") {
        // Longer than 3 characters, so that "-x@" without a file name is refused.
        have_delete = true;
      } else if (word.size() > 3 && (word[1] == 'x' || word[1] == 'X') && word[2] == '@') {
        request.list_files.push_back(word.substr(3));
      } else {
        return std::nullopt;
      }
    } else if (!have_archive) {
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

// Takes LF or CR LF line ends: "A\r\nB" gives A and B. An empty line gives an empty name, while a
// line end at the very end of the bytes adds nothing.
std::vector<std::string> SplitListLines(std::string_view bytes) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) {
      names.emplace_back(bytes.substr(start));  // a last line without its end
      break;
    }
    // The test end > start keeps an empty line from looking at the byte before it, which on the
    // first line would lie outside the view.
    size_t name_end = end > start && bytes[end - 1] == '\r' ? end - 1 : end;
    names.emplace_back(bytes.substr(start, name_end - start));
    start = end + 1;
  }
  return names;
}

// An empty file gives an empty list, which is a success; only a failed open or read gives no
// value. RunDelete relies on the difference.
std::optional<std::vector<std::string>> ReadListFile(const std::string& path, std::string* error) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    *error = std::strerror(errno);
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      *error = std::strerror(errno);  // a directory fails here
      return std::nullopt;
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

// Falls back to a search only when the name does not exist as given. Other stat errors return it
// unchanged, so that the later open reports the real cause.
std::string ResolveGivenName(const std::string& given) {
  struct stat info;
  if (stat(given.c_str(), &info) == 0 || errno != ENOENT) {
    return given;
  }
  size_t slash = given.rfind('/');
  // The slash stays with the directory: "DIR/A.ZIP" splits into "DIR/" and "A.ZIP", and "/A.ZIP"
  // searches "/" rather than an empty path. Only the last part is searched for; the directory must
  // exist as written.
  std::string directory = slash == std::string::npos ? "." : given.substr(0, slash + 1);
  std::string leaf = slash == std::string::npos ? given : given.substr(slash + 1);
  if (leaf.empty()) {
    return given;
  }
  std::optional<std::string> found = ResolveInDirectory(directory, leaf);
  if (!found) {
    return given;
  }
  return slash == std::string::npos ? *found : directory + *found;
}

// Failures to open or read give kDeleteArchiveMissing, and contents that do not fit together give
// kDeleteArchiveUnusable. Offsets and lengths are checked against the file before use, and names
// are returned as raw bytes in directory order.
std::optional<CentralNames> ReadCentralNames(const std::string& path, std::string* error,
                                             DeleteStatus* status) {
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0) {
    return Refuse(error, status, kDeleteArchiveMissing, std::strerror(errno));
  }
  // A directory can be opened for reading too, so it has to be turned away here.
  if (!S_ISREG(info.st_mode)) {
    return Refuse(error, status, kDeleteArchiveMissing, "not a regular file");
  }
  const int64_t file_size = info.st_size;
  auto unusable = [&](std::string message) {
    return Refuse(error, status, kDeleteArchiveUnusable, std::move(message));
  };
  auto unreadable = [&] {
    return Refuse(error, status, kDeleteArchiveMissing, SystemMessage(errno));
  };

  // The end record: the last one whose comment reaches the end of the file exactly.
  const size_t tail_size = static_cast<size_t>(
      std::min<int64_t>(file_size, static_cast<int64_t>(kEndSize + kMaxComment)));
  std::string tail;
  if (!ReadAt(fd.get(), file_size - static_cast<int64_t>(tail_size), tail_size, tail)) {
    return unreadable();
  }
  std::optional<size_t> end_at;
  // Runs from the last place where 22 bytes fit down to 0; a shorter tail skips the loop. In a
  // tail of 122 bytes, a record at 0 needs a comment length of 122 - 22 - 0 = 100. This check
  // keeps a signature that merely occurs inside a comment from being taken unless its length fits
  // as well.
  for (size_t at = tail_size >= kEndSize ? tail_size - kEndSize + 1 : 0; at-- > 0;) {
    if (Get32(tail, at) == kEndSignature && Get16(tail, at + 20) == tail_size - kEndSize - at) {
      end_at = at;
      break;
    }
  }
  if (!end_at) {
    return unusable("no end record");
  }
  std::string_view end = std::string_view(tail).substr(*end_at);
  const int64_t end_position = file_size - static_cast<int64_t>(tail_size - *end_at);
  CentralNames names;
  names.comment = std::string(end.substr(kEndSize));
  uint64_t this_disk = Get16(end, 4);
  uint64_t directory_disk = Get16(end, 6);
  uint64_t disk_entries = Get16(end, 8);
  uint64_t entries = Get16(end, 10);
  uint64_t directory_size = Get32(end, 12);
  uint64_t directory_offset = Get32(end, 16);
  int64_t directory_end = end_position;

  // A ZIP64 locator right before the end record points at the ZIP64 end record, whose
  // fields then count.
  std::string locator;
  // In a file too short for a locator the string stays empty, and the ZIP64 step is skipped.
  if (end_position >= static_cast<int64_t>(kZip64LocatorSize)) {
    if (!ReadAt(fd.get(), end_position - static_cast<int64_t>(kZip64LocatorSize), kZip64LocatorSize,
                locator)) {
      return unreadable();
    }
  }
  if (!locator.empty() && Get32(locator, 0) == kZip64LocatorSignature) {
    const int64_t locator_position = end_position - static_cast<int64_t>(kZip64LocatorSize);
    uint64_t record_offset = Get64(locator, 8);
    if (Get32(locator, 4) != 0 || Get32(locator, 16) > 1) {
      return unusable("multi-disk archive");
    }
    std::string record;
    // The order matters: the first test keeps the subtraction in the second from wrapping, and
    // together they put the whole record before the locator. The last one requires the record to
    // end right at the locator; a 56-byte record states 56 - 12 = 44, as its size leaves out the
    // signature and the size field.
    if (record_offset > static_cast<uint64_t>(locator_position) ||
        static_cast<uint64_t>(locator_position) - record_offset < kZip64EndSize ||
        !ReadAt(fd.get(), static_cast<int64_t>(record_offset), kZip64EndSize, record) ||
        Get32(record, 0) != kZip64EndSignature ||
        Get64(record, 4) != static_cast<uint64_t>(locator_position) - record_offset - 12) {
      return unusable("no ZIP64 end record where its locator points");
    }
    this_disk = Get32(record, 16);
    directory_disk = Get32(record, 20);
    disk_entries = Get64(record, 24);
    entries = Get64(record, 32);
    directory_size = Get64(record, 40);
    directory_offset = Get64(record, 48);
    // The directory now has to end where the ZIP64 record begins, not at the end record.
    directory_end = static_cast<int64_t>(record_offset);
  }
  if (this_disk != 0 || directory_disk != 0 || disk_entries != entries) {
    return unusable("multi-disk archive");
  }
  const auto limit = static_cast<uint64_t>(directory_end);
  // Written as a subtraction after the first test, because the sum of two 64-bit values from the
  // file could overflow.
  if (directory_size > limit || directory_offset > limit - directory_size) {
    return unusable("the central directory overlaps its end record");
  }
  // Example: a directory of 51 bytes at offset 1235 should end at 1286; if its end lies at 1296,
  // the gap is 10. Bytes between the last entry and the directory leave no gap, as
  // directory_offset already counts them.
  if (uint64_t gap = limit - directory_size - directory_offset; gap != 0) {
    // Offsets that leave room for data in front of the archive: a prefix never adjusted.
    return unusable(std::to_string(gap) + " bytes before the archive, offsets not adjusted");
  }
  // Limits the count before it is used to reserve memory: a directory of 100 bytes can hold at
  // most 100 / 46 = 2 records.
  if (entries > directory_size / kCentralSize) {
    return unusable("the central directory is too short for its entries");
  }

  std::string directory;
  if (!ReadAt(fd.get(), static_cast<int64_t>(directory_offset), static_cast<size_t>(directory_size),
              directory)) {
    return unreadable();
  }
  names.entries.reserve(static_cast<size_t>(entries));
  size_t at = 0;
  for (uint64_t i = 0; i < entries; ++i) {
    // at never passes the end of the directory, since each record is checked before it is stepped
    // over; the subtraction therefore cannot wrap. The size test must come before the signature is
    // read.
    if (directory.size() - at < kCentralSize || Get32(directory, at) != kCentralSignature) {
      return unusable("central directory record " + std::to_string(i + 1) + " damaged");
    }
    size_t name_length = Get16(directory, at + 28);
    size_t extra_length = Get16(directory, at + 30);
    size_t comment_length = Get16(directory, at + 32);
    // Three lengths of 16 bits and the fixed part, too small a sum to overflow.
    size_t record_size = kCentralSize + name_length + extra_length + comment_length;
    if (directory.size() - at < record_size) {
      return unusable("central directory record " + std::to_string(i + 1) + " damaged");
    }
    std::string_view record = std::string_view(directory).substr(at, record_size);
    std::string_view extra = record.substr(kCentralSize + name_length, extra_length);
    CentralName& entry = names.entries.emplace_back();
    // Copied with its length, so NUL bytes in the name survive.
    entry.raw = std::string(record.substr(kCentralSize, name_length));
    entry.comment = std::string(record.substr(kCentralSize + name_length + extra_length));
    // Only notes that the field is there; its CRC and text are not examined. RunDelete uses the
    // mark to allow libzip a different name.
    entry.unicode_name = HasExtra(extra, kUnicodeNameExtra);
    entry.unicode_comment = HasExtra(extra, kUnicodeCommentExtra);
    at += record_size;
  }
  return names;
}

// Keeps a control character in a name from breaking a message line: a line feed becomes \x0A.
// Bytes from 0x80 up pass through unchanged, whatever their encoding.
std::string PrintableName(std::string_view name) {
  std::string text;
  for (char c : name) {
    auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || byte == 0x7F) {
      // Four characters and the closing NUL.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", byte);
      text += escape;
    } else {
      text.push_back(c);
    }
  }
  return text;
}

// Warnings do not stop the run; they only turn kDeleteDone into kDeleteWarned. Messages use the
// archive name as given, while path holds the resolved one.
DeleteStatus RunDelete(const DeleteRequest& request, const volatile std::sig_atomic_t* stop,
                       std::ostream& out) {
  const std::string shown = PrintableName(request.archive);
  // A set merges names that occur in several lists or twice in one, so each is warned about once.
  std::set<std::string, std::less<>> keep;
  for (const std::string& list_file : request.list_files) {
    std::string error;
    std::optional<std::vector<std::string>> lines =
        ReadListFile(ResolveGivenName(list_file), &error);
    if (!lines) {
      // Keeping nothing would empty the chunk.
      Line(out, "error: cannot read list file " + PrintableName(list_file) + ": " + error);
      return kDeleteListUnreadable;
    }
    keep.insert(lines->begin(), lines->end());
  }

  const std::string path = ResolveGivenName(request.archive);
  std::string error;
  DeleteStatus failed = kDeleteDone;
  std::optional<CentralNames> central = ReadCentralNames(path, &error, &failed);
  struct stat info;
  // info is filled only when the directory was read, and nothing below uses it otherwise.
  if (central && stat(path.c_str(), &info) != 0) {
    error = std::strerror(errno);
    failed = kDeleteArchiveMissing;
    central.reset();
  }
  if (!central) {
    Line(out, failed == kDeleteArchiveMissing ? "error: cannot read " + shown + ": " + error
                                              : "error: " + shown + " is not usable: " + error);
    return failed;
  }
  // The permission bits without the file type, for the file that is to replace the archive.
  const mode_t mode = info.st_mode & 07777;
  const std::vector<CentralName>& entries = central->entries;

  // libzip takes each kept DOS time through local time and back; in UTC every one survives.
  setenv("TZ", "UTC0", 1);
  // Makes the C library take up the new zone now. The change holds for the whole process, not just
  // for this call.
  tzset();
  // Without consistency checks, which refuse data descriptors and duplicate names.
  zip_error_t source_error;
  zip_error_init(&source_error);
  // If no source can be made, the open is skipped and source_error already holds the reason.
  zip_source_t* source = OpenLargeIoSource(path, mode, &source_error);
  ArchiveHandle archive(source != nullptr ? zip_open_from_source(source, 0, &source_error)
                                          : nullptr);
  int open_error = zip_error_code_zip(&source_error);
  zip_error_fini(&source_error);
  if (!archive) {
    // A successful open hands the source to the archive, which then frees it; after a failure it
    // is still owned here.
    if (source != nullptr) {
      zip_source_free(source);  // not taken over by a failed open
    }
    bool unreadable = open_error == ZIP_ER_OPEN || open_error == ZIP_ER_NOENT ||
                      open_error == ZIP_ER_READ || open_error == ZIP_ER_SEEK;
    Line(out, unreadable ? "error: cannot read " + shown + ": " + ZipMessage(open_error)
                         : "error: " + shown + " is not usable: " + ZipMessage(open_error));
    return unreadable ? kDeleteArchiveMissing : kDeleteArchiveUnusable;
  }
  const auto count = std::ssize(entries);
  // Equal counts are what lets one index stand for the same entry in libzip and in entries
  // throughout the rest of the function.
  if (zip_get_num_entries(archive.get(), 0) != count) {
    Line(out, "error: " + shown + " is not usable: libzip counts " +
                  std::to_string(zip_get_num_entries(archive.get(), 0)) +
                  " entries, the directory " + std::to_string(count));
    return kDeleteArchiveUnusable;
  }
  // libzip's own name is a cross-check only: it swaps in the 0x7075 text and NUL for blank.
  std::vector<std::string> library_names;
  library_names.reserve(entries.size());
  std::vector<bool> comment_changed(entries.size(), false);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<size_t>(i);
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // The comparison with a C string would stop at a NUL, hence the blanks. An entry with a
    // Unicode name field may differ, because libzip can return the text of that field instead of
    // the stored bytes.
    if (name == nullptr ||
        (NulToBlank(entries[index].raw) != name && !entries[index].unicode_name)) {
      Line(out, "error: " + shown + " is not usable: libzip reads entry " + std::to_string(i + 1) +
                    " as another name");
      return kDeleteArchiveUnusable;
    }
    // Copied, as the warnings after zip_close need the name when the archive is already freed.
    library_names.emplace_back(name);
    if (entries[index].unicode_comment) {
      zip_uint32_t length = 0;
      const char* comment = zip_file_get_comment(archive.get(), static_cast<zip_uint64_t>(i),
                                                 &length, ZIP_FL_ENC_RAW);
      // Compared now, while the archive is open, and reported only after the write and only for
      // kept entries.
      comment_changed[index] =
          comment == nullptr || std::string_view(comment, length) != entries[index].comment;
    }
  }

  bool warned = false;
  // The keys are views into entries, which stay unchanged until the function returns.
  std::map<std::string_view, int32_t> present;
  for (const CentralName& entry : entries) {
    ++present[entry.raw];
  }
  for (const std::string& name : keep) {
    // Names are compared byte for byte, so a listed name in another case or encoding counts as
    // absent.
    auto found = present.find(name);
    if (found == present.end()) {
      // The main program's scan can take a false header in a name.
      Line(out, "warning: " + PrintableName(name) + " is listed but not in the archive");
      warned = true;
    } else if (found->second > 1) {
      // Which one was meant is unknowable.
      Line(out, "warning: " + std::to_string(found->second) + " entries are named " +
                    PrintableName(name) + "; all are kept");
      warned = true;
    }
  }

  int32_t deleted = 0;
  std::vector<size_t> kept;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<size_t>(i);
    const std::string& raw = entries[index].raw;
    // Being listed wins over matching. If the patterns match A.TXT and B.TXT and the list holds
    // A.TXT, only B.TXT is deleted; an entry that matches no pattern is kept without being listed.
    if (MatchesAnyPattern(request.patterns, raw) && !keep.contains(raw)) {
      // Only marks the entry, so later indexes do not shift. The file changes at zip_close, and
      // the "deleting" lines are therefore already out if that fails.
      if (zip_delete(archive.get(), static_cast<zip_uint64_t>(i)) != 0) {
        Line(out, "error: " + shown + " not updated: " + zip_strerror(archive.get()));
        return kDeleteNotUpdated;
      }
      Line(out, "deleting: " + PrintableName(raw));
      ++deleted;
    } else {
      // Holds the index in the old directory, which also fits library_names and comment_changed.
      kept.push_back(index);
    }
  }
  const std::string summary =
      std::to_string(deleted) + " entries deleted, " + std::to_string(kept.size()) + " kept";
  if (deleted == 0) {
    Line(out, summary);  // nothing to write
    return warned ? kDeleteWarned : kDeleteDone;
  }
  // The open handle still refers to the old file here; on return it is discarded and writes
  // nothing.
  if (kept.empty()) {
    if (std::optional<std::string> write_error =
            WriteEmptyArchive(path, central->comment, mode, stop)) {
      Line(out, "error: " + shown + " not updated: " + *write_error);
      return kDeleteNotUpdated;
    }
    Line(out, "all " + std::to_string(deleted) + " entries deleted; " + shown +
                  " is now an empty archive");
    return warned ? kDeleteWarned : kDeleteDone;
  }

  // Without a flag the write cannot be cancelled.
  if (stop != nullptr) {
    zip_register_cancel_callback_with_state(
        archive.get(), StopRequested, nullptr,
        const_cast<std::sig_atomic_t*>(stop));  // the callback only reads it
  }
  // On failure the archive object is still valid and the handle discards it on return. The error
  // text is read from it before that.
  if (zip_close(archive.get()) != 0) {
    // zip_close removes its temporary file; the archive stays as it was.
    Line(out, "error: " + shown + " not updated: " + zip_strerror(archive.get()));
    return kDeleteNotUpdated;
  }
  (void)archive.release();  // zip_close freed it

  // What libzip rewrites in the kept entries' records, and cannot be told otherwise.
  for (size_t index : kept) {
    const CentralName& entry = entries[index];
    const std::string name = PrintableName(entry.raw);
    // Warns only when libzip's name really differs: a Unicode name field whose text equals the
    // stored name changes nothing visible. An entry that meets both conditions gets this warning
    // and not the one about NUL bytes.
    if (entry.unicode_name && library_names[index] != NulToBlank(entry.raw)) {
      Line(out, "warning: " + name + " is now stored as its UTF-8 name " +
                    PrintableName(library_names[index]));
      warned = true;
    } else if (entry.raw.find('\0') != std::string::npos) {
      Line(out, "warning: NUL bytes in " + name + " are now stored as blanks");
      warned = true;
    }
    // Independent of the name, so one entry can cause two warnings.
    if (comment_changed[index]) {
      Line(out, "warning: the comment of " + name + " is now stored as its UTF-8 text");
      warned = true;
    }
  }
  Line(out, summary);
  return warned ? kDeleteWarned : kDeleteDone;
}

}  // namespace qv
