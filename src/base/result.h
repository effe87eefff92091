#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qv {

// Why an operation that the caller recovers from did not succeed: a message in the program's
// own words ("Disk full", "not an ordinary file").
struct Error {
  std::string message;
};

// A value, or the Error saying why there is none. Operations whose failure the caller
// handles return one; failures nobody handles throw RunFailure instead.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error.message)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  // Empty when there is a value.
  const std::string& error() const { return error_; }

 private:
  std::optional<T> value_;
  std::string error_;
};

// The value of a Result that only says whether it worked.
struct Done {};

}  // namespace qv
