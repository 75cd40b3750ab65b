#pragma once
// Splits one fuzzer input into the pieces a harness needs: choices, numbers and texts.
// Every read is defined on any input: once the bytes run out, choices are 0 and texts
// empty, so a harness never checks lengths itself and short inputs stay meaningful.
//
// Texts are separated by a line "%%" (the bytes "\n%%\n"), so that seeds can be written
// as plain text files:
//
//   fuzz::FuzzInput in(data, size);
//   switch (in.pick(3)) { ... }           // one byte chooses
//   std::string_view pattern = in.part(); // up to the next "\n%%\n"
//   std::string_view text = in.rest();    // all that is left
//
// (clang's own data provider lives among its builtin headers, which the g++ build
// that replays the inputs must not include.)

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fuzz {

inline constexpr std::string_view kPartSeparator = "\n%%\n";

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}
  explicit FuzzInput(std::string_view bytes) : rest_(bytes) {}

  bool empty() const { return rest_.empty(); }
  std::size_t remaining() const { return rest_.size(); }

  // One byte; 0 once the input is used up.
  uint8_t byte() {
    if (rest_.empty()) return 0;
    auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  bool flag() { return (byte() & 1) != 0; }
  // A number in [0, n): one byte for n ≤ 256, two bytes above. n = 0 gives 0.
  std::size_t pick(std::size_t n) {
    if (n == 0) return 0;
    std::size_t v = byte();
    if (n > 256) v = v << 8 | byte();
    return v % n;
  }
  // Eight bytes, little endian; missing bytes count as 0.
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(byte()) << (8 * i);
    return v;
  }
  // At most n bytes.
  std::string_view take(std::size_t n) {
    if (n > rest_.size()) n = rest_.size();
    std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }
  // The bytes up to the next separator (which is consumed), or all that is left.
  std::string_view part() {
    std::size_t at = rest_.find(kPartSeparator);
    if (at == std::string_view::npos) return rest();
    std::string_view out = rest_.substr(0, at);
    rest_.remove_prefix(at + kPartSeparator.size());
    return out;
  }
  std::string_view rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }

 private:
  std::string_view rest_;
};

}  // namespace fuzz
