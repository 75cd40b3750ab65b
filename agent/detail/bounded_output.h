#pragma once
// Collects a stream's output decoded as lossy UTF-8 while keeping only what the output
// cap can show: the whole text while it is short, else its head and its tail.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace agent::detail {

class BoundedText {
 public:
  void feed(std::string_view bytes);
  // Decodes bytes held back at the end; call once when the stream has ended.
  void finish();

  uint64_t size() const { return size_; }
  bool whole() const { return size_ == head_.size(); }
  const std::string& head() const { return head_; }  // the first bytes (all while whole)
  std::string_view tail() const;                       // the last bytes (at most kTail)
  char last_byte() const;

  static constexpr size_t kHead = 30004;  // every text the cap leaves alone, plus a margin
  static constexpr size_t kTail = 8004;

 private:
  void append_decoded(std::string_view text);

  std::string pending_;  // an incomplete character at the end of the last read
  std::string head_;
  std::string tail_;  // rolling; may hold more than kTail bytes between trims
  uint64_t size_ = 0;
};

// Equals cap_output of: out, then (when err is not empty) a line feed if out is not
// empty and does not end with one, then err, then `note`.
std::string capped_combination(const BoundedText& out, const BoundedText& err, std::string_view note);

}  // namespace agent::detail
