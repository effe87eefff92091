#pragma once

// A directory of the fuzz target's own under $TMPDIR for the files a harness writes, removed
// with everything in it when the run ends. Never a fixed shared name.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qv::fuzz {

class ScratchDir {
 public:
  explicit ScratchDir(const char* tag) {
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/qv-fuzz-" + tag +
            "-XXXXXX";
    if (mkdtemp(path_.data()) == nullptr) {
      std::abort();
    }
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // A file's path inside the directory.
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace qv::fuzz
