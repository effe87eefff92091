#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::test {

// A fresh directory under $TMPDIR (or under base) for one test; removed afterwards unless the
// test failed, in which case its path is printed and it stays for a look.
class TempDir {
 public:
  explicit TempDir(std::string base = {}) {
    if (base.empty()) {
      const char* tmpdir = std::getenv("TMPDIR");
      base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    }
    std::string pattern = base + "/quorvel-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed for " << pattern;
    }
    path_ = pattern;
  }
  ~TempDir() {
    if (testing::Test::HasFailure()) {
      std::fprintf(stderr, "kept test directory: %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

  // Writes the file whole. A write that fails (no such directory, a full disk) ends the test
  // there and then: the failure names the path, and the exception stops the test body before
  // it goes on without the file.
  void Write(std::string_view name, std::string_view bytes, const char* file = __builtin_FILE(),
             int line = __builtin_LINE()) const {
    WriteFile(*this / name, bytes, file, line);
  }
  std::string Read(std::string_view name) const { return ReadFile(*this / name); }
  bool Exists(std::string_view name) const { return std::filesystem::exists(*this / name); }

  static void WriteFile(const std::string& path, std::string_view bytes,
                        const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
      const int error = errno;
      const std::string why =
          "cannot write " + path + ": " + (error != 0 ? std::strerror(error) : "the stream failed");
      ADD_FAILURE_AT(file, line) << why;
      throw std::runtime_error(why);
    }
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string path_;
};

// The names in a directory, without its path.
inline std::set<std::string> NamesIn(const std::string& dir) {
  std::set<std::string> names;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

}  // namespace qv::test
