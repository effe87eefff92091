#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace qv {

// Where a platform operation was called from; FailureLocation turns it into a fixed location.
struct CallSite {
  const char* file;
  int line;
  static constexpr CallSite Here(const char* f = __builtin_FILE(), int l = __builtin_LINE()) {
    return {f, l};
  }
};

// An unchecked failure of a platform operation: the message of the failure report in what(),
// the failing call site in where(). Only main catches it.
class RunFailure : public std::runtime_error {
 public:
  RunFailure(const std::string& message, CallSite where);
  CallSite where() const { return where_; }

 private:
  CallSite where_;
};

// Throws RunFailure with the message and the call site.
[[noreturn]] void Fail(std::string_view message, CallSite where);

// The value of an operation whose failure nobody handles: its Error becomes RunFailure, thrown
// at where. The throwing form of an operation is its Result form passed through this.
template <typename T>
T OrFail(Result<T> result, CallSite where) {
  if (!result) {
    Fail(result.error(), where);
  }
  return std::move(*result);
}

// The location printed for a call site: four and four upper-case hex digits ("1A2B:3C4D"),
// the same for the same source file name and line in every build.
std::string FailureLocation(CallSite where);

}  // namespace qv
