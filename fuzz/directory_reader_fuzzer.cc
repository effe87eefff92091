// The directory reader over arbitrary archive bytes: it may only end with its own failure
// messages, never crash or hang.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/files.h"
#include "scratch_dir.h"
#include "zipdir/backward_scan.h"

namespace {

const std::string& ArchivePath() {
  static const qv::fuzz::ScratchDir dir("scan");
  static const std::string path = dir.File("A.ZIP");
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) {
    return 0;
  }
  {
    std::ofstream file(ArchivePath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file) {
      std::abort();
    }
  }
  try {
    qv::OpenForBytes(ArchivePath(), 1);
    qv::DirectoryScan scan;
    int32_t count = 0;
    std::vector<std::string> names;
    std::vector<int64_t> sizes;
    qv::FindEndRecord(1, static_cast<int64_t>(size), scan, count, names, sizes);
    qv::ReadCentralDirectory(1, scan, count, names, sizes, [](int32_t /*found*/) {});
    for (int64_t size_read : sizes) {
      if (size_read < 0 || size_read >= 0xFFFFFFFF) {
        std::abort();  // the planner must never see such a size
      }
    }
  } catch (const qv::RunFailure& failure) {
    std::string message = failure.what();
    if (message != "Bad record number" && message != "Subscript out of range") {
      std::abort();
    }
  }
  qv::CloseAllFiles();
  return 0;
}
