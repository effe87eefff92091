#include "host/file_view.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "host/host_file.h"
#include "host/system_error.h"

namespace qv {
namespace {

// Where a read of a mapped file that someone cut meanwhile returns to, instead of ending the
// program with SIGBUS; set while a CutFileGuard lives and a comparison runs.
sigjmp_buf* bus_return = nullptr;
struct sigaction bus_previous;

void ReturnFromBusError(int) {
  if (bus_return != nullptr) {
    siglongjmp(*bus_return, 1);
  }
}

}  // namespace

Result<FileView> FileView::Of(const HostFile& file) {
  struct stat st;
  if (fstat(file.fd_, &st) != 0) {
    return SystemError(errno);
  }
  FileView view;
  if (st.st_size == 0) {
    return view;
  }
  void* at = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, file.fd_, 0);
  if (at == MAP_FAILED) {
    return SystemError(errno);
  }
  view.data_ = static_cast<const char*>(at);
  view.size_ = static_cast<size_t>(st.st_size);
  madvise(at, view.size_, MADV_SEQUENTIAL);
  return view;
}

void FileView::DropPages(int64_t offset, int64_t length) const {
  static const int64_t page = sysconf(_SC_PAGESIZE);
  const int64_t start = std::max<int64_t>(0, offset) / page * page;
  const int64_t end = std::min<int64_t>(offset + length, size()) + page - 1;
  if (data_ != nullptr && end / page * page > start) {
    madvise(const_cast<char*>(data_) + start, static_cast<size_t>(end / page * page - start),
            MADV_DONTNEED);
  }
}

FileView::~FileView() {
  if (data_ != nullptr) {
    munmap(const_cast<char*>(data_), size_);
  }
}

FileView::FileView(FileView&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    if (data_ != nullptr) {
      munmap(const_cast<char*>(data_), size_);
    }
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

namespace {

// After a jump out of a read of a cut file: SIGBUS is still held from the handler left.
Error CutWhileRead() {
  bus_return = nullptr;
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  sigprocmask(SIG_UNBLOCK, &bus, nullptr);
  return Error{"the file was cut while it was read"};
}

}  // namespace

Result<bool> SameBytes(const FileView& a, int64_t a_at, const FileView& b, int64_t b_at,
                       int64_t length) {
  if (a_at < 0 || b_at < 0 || length < 0 || a_at + length > a.size() || b_at + length > b.size()) {
    return Error{"unexpected end of file"};
  }
  if (length == 0) {
    return true;
  }
  // The mask is not saved: that would cost a system call for every entry compared.
  sigjmp_buf jump;
  volatile int different = 0;
  if (sigsetjmp(jump, 0) == 0) {
    bus_return = &jump;
    different = std::memcmp(a.data_ + a_at, b.data_ + b_at, static_cast<size_t>(length));
    bus_return = nullptr;
    return different == 0;
  }
  return CutWhileRead();
}

Result<Done> CopyBytes(const FileView& view, int64_t at, size_t length, std::string& out) {
  if (at < 0 || at > view.size() || length > static_cast<uint64_t>(view.size() - at)) {
    return Error{"unexpected end of file"};
  }
  out.resize(length);  // before the jump point, so that a jump leaves out whole
  if (length == 0) {
    return Done{};
  }
  sigjmp_buf jump;
  if (sigsetjmp(jump, 0) == 0) {
    bus_return = &jump;
    std::memcpy(out.data(), view.data_ + at, length);
    bus_return = nullptr;
    return Done{};
  }
  return CutWhileRead();
}

CutFileGuard::CutFileGuard() {
  struct sigaction action = {};
  action.sa_handler = ReturnFromBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &bus_previous);
}

CutFileGuard::~CutFileGuard() { sigaction(SIGBUS, &bus_previous, nullptr); }
}  // namespace qv
