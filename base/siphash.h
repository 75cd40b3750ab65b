#pragma once
// SipHash-1-3 over a byte stream, fed incrementally. Session file names and render
// cache keys are derived from it, so its output must never change. Its keys are
// public wherever it is used here: it names things, it does not protect a map from
// chosen inputs.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace base {

// Incremental SipHash-1-3 (one compression round per 8-byte block, three finalisation
// rounds) with a 128-bit key.
class SipHash13 {
 public:
  explicit SipHash13(uint64_t k0 = 0, uint64_t k1 = 0);

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  void update_byte(uint8_t byte) { update(&byte, 1); }
  // The digest of everything fed so far; the hasher is not changed.
  uint64_t finish() const;

 private:
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // pending bytes, little-endian, fewer than 8
  size_t tail_len_ = 0;
  uint64_t total_ = 0;   // bytes fed, its low byte enters the last block
};

}  // namespace base
