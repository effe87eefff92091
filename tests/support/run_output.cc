/*
 * Builds, as whole strings, the text a run is expected to print, so that a test can compare output
 * byte for byte, spaces before line ends included. SplitOutput joins the smaller pieces in the
 * order a run prints them. Failure reports need one more step: the real output has to go through
 * MaskLocation before it can equal what Report builds.
 */
#include "run_output.h"

#include <regex>

namespace qv::test {

std::string Usage() {
  return "Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives\r\n"
         "Copyright (C) 2026 the Quorvel developers. Free to use, copy and share.\r\n"
         "\r\n"
         "Syntax: QUORVEL <ZipFileName> <MaxSizeWanted> [KEEP]\r\n"
         "        ZipFileName is the ZIP file to extract from. Mandatory.\r\n"
         "        MaxSizeWanted is the maximum size you want the ZIPs to be. Mandatory.\r\n"
         "        KEEP indicates \"DO NOT\" delete ZipFileName. The default is \"DO\".\r\n"
         "\r\n"
         "Examples: quorvel numbers.zip 12000 keep\r\n"
         "          quorvel bravo3.zip 360000\r\n"
         "          quorvel kilo 1200 KEEP\r\n"
         "          QUORVEL DUREVOR.ZIP 34812 keep\r\n"
         "          quorvel c:\\data\\fromdad 720000\r\n"
         "\r\n";
}

std::string Options() {
  return "Options: before ZipFileName, in any case\r\n"
         "  -o DIR, --output DIR  make the chunks in the folder DIR, which must exist\r\n"
         "  -n, --dry-run         show the chunks a split would make; write nothing\r\n"
         "  -k, --keep            the same as KEEP, also where KEEP stands\r\n"
         "  -h, --help            this text\r\n"
         "  --version             the program's name and version\r\n"
         "  --                    the end of the options, for a name that begins with -\r\n"
         "\r\n";
}

// The first two lines are also spelled out in Usage, so a change to either has to be made in both.
std::string Banner(int64_t requested) {
  return "Quorvel 1.21 - splits a ZIP archive into smaller ZIP archives\r\n"
         "Copyright (C) 2026 the Quorvel developers. Free to use, copy and share.\r\n"
         "Maximum size wanted per ZIP: " +
         std::to_string(requested) + " \r\n";
}

std::string Counting(int entries) {
  constexpr size_t kColumns = 80;
  const std::string label = "Processing internal files:";
  std::string out;
  size_t column = 0;
  for (int n = 1; n <= entries; ++n) {
    // Only the label is measured, not the number or the spaces after it. The label takes 26
    // columns and a one-digit count 31 in all, so the second starts at column 31 and the third, at
    // 62, would reach 88 and goes to a new line.
    if (column + label.size() > kColumns) {
      out += "\r\n";
      column = 0;
    }
    const std::string count = label + " " + std::to_string(n) + "   ";
    out += count;
    column += count.size();
  }
  return out;
}

// With no entries Counting gives nothing, and the line end alone remains.
std::string Counted(int entries) { return Counting(entries) + "\r\n"; }

std::string Building(const std::string& stem, int chunks) {
  std::string out;
  for (int n = 0; n < chunks; ++n) {
    // The letter follows the chunk's place: n = 0 gives A and n = 25 gives Z.
    out += "Building Chunk: " + stem + static_cast<char>('A' + n) + ".ZIP\r\n";
  }
  return out;
}

std::string SplitOutput(const std::string& stem, int64_t requested, int entries, int chunks) {
  return Banner(requested) + Counted(entries) + Building(stem, chunks);
}

// free_bytes goes in as it stands, so it must match the program's digits exactly.
std::string SpaceWarning(int64_t need, const std::string& free_bytes) {
  return "WARNING Estimated free disk space required for this sizing is " + std::to_string(need) +
         " \r\nand you have only " + free_bytes +
         " bytes free on this drive.\r\nPress \"Y\" to override and continue...\r\n";
}

std::string Report(const std::string& message) {
  return "\r\n" + message + " in module QUORV121 at address ####:####\r\n";
}

std::string MaskLocation(const std::string& out) {
  // Matches upper-case hex digits only, four on each side of the colon: "at address 01A3:00FF" is
  // masked, and text already masked passes unchanged. Being static, the pattern is compiled once.
  static const std::regex location("at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(out, location, "at address ####:####");
}

}  // namespace qv::test
