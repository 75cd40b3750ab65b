/*
 * Turns matching history lines into ascending, distinct scroll offsets and steps one index through
 * them. recompute fills the list that move and current read, so it has to run again when the
 * lines, rows or query change.
 */
#include "terminal/term_search.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/nfc.h"
#include "base/utf8.h"

namespace terminal {

void TermSearch::recompute(std::string_view query, const std::vector<std::string>& lines, uint16_t rows) {
  hits_.clear();
  // Both sides lower-cased and composed: "é" typed as one character finds the "e" and
  // combining accent a program printed, and the other way round.
  std::string needle = base::utf8::to_nfc(base::utf8::to_lower(base::utf8::trim(query)));
  if (needle.empty()) return;
  const uint64_t n = lines.size();
  const uint64_t top = n > rows ? n - rows : 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (base::utf8::to_nfc(base::utf8::to_lower(lines[i])).find(needle) == std::string::npos) continue;
    hits_.push_back(top > i ? top - i : 0);
  }
  std::sort(hits_.begin(), hits_.end());
  hits_.erase(std::unique(hits_.begin(), hits_.end()), hits_.end());
  if (index_ >= hits_.size()) index_ = 0;
}

std::optional<uint64_t> TermSearch::move(int32_t step) {
  if (hits_.empty()) {
    index_ = 0;
    return std::nullopt;
  }
  const int64_t n = int64_t(hits_.size());
  const int64_t cur = std::min<int64_t>(index_, n - 1);
  // The remainder keeps the dividend's sign: step -1 from index 0 of 3 gives -1, and adding n
  // makes it 2.
  int64_t next = (int64_t(step) + cur) % n;
  if (next < 0) next += n;
  index_ = uint32_t(next);
  return hits_[index_];
}

std::optional<uint64_t> TermSearch::current() const {
  if (index_ < hits_.size()) return hits_[index_];
  return std::nullopt;
}

std::string search_counter_text(std::string_view query, size_t count, size_t index,
                                std::string_view none_text) {
  if (base::utf8::trim(query).empty()) return "";
  if (count == 0) return std::string(none_text);
  // A count of zero has returned above, so count - 1 cannot wrap around.
  return fmt::format("{}/{}", std::min(index, count - 1) + 1, count);
}

}  // namespace terminal
