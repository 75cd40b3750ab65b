#pragma once
// UTF-8 validation for the codec, which checks every string of every request and reply:
// the same answer as base::utf8::is_valid (well-formed sequences of Unicode's table of
// UTF-8 byte sequences: no overlong forms, no surrogates, nothing above U+10FFFF), with
// ASCII stretches skipped eight bytes at a time and each multi-byte character checked
// in place rather than decoded.

#include <cstdint>
#include <cstring>
#include <string_view>

namespace relay::fbs::detail {

inline bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  auto cont = [p](size_t at) { return (p[at] & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    if (p[i] < 0x80) {
      while (i + 8 <= n) {
        uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (word & 0x8080808080808080ull) break;
        i += 8;
      }
      while (i < n && p[i] < 0x80) ++i;
      continue;
    }
    const unsigned char c = p[i];
    if (c < 0xC2) return false;  // a stray continuation byte or an overlong two-byte form
    if (c < 0xE0) {
      if (i + 1 >= n || !cont(i + 1)) return false;
      i += 2;
    } else if (c < 0xF0) {
      if (i + 2 >= n || !cont(i + 1) || !cont(i + 2)) return false;
      if (c == 0xE0 && p[i + 1] < 0xA0) return false;  // overlong
      if (c == 0xED && p[i + 1] > 0x9F) return false;  // surrogate
      i += 3;
    } else if (c < 0xF5) {
      if (i + 3 >= n || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return false;
      if (c == 0xF0 && p[i + 1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[i + 1] > 0x8F) return false;  // above U+10FFFF
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace relay::fbs::detail
