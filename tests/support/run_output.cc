#include "run_output.h"

#include <regex>

namespace qv::test {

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

std::string Counted(int entries) { return Counting(entries) + "\r\n"; }

std::string Building(const std::string& stem, int chunks) {
  std::string out;
  for (int n = 0; n < chunks; ++n) {
    out += "Building Chunk: " + stem + static_cast<char>('A' + n) + ".ZIP\r\n";
  }
  return out;
}

std::string SplitOutput(const std::string& stem, int64_t requested, int entries, int chunks) {
  return Banner(requested) + Counted(entries) + Building(stem, chunks);
}

std::string Report(const std::string& message) {
  return "\r\n" + message + " in module QUORV121 at address ####:####\r\n";
}

std::string MaskLocation(const std::string& out) {
  static const std::regex location("at address [0-9A-F]{4}:[0-9A-F]{4}");
  return std::regex_replace(out, location, "at address ####:####");
}

}  // namespace qv::test
