/*
 * Throws failures that carry their call site, and turns a call site into a short printable
 * location by hashing the file's base name and line number.
 */
#include "base/failure.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv {

RunFailure::RunFailure(const std::string& message, CallSite where)
    : std::runtime_error(message), where_(where) {}

void Fail(std::string_view message, CallSite where) {
  throw RunFailure(std::string(message), where);
}

std::string FailureLocation(CallSite where) {
  // Only the file's own name counts, so every build and checkout prints the same location.
  const char* base = std::strrchr(where.file, '/');
  base = base == nullptr ? where.file : base + 1;
  // The start value and multiplier of 32-bit FNV-1a.
  uint32_t hash = 2166136261u;
  auto mix = [&hash](uint8_t byte) {
    hash ^= byte;
    hash *= 16777619u;
  };
  for (const char* p = base; *p != '\0'; ++p) {
    mix(static_cast<uint8_t>(*p));
  }
  // Taken low byte first by shifting, so the machine's byte order has no effect.
  for (int shift = 0; shift < 32; shift += 8) {
    mix(static_cast<uint8_t>(static_cast<uint32_t>(where.line) >> shift));
  }
  // Nine characters and the closing NUL.
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", hash >> 16, hash & 0xFFFFu);
  return text;
}

}  // namespace qv
