#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"

namespace qv {

class HostFile;

// A whole file mapped for reading: stored bytes are compared where the page cache holds them,
// without copying. Move-only; unmapped when it goes.
class FileView {
 public:
  // The file as it is now; its size is fixed from here on.
  static Result<FileView> Of(const HostFile& file);
  FileView() = default;
  ~FileView();
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  int64_t size() const { return static_cast<int64_t>(size_); }
  // Lets go of the pages of a range read: they stay in the page cache, but no longer count as
  // this program's memory, which then stays the same whatever the data's size.
  void DropPages(int64_t offset, int64_t length) const;
  // Whether length bytes at a_at in a equal length bytes at b_at in b. A range beyond a view,
  // or a file cut shorter since it was mapped, is an error (never SIGBUS).
  friend Result<bool> SameBytes(const FileView& a, int64_t a_at, const FileView& b, int64_t b_at,
                                int64_t length);
  // Exactly length bytes at at into out, under a CutFileGuard: an error as SameBytes gives one.
  friend Result<Done> CopyBytes(const FileView& view, int64_t at, size_t length, std::string& out);

 private:
  const char* data_ = nullptr;
  size_t size_ = 0;
};

// While alive, a read of a FileView whose file was cut meanwhile fails SameBytes instead of
// ending the program. One at a time.
class CutFileGuard {
 public:
  CutFileGuard();
  ~CutFileGuard();
  CutFileGuard(const CutFileGuard&) = delete;
  CutFileGuard& operator=(const CutFileGuard&) = delete;
};

}  // namespace qv
