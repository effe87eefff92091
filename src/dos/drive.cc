#include "dos/drive.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "host/host_file.h"
#include "host/names.h"

namespace qv {
namespace {

constexpr uint16_t kDirectoryMask = 16;

// The search under way: its matches in order and the next one to report.
struct Search {
  std::vector<FoundFile> matches;
  size_t next = 0;
};
Search search;

// Builds the number from single bytes, so the result does not depend on the host's byte order.
uint16_t Word(const FoundFileRecord& record, size_t at) {
  return static_cast<uint16_t>(record.bytes[at] | (record.bytes[at + 1] << 8));
}

// Keeps the low 16 bits of value, low byte first: 207 is stored as 207, 0.
void PutWord(FoundFileRecord& record, size_t at, int value) {
  record.bytes[at] = static_cast<uint8_t>(value & 0xFF);
  record.bytes[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

std::string Text(const FoundFileRecord& record, size_t at, size_t length) {
  return std::string(record.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     record.bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
}

FoundFile Describe(const std::string& name, const struct stat& st, const HostName& path) {
  FoundFile file;
  file.name = name;
  file.size = static_cast<uint64_t>(st.st_size);
  file.attributes = static_cast<uint8_t>(32 + (IsReadOnly(path, st.st_mode) ? 1 : 0));
  struct tm local = {};
  time_t when = st.st_mtime;
  if (localtime_r(&when, &local) == nullptr) {
    return file;  // a time the calendar cannot hold reads as the earliest date the record has
  }
  int year = local.tm_year + 1900;
  // The packed DOS date holds 1980 to 2107 only.
  if (year < 1980) {
    file.year = 1980;
  } else if (year > 2107) {
    file.year = 2107;
    file.month = 12;
    file.day = 31;
    file.hour = 23;
    file.minute = 59;
  } else {
    file.year = year;
    file.month = local.tm_mon + 1;
    file.day = local.tm_mday;
    file.hour = local.tm_hour;
    file.minute = local.tm_min;
  }
  return file;
}

}  // namespace

std::string FoundFileRecord::FileName() const { return Text(*this, 0, 12); }
std::string FoundFileRecord::DateText() const { return Text(*this, 12, 8); }
std::string FoundFileRecord::TimeText() const { return Text(*this, 20, 5); }
uint32_t FoundFileRecord::FileSize() const {
  return static_cast<uint32_t>(bytes[25]) | static_cast<uint32_t>(bytes[26]) << 8 |
         static_cast<uint32_t>(bytes[27]) << 16 | static_cast<uint32_t>(bytes[28]) << 24;
}
uint16_t FoundFileRecord::Attributes() const { return Word(*this, 29); }
uint16_t FoundFileRecord::Month() const { return Word(*this, 31); }
uint16_t FoundFileRecord::Day() const { return Word(*this, 33); }
uint16_t FoundFileRecord::Year() const { return Word(*this, 35); }
uint16_t FoundFileRecord::Hour() const { return Word(*this, 37); }
uint16_t FoundFileRecord::Minute() const { return Word(*this, 39); }

void FillFoundFileRecord(FoundFileRecord& record, const FoundFile& file) {
  // A name longer than 12 characters is cut without notice.
  for (size_t i = 0; i < 12; ++i) {
    record.bytes[i] = i < file.name.size() ? static_cast<uint8_t>(file.name[i]) : ' ';
  }
  char text[16];
  // The remainders keep each number to two digits, so the text is exactly 8 characters and the
  // copy leaves out the closing NUL. The century is lost here: 2107 prints as 07.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", file.month % 100, file.day % 100,
                file.year % 100);
  std::copy(text, text + 8, record.bytes.begin() + 12);
  std::snprintf(text, sizeof text, "%02d:%02d", file.hour % 100, file.minute % 100);
  std::copy(text, text + 5, record.bytes.begin() + 20);
  // Sizes the four bytes cannot hold read as the largest value, never as a small one.
  uint32_t size = file.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(file.size);
  for (size_t i = 0; i < 4; ++i) {
    // Lowest byte first: 74565 (hex 12345) is stored as hex 45, 23, 01, 00.
    record.bytes[25 + i] = static_cast<uint8_t>(size >> (8 * i));
  }
  PutWord(record, 29, file.attributes);
  PutWord(record, 31, file.month);
  PutWord(record, 33, file.day);
  // Counting from 1900 keeps the century that the date text loses: 2000 is stored as 100.
  PutWord(record, 35, file.year - 1900);
  PutWord(record, 37, file.hour);
  PutWord(record, 39, file.minute);
}

void GetCurrentDrive(std::string& letter) {
  if (!letter.empty()) {
    letter[0] = 'C';
  }
}

int64_t GetFreeSpace(std::string_view letter) {
  if (letter.empty() || (letter[0] != 'C' && letter[0] != '@')) {
    return -1;
  }
  return GetFolderSpace(".").free;
}

FolderSpace GetFolderSpace(const HostName& host_folder) {
  FolderSpace space;
  struct statvfs fs;
  struct stat st;
  Result<Folder> folder = Folder::Open(host_folder.folder, host_folder.name);
  if (!folder || fstatvfs(folder->fd(), &fs) != 0 || fstatat(folder->fd(), ".", &st, 0) != 0) {
    return space;
  }
  // Free bytes past what 64 bits hold read as the most they hold, never as a small figure.
  int64_t free = 0;
  if (__builtin_mul_overflow(fs.f_bavail, fs.f_frsize, &free)) {
    free = std::numeric_limits<int64_t>::max();
  }
  space.free = free;
  space.file_system = static_cast<uint64_t>(st.st_dev);
  return space;
}

int16_t FindFirstMatch(FoundFileRecord& record, std::string_view name, uint16_t attribute_mask,
                       const HeldFolder* held) {
  if (name.empty() || name.back() != '\0') {
    return kBadLookupName;
  }
  name = name.substr(0, name.find('\0'));
  // The lookup only asks what is there: the name rules speak when the name is opened.
  Result<PlatformPath> path = PlaceName(name, nullptr, held);
  if (!path) {
    return kFileNotFound;
  }
  // Unlike "del", the lookup goes on to a name's other cases when the one it reaches is no file.
  Result<std::vector<std::string>> names = MatchingFiles(
      *path, {.every_case = true, .directories_too = (attribute_mask & kDirectoryMask) != 0});
  if (!names) {
    return kFileNotFound;
  }
  Search found;
  for (const std::string& entry_name : *names) {
    const HostName host = path->Entry(entry_name);
    struct stat st;
    if (fstatat(host.folder.fd(), host.name.c_str(), &st, 0) == 0) {
      found.matches.push_back(Describe(entry_name, st, host));
    }
  }
  search = std::move(found);
  return FindNextMatch(record);
}

int16_t FindNextMatch(FoundFileRecord& record) {
  if (search.next >= search.matches.size()) {
    return kNoMoreFiles;
  }
  FillFoundFileRecord(record, search.matches[search.next++]);
  return kMatchFound;
}

}  // namespace qv
