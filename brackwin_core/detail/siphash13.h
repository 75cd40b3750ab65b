#pragma once
// SipHash-1-3 (one compression round, three finalisation rounds) over a byte
// stream. Session file names are derived from it, so its output must never change.

#include <cstdint>
#include <string_view>

namespace brackwin_core::detail {

class SipHasher13 {
 public:
  SipHasher13(uint64_t k0, uint64_t k1);
  void write(std::string_view bytes);
  void write_byte(uint8_t byte);
  uint64_t finish() const;

 private:
  void absorb(uint64_t m);

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;     // pending bytes, little-endian
  unsigned ntail_ = 0;    // how many bytes tail_ holds
  uint64_t length_ = 0;   // total bytes written
};

}  // namespace brackwin_core::detail
