/*
 * Counts records per kind in a window that opens with the kind's first record, and decides whether
 * each one is written. No timer runs: ended windows are summarised and erased when the next record
 * of any kind is admitted, so a summary may come well after its minute.
 */
#include "braklog/repeat_limit.h"

#include <fmt/format.h>

namespace braklog {

std::string with_thousands(uint64_t n) {
  // Filled from the right: at most 20 digits and 6 separators.
  char buf[32];
  size_t at = sizeof buf;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) buf[--at] = ',';
    buf[--at] = static_cast<char>('0' + n % 10);
    n /= 10;
    ++digits;
  } while (n > 0);
  return std::string(buf + at, sizeof buf - at);
}

void RepeatLimit::summarise_ended(Clock::time_point now, std::vector<Summary>& out) {
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& k = it->second;
    if (now - k.start < kWindow) {
      ++it;
      continue;
    }
    if (k.suppressed > 0) {
      out.push_back(Summary{k.level, k.target,
                            fmt::format("{} … and {} more in the last minute", k.head, with_thousands(k.suppressed))});
    }
    it = kinds_.erase(it);
  }
}

RepeatLimit::Decision RepeatLimit::admit(Level level, std::string_view target, std::string_view message,
                                         Clock::time_point now) {
  Decision d;
  summarise_ended(now, d.summaries);
  // Without a ':' find gives npos, and the whole message is the head.
  std::string_view head = message.substr(0, message.find(':'));
  std::string key = fmt::format("{}\x1f{}\x1f{}", static_cast<int>(level), target, head);
  auto it = kinds_.find(key);
  if (it == kinds_.end()) {
    // Other keys start with the level's number, so this one cannot collide with them. The shared
    // entry keeps the level and target of the record that created it.
    if (kinds_.size() >= kMaxKinds) {
      // A flood of ever-new kinds is one kind of its own.
      key.assign(1, '\x1f');
      head = std::string_view("(many kinds)");
      it = kinds_.find(key);
    }
    if (it == kinds_.end()) {
      it = kinds_.emplace(key, Kind{level, std::string(target), std::string(head), now, 0, 0}).first;
    }
  }
  Kind& k = it->second;
  if (k.written < kBurst) {
    ++k.written;
    return d;
  }
  ++k.suppressed;
  d.write = false;
  return d;
}

}  // namespace braklog
