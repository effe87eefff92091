// The stand-in's list-file reader over arbitrary bytes: the names with their line ends put
// back must give the bytes again, and no name may hold a line end it should have lost.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "archiver/delete_request.h"
#include "scratch_dir.h"

namespace {

const std::string& ListPath() {
  static const qv::fuzz::ScratchDir dir("list");
  static const std::string path = dir.File("QVLIST.$$$");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(ListPath(), std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) {
      std::abort();
    }
  }
  qv::Result<std::vector<std::string>> names = qv::ReadListFile(ListPath());
  if (!names) {
    std::abort();
  }
  size_t at = 0;
  for (const std::string& name : *names) {
    if (name.find('\n') != std::string::npos || bytes.substr(at, name.size()) != name) {
      std::abort();
    }
    at += name.size();
    if (at == bytes.size()) {
      continue;  // the last line, without its end
    }
    if (bytes.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (bytes[at] == '\n' && (name.empty() || name.back() != '\r')) {
      at += 1;  // a CR before a lone LF would have gone with it
    } else {
      std::abort();
    }
  }
  if (at != bytes.size()) {
    std::abort();
  }
  return 0;
}
