#pragma once
// Which records pass: a filter of comma-separated directives, each a level or
// "target=level". A target matches itself and its "::"-children; the longest matching
// target wins; records of other targets are held against the bare level (the last
// one given, error when none is).

#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace braklog {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

// "trace", "debug", "info", "warn", "error", "off" (any case); false otherwise.
bool parse_level(std::string_view text, Level& out);
std::string_view level_name(Level level);

class Filter {
 public:
  // Unparsable directives are skipped and, when `rejected` is given, listed there.
  static Filter parse(std::string_view directives, std::vector<std::string>* rejected = nullptr);

  // The least severe level that passes for `target` (Off: nothing passes).
  Level threshold(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const {
    return level != Level::Off && level >= threshold(target);
  }

 private:
  Level base_ = Level::Error;
  std::vector<std::pair<std::string, Level>> targets_;  // longest target first
};

// A Filter that remembers its decision per target, so that a record costs one map
// lookup instead of a walk over the directives. Safe to call from any thread.
class CachedFilter {
 public:
  explicit CachedFilter(Filter filter) : filter_(std::move(filter)) {}

  Level threshold(std::string_view target) const;
  bool enabled(std::string_view target, Level level) const {
    return level != Level::Off && level >= threshold(target);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Targets are few and fixed in code; the bound only guards against callers that
  // make them up at run time.
  static constexpr size_t kMaxCached = 4096;

  Filter filter_;
  mutable std::shared_mutex mutex_;
  mutable std::unordered_map<std::string, Level, Hash, std::equal_to<>> cache_;
};

}  // namespace braklog
