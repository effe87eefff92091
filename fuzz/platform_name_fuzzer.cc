// File names through the name rules: a name in upper case with no separator in its leaf, or
// one of the rules' messages; and the wildcard matcher on the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/names.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  qv::Result<qv::PlatformPath> path = qv::ParsePlatformName(name);
  if (path) {
    if (path->leaf.empty() || path->leaf.find_first_of("/\\") != std::string::npos ||
        path->directory.empty() ||
        (path->directory.front() != '/' && !path->directory.starts_with("."))) {
      std::abort();
    }
    for (char c : path->leaf) {
      if (c >= 'a' && c <= 'z') {
        std::abort();
      }
    }
  } else if (path.error() != "Bad file name" && path.error() != "Device unavailable") {
    std::abort();
  }
  size_t half = size / 2;
  qv::MatchesPattern(name.substr(0, half), name.substr(half));
  return 0;
}
