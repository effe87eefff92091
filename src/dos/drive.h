#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/names.h"

namespace qv {

// The 41-byte record a file lookup fills: FileName (0-11, blank padded), DateText (12-19,
// "MM/DD/YY"), TimeText (20-24, "HH:MM"), then little-endian FileSize (25-28), Attributes
// (29-30), Month, Day, Year (since 1900), Hour, Minute (31-40, two bytes each).
struct FoundFileRecord {
  std::array<uint8_t, 41> bytes{};

  std::string FileName() const;
  std::string DateText() const;
  std::string TimeText() const;
  uint32_t FileSize() const;  // sizes of 4 GiB or more read kLargestRecordedSize
  uint16_t Attributes() const;
  uint16_t Month() const;
  uint16_t Day() const;
  uint16_t Year() const;
  uint16_t Hour() const;
  uint16_t Minute() const;
};

// What FileSize gives for a file of 4 GiB or more (and for one of exactly 4 GiB less 1).
inline constexpr uint32_t kLargestRecordedSize = 0xFFFFFFFF;

// The facts of one found file, as the record takes them.
struct FoundFile {
  std::string name;
  uint64_t size = 0;
  uint8_t attributes = 32;  // archive mark; +1 read-only
  int year = 1980;          // calendar year, kept within 1980 to 2107
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
};

// Fills every field of the record from a found file.
void FillFoundFileRecord(FoundFileRecord& record, const FoundFile& file);

// Writes the current drive's letter (always C) into the first character of letter; an empty
// text stays empty.
void GetCurrentDrive(std::string& letter);

// Free bytes an unprivileged user may use on the file system of the current directory, for
// the letter C or the character of code 64; -1 for an empty text or any other letter.
int64_t GetFreeSpace(std::string_view letter);

// The file system a folder lies on: the free bytes GetFreeSpace would count there, -1 when it
// cannot be asked, and a number that is the same for every folder of one file system (0 then).
struct FolderSpace {
  int64_t free = -1;
  uint64_t file_system = 0;
};

// The FolderSpace of a host folder ("." for the current directory).
FolderSpace GetFolderSpace(const HostName& host_folder);

// The result codes of FindFirstMatch and FindNextMatch, those of the DOS calls.
inline constexpr int16_t kMatchFound = 0;
inline constexpr int16_t kBadLookupName = -1;  // empty, or not ending in NUL
inline constexpr int16_t kNoMoreFiles = 18;    // nothing (more) matches
inline constexpr int16_t kFileNotFound = 2;    // DOS's word for a directory that does not exist

// Looks a name up (wildcards ? and * in its last element; only regular files match, and
// directories when attribute_mask has 16) and fills record with the first match: as
// MatchingFiles orders them, every case of a plain name. Name must end in NUL. Returns 0 on a
// match, -1 for an empty name or one not ending in NUL, 18 when nothing matches, 2 when the
// directory does not exist. The record is written only on 0. A name in held's folder is looked
// up there.
int16_t FindFirstMatch(FoundFileRecord& record, std::string_view name, uint16_t attribute_mask,
                       const HeldFolder* held = nullptr);

// The next match of the search FindFirstMatch began: 0, or 18 when there is none.
int16_t FindNextMatch(FoundFileRecord& record);

}  // namespace qv
