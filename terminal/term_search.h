#pragma once
// Search over the terminal's history. A hit is the scroll offset that brings a
// matching line to the top of the view (0 for a line on the live screen).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace terminal {

class TermSearch {
 public:
  // Rebuilds the hits for `query` (trimmed of white space, lower-cased) over `lines`
  // (history_lines, oldest first) of a screen with `rows` rows. A blank query leaves no
  // hits and the index as it was; an index past the new hits returns to 0.
  void recompute(std::string_view query, const std::vector<std::string>& lines, uint16_t rows);
  // Empties the hits and keeps the index (no terminal, or the bar not on the terminal).
  void clear() { hits_.clear(); }

  // Moves the current hit by `step`, wrapping at both ends; returns the offset to
  // scroll to, or none when there are no hits (the index becomes 0).
  std::optional<uint64_t> move(int32_t step);
  // The current hit's offset while the index lies inside the hits.
  std::optional<uint64_t> current() const;

  const std::vector<uint64_t>& hits() const { return hits_; }
  uint32_t index() const { return index_; }
  void set_index(uint32_t index) { index_ = index; }
  void reset() {
    hits_.clear();
    index_ = 0;
  }

 private:
  std::vector<uint64_t> hits_;
  uint32_t index_ = 0;
};

// The search bar's counter: empty for a blank query, `none_text` without matches,
// else "i/n" with the index clamped to the last match.
std::string search_counter_text(std::string_view query, size_t count, size_t index,
                                std::string_view none_text);

}  // namespace terminal
