/*
 * Decides whether an archive's name leaves room for the names of its chunks, and words the refusal
 * when it does not. CheckArchiveName tests the last element first and the folders after it, and
 * stops at the first broken rule. NotAZipName serves the case where the file typed exists without
 * the .ZIP ending. Both take their advice from SuggestedName, which repairs every fault of the
 * last element at once.
 */
#include "driver/archive_name.h"

#include <string>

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

std::string_view LastElement(std::string_view name) {
  return name.substr(name.find_last_of("/\\") + 1);  // npos + 1 is 0
}

std::string Stem(std::string_view leaf) {
  size_t dot = leaf.rfind('.');
  // A dot in first place does not start an extension: ".bashrc" stays whole, and SuggestedName
  // makes it "_BASHRC.ZIP".
  return std::string(dot == std::string_view::npos || dot == 0 ? leaf : leaf.substr(0, dot));
}

}  // namespace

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
  // GUAVA.JAR.ZIP loses its last extension, becomes GUAVA_JAR, and is cut to GUAVA_J.ZIP.
  return UpperCase(stem.substr(0, kLongestStem)) + ".ZIP";
}

Result<Done> CheckArchiveName(std::string_view ZipFileName) {
  const std::string_view leaf = LastElement(ZipFileName);
  // Drops the four characters of ".ZIP", which the caller must have made sure are there.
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
  // Characters are checked before dots and length, so a long name with a plus sign is refused for
  // the plus sign.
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
  if (stem.size() > kLongestStem) {
    return refusal(
        "the name before .ZIP has more than 7 characters, so its chunks cannot be named.", rename);
  }
  // The last element has passed its own checks by now, so a failure here is put down to the
  // folders.
  if (!ParsePlatformName(ZipFileName)) {
    return refusal("a folder in its path holds a character DOS names refuse " + refused_list + ".",
                   " Rename the folder or move the archive.");
  }
  return Done{};
}

std::string NotAZipName(std::string_view ZipFileName, std::string_view word) {
  Result<PlatformPath> path = PlaceName(word);
  // A pattern, or a name that cannot be placed, points to no single file, so there is nothing to
  // suggest.
  if (!path || path->is_pattern) {
    return {};
  }
  Result<FileIdentity> there = IdentityOf(path->HostPath(), LinkRule::kFollow);
  // Directories and other special files get no rename advice.
  if (!there || !there->regular) {
    return {};
  }
  const std::string leaf(LastElement(word));
  std::string line = "File not found: ";
  line.append(ZipFileName).append(". ").append(leaf);
  line.append(" is there, but only names that end in .ZIP are split. Rename it, for example to ");
  line.append(SuggestedName(leaf)).append(". Aborting.");
  return line;
}

}  // namespace qv
