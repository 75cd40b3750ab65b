/*
 * Turns a byte stream into a 64-bit digest: whole 8-byte blocks are mixed into four state words
 * and the remainder is held back for the next call or for finish, so how the input is split
 * between calls does not alter the result.
 */
#include "base/siphash.h"

namespace base {
namespace {

constexpr uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
  v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
  v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
  v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
}

inline uint64_t load_le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

SipHash13::SipHash13(uint64_t k0, uint64_t k1)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

void SipHash13::update(const void* data, size_t size) {
  auto* p = static_cast<const unsigned char*>(data);
  total_ += size;
  auto compress = [this](uint64_t m) {
    v3_ ^= m;
    sip_round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  };
  // Bytes left over from the previous call complete their block first.
  if (tail_len_ > 0) {
    while (tail_len_ < 8 && size > 0) {
      tail_ |= uint64_t{*p++} << (8 * tail_len_++);
      --size;
    }
    // Still short of a block, so the bytes wait in the tail.
    if (tail_len_ < 8) return;
    compress(tail_);
    tail_ = 0;
    tail_len_ = 0;
  }
  for (; size >= 8; p += 8, size -= 8) compress(load_le64(p));
  // The tail is zero here, so OR is enough: 3 held bytes and 7 new ones compress one block and
  // leave 2.
  for (size_t i = 0; i < size; ++i) tail_ |= uint64_t{p[i]} << (8 * i);
  tail_len_ = size;
}

uint64_t SipHash13::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // At most 7 tail bytes fill the low 56 bits, which leaves the top byte free for the length.
  const uint64_t b = (total_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace base
