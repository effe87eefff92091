#include "driver/archive_name.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "host/host_file.h"
#include "host/names.h"

namespace qv {
namespace {

// One letter follows the name for each chunk, within the eight characters of a DOS name.
constexpr size_t kLongestStem = 7;

constexpr std::string_view kRefused = "\"+,:;<=>[]|*?";

// The cast keeps bytes of 128 and up from counting as negative, and so as control characters,
// where char is signed.
bool Refused(char c) {
  return static_cast<unsigned char>(c) < 32 || kRefused.find(c) != std::string_view::npos;
}

std::string Stem(std::string_view leaf) {
  size_t dot = leaf.rfind('.');
  // A dot in first place does not start an extension: ".bashrc" stays whole, and SuggestedName
  // makes it "_BASHRC.ZIP".
  return std::string(dot == std::string_view::npos || dot == 0 ? leaf : leaf.substr(0, dot));
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The line for a leaf that names one volume of a split set, empty for any other: numbered
// volumes (NAME.zip.001, NAME.7z.001) are joined by putting their bytes one after another, the
// .z01 volumes of a split archive by the archiver that made them.
std::string VolumeLine(std::string_view leaf) {
  const size_t dot = leaf.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return {};
  }
  const std::string_view whole = leaf.substr(0, dot);
  const std::string_view ending = leaf.substr(dot + 1);
  std::string how;
  if (ending.size() == 3 && AllDigits(ending)) {
    how = "cat ";
    how.append(whole).append(".0* > ").append(whole);
  } else if (ending.size() >= 3 && (ending[0] == 'z' || ending[0] == 'Z') &&
             AllDigits(ending.substr(1))) {
    how = "zip -s 0 ";
    how.append(whole).append(ending[0] == 'z' ? ".zip" : ".ZIP").append(" --out whole.zip");
  } else {
    return {};
  }
  std::string line(leaf);
  line.append(" is one volume of a split set: join the volumes into one archive first (")
      .append(how);
  // Joined, a set of another archiver's volumes is that archiver's archive, which no split
  // here can take: it says so rather than send the user to join it for nothing.
  const bool zip_set = how.starts_with("zip ") ||
                       (whole.size() > 4 && UpperCase(whole.substr(whole.size() - 4)) == ".ZIP");
  line.append(zip_set ? "), then split that. Aborting."
                      : "); that is no ZIP archive, and only ZIP archives are split. Aborting.");
  return line;
}

}  // namespace

std::string_view LastElement(std::string_view name) {
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) {
    return name.substr(separator + 1);
  }
  // C:NUMBERS.ZIP: the name of the drive's current folder.
  const bool drive = name.size() >= 2 && name[1] == ':' &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? name.substr(2) : name;
}

std::string SuggestedName(std::string_view leaf) {
  std::string stem = Stem(leaf);
  for (char& c : stem) {
    if (Refused(c) || c == '.') {
      c = '_';
    }
  }
  if (stem.empty()) {
    stem = "ARCHIVE";
  }
  // Cut by characters, so that the name shown is still text.
  std::string cut;
  std::vector<std::string_view> characters = Characters(stem);
  for (size_t i = 0; i < characters.size() && i < kLongestStem; ++i) {
    cut.append(characters[i]);
  }
  return UpperCase(cut) + ".ZIP";
}

Result<Done> CheckArchiveName(std::string_view ZipFileName) {
  const std::string_view leaf = LastElement(ZipFileName);
  const std::string stem(leaf.substr(0, leaf.size() - 4));
  const std::string refused_list = "(one of " + std::string(kRefused) + " or a control character)";
  // One line: the name, the rule it breaks, and what to do.
  auto refusal = [ZipFileName](std::string_view rule, std::string_view advice) {
    std::string line(ZipFileName);
    line.append(": ").append(rule).append(advice).append(" Aborting.");
    return Error{line};
  };
  std::string rename = " Rename it, for example to ";
  rename.append(SuggestedName(leaf)).append(".");
  for (char c : stem) {
    if (Refused(c)) {
      return refusal("the name holds a character DOS names refuse " + refused_list +
                         ", so its chunks cannot be named.",
                     rename);
    }
  }
  if (stem.find('.') != std::string::npos) {
    return refusal("the name before .ZIP holds a dot, so its chunks cannot be named.", rename);
  }
  if (Characters(stem).size() > kLongestStem) {
    return refusal(
        "the name before .ZIP has more than 7 characters, so its chunks cannot be named.", rename);
  }
  if (!ParsePlatformName(ZipFileName)) {
    return refusal("a folder in its path holds a character DOS names refuse " + refused_list + ".",
                   " Rename the folder or move the archive.");
  }
  return Done{};
}

std::string ChunkBaseIn(std::string_view output_folder, std::string_view ZipFileName) {
  std::string base(output_folder);
  // "out/", "C:\" and "c:" already end where a name follows.
  if (base.back() != '/' && base.back() != '\\' && !(base.size() == 2 && base[1] == ':')) {
    base.push_back('/');
  }
  return base.append(LastElement(ZipFileName));
}

Result<Done> CheckOutputFolder(std::string_view output_folder, std::string_view ChunkBase) {
  const std::string folder(output_folder);
  Result<PlatformPath> placed = PlaceName(ChunkBase);
  if (placed && !ParsePlatformName(ChunkBase)) {
    return Error{folder + ": the folder's path holds a character DOS names refuse (one of " +
                 std::string(kRefused) +
                 " or a control character), so the chunks cannot be named there. Aborting."};
  }
  if (!placed || !placed->below.empty()) {
    return Error{"cannot write in " + folder + ": no such folder. Aborting."};
  }
  Result<FileIdentity> there = IdentityOf(placed->Directory(), LinkRule::kFollow);
  if (!there || !there->directory) {
    return Error{"cannot write in " + folder + ": not a folder. Aborting."};
  }
  // The chunks' names are placed in capitals, as the program forms them: where folders differ
  // only in case, those must reach the folder typed, or the chunks would go to another one.
  Result<HeldFolder> typed = HoldFolderOf(ChunkBase, ChunkBase);
  if (!typed && typed.kind() == ErrorKind::kAmbiguous) {
    return Error{"cannot write in " + folder + ": the folders " + typed.error() +
                 " differ only in case, and none is spelled as typed. Aborting."};
  }
  Result<PlatformPath> formed = ParsePlatformName(ChunkBase);
  if (typed && formed && formed->below.empty() && !formed->folder.SameFolderAs(typed->folder)) {
    std::string_view reached = formed->directory;
    if (reached.starts_with("./")) {
      reached.remove_prefix(2);
    }
    return Error{"cannot write in " + folder + ": the chunks' names, in capitals, reach " +
                 std::string(reached) +
                 ", a folder that differs from it only in case: rename one of them. Aborting."};
  }
  return Done{};
}

std::string NotAZipName(std::string_view ZipFileName, std::string_view word) {
  Result<PlatformPath> path = PlaceName(word);
  if (!path || path->is_pattern) {
    return {};
  }
  Result<FileIdentity> there = IdentityOf(path->HostPath(), LinkRule::kFollow);
  if (!there || !there->regular) {
    return {};
  }
  const std::string leaf(LastElement(word));
  if (std::string volume = VolumeLine(leaf); !volume.empty()) {
    return volume;
  }
  std::string line = "File not found: ";
  line.append(ZipFileName).append(". ").append(leaf);
  line.append(" is there, but only names that end in .ZIP are split. Rename it, for example to ");
  line.append(SuggestedName(leaf)).append(". Aborting.");
  return line;
}

}  // namespace qv
