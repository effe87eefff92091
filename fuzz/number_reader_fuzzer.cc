// The number reader over arbitrary words: a value or one of its two failures, nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "driver/read_number.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string word(reinterpret_cast<const char*>(data), size);
  try {
    qv::WorkingMaxFrom(word);
  } catch (const qv::RunFailure& failure) {
    std::string message = failure.what();
    if (message != "Overflow" && message != "Type mismatch") {
      std::abort();
    }
  }
  return 0;
}
