#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qv {

// What kind of failure an Error is, for the callers that act on it otherwise than by passing
// its message on. Only the kinds some caller tells apart have a name.
enum class ErrorKind {
  kOther,          // any failure no caller tells apart from the rest
  kDiskFull,       // no room on the disk (or in the quota, or within the largest file size)
  kNoDirectory,    // a file's directory is not there
  kTooManyFiles,   // no descriptor left, or no room for another name
  kReadOnlyMedia,  // a read-only file system, or the image of a running program
  kAmbiguous,      // several names that differ only in case, none spelled as given
};

// Why an operation that the caller recovers from did not succeed: a message in the program's
// own words ("Disk full", "not an ordinary file"), and its kind. Callers decide by the kind,
// never by the message.
struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::kOther;
};

// The Error of a disk without room, in the words every unit says it with.
inline Error DiskFull() { return Error{"Disk full", ErrorKind::kDiskFull}; }

// A value, or the Error saying why there is none. Operations whose failure the caller
// handles return one; failures nobody handles throw RunFailure instead.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // The message; empty when there is a value.
  const std::string& error() const { return error_.message; }
  // The failure's kind; kOther when there is a value.
  ErrorKind kind() const { return error_.kind; }
  // The whole Error, message and kind, to pass on as it is.
  const Error& why() const& { return error_; }
  Error why() && { return std::move(error_); }

 private:
  std::optional<T> value_;
  Error error_;
};

// The value of a Result that only says whether it worked.
struct Done {};

}  // namespace qv

// Declares name as the Result of expr; when that is an error, returns it, kind and all, from
// the enclosing function (whose result an Error converts to). A statement, not an expression.
// NOLINTBEGIN(bugprone-macro-parentheses): name is a declarator
#define QV_TRY(name, expr)        \
  auto name = (expr);             \
  if (!name) {                    \
    return std::move(name).why(); \
  }
// NOLINTEND(bugprone-macro-parentheses)

// Returns the error of the Result of expr, kind and all, from the enclosing function; goes on
// when it succeeded. For a Result whose value is not needed.
#define QV_TRY_DONE(expr)                            \
  do {                                               \
    if (auto qv_try_done_ = (expr); !qv_try_done_) { \
      return std::move(qv_try_done_).why();          \
    }                                                \
  } while (false)
