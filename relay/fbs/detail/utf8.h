#pragma once
// UTF-8 validation for the codec, which checks every string of every request: the same
// answer as base::utf8::is_valid, with ASCII stretches skipped eight bytes at a time.
// An ASCII byte is never part of a multi-byte character, so each run of non-ASCII
// bytes between them is valid or not on its own.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/utf8.h"

namespace relay::fbs::detail {

inline bool valid_utf8(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
    if (i == n) break;
    size_t end = i;
    while (end < n && static_cast<unsigned char>(p[end]) >= 0x80) ++end;
    if (!base::utf8::is_valid(s.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

}  // namespace relay::fbs::detail
