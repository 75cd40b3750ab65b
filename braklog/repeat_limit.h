#pragma once
// Keeps a flood of one kind of warning from pushing everything else out of the log: the
// first few records of a kind in a minute are written, the rest only counted, and the
// count is written once the minute is over ("… and 4,211 more in the last minute").
//
// A kind is the record's level, target and the message up to its first ':' (the text
// before the details that vary), so "relay connection failed: connecting 실패: …" from
// any peer is one kind.
//
// Not thread-safe on its own: the logger calls it under its lock.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "braklog/filter.h"

namespace braklog {

class RepeatLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kBurst = 10;
  static constexpr std::chrono::seconds kWindow{60};
  // Kinds remembered at once; past this, new kinds share one entry.
  static constexpr size_t kMaxKinds = 1024;

  struct Summary {
    Level level;
    std::string target;
    std::string message;  // "<kind> … and N more in the last minute"
  };
  struct Decision {
    bool write = true;
    std::vector<Summary> summaries;  // to write before the record
  };

  Decision admit(Level level, std::string_view target, std::string_view message, Clock::time_point now);

 private:
  struct Kind {
    Level level;
    std::string target;
    std::string head;
    Clock::time_point start;
    size_t written = 0;
    uint64_t suppressed = 0;
  };
  void summarise_ended(Clock::time_point now, std::vector<Summary>& out);
  std::unordered_map<std::string, Kind> kinds_;
};

// 4211 → "4,211".
std::string with_thousands(uint64_t n);

}  // namespace braklog
