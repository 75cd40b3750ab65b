/*
 * Turns a directive string into a list of targets with levels plus one base level, and answers
 * which level a record of a given target must reach. Parsing leaves the longest target first, so a
 * lookup can stop at its first match and falls back to the base level when there is none. The
 * cached variant stores the answers of that same lookup under a reader-writer lock. Its filter is
 * not changed after construction, so cached entries never go stale.
 */
#include "braklog/filter.h"

#include <algorithm>
#include <cctype>

namespace braklog {
namespace {

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The target must end after the directive or go on with "::", so "agent" covers "agent::mcp" but
// not "agentx".
bool matches(std::string_view target, std::string_view directive) {
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace

bool parse_level(std::string_view text, Level& out) {
  static constexpr std::pair<std::string_view, Level> kLevels[] = {
      {"trace", Level::Trace}, {"debug", Level::Debug}, {"info", Level::Info},
      {"warn", Level::Warn},   {"error", Level::Error}, {"off", Level::Off},
  };
  for (const auto& [name, level] : kLevels) {
    if (text.size() == name.size() &&
        std::equal(text.begin(), text.end(), name.begin(),
                   [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
      out = level;
      return true;
    }
  }
  return false;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace: return "TRACE";
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Off: return "OFF";
  }
  return "?";
}

Filter Filter::parse(std::string_view directives, std::vector<std::string>* rejected) {
  Filter f;
  size_t start = 0;
  // With `<=`, a trailing comma gives one last empty piece, which is skipped; for "a," start goes
  // 0, 2, 3 and the loop ends.
  while (start <= directives.size()) {
    size_t end = directives.find(',', start);
    if (end == std::string_view::npos) end = directives.size();
    const std::string_view directive = trim_ascii(directives.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    Level level;
    const size_t eq = directive.find('=');
    if (eq == std::string_view::npos) {
      if (parse_level(directive, level)) {
        f.base_ = level;
        continue;
      }
    } else {
      const std::string_view target = trim_ascii(directive.substr(0, eq));
      if (!target.empty() && parse_level(trim_ascii(directive.substr(eq + 1)), level)) {
        // A later directive for the same target replaces the earlier one.
        auto it = std::find_if(f.targets_.begin(), f.targets_.end(),
                               [&](const auto& t) { return t.first == target; });
        if (it != f.targets_.end()) {
          it->second = level;
        } else {
          f.targets_.emplace_back(std::string(target), level);
        }
        continue;
      }
    }
    // Reached by a bare word that is no level, an empty target, or an unknown level after '='.
    if (rejected) rejected->emplace_back(directive);
  }
  // threshold() takes the first match, so "agent::mcp" has to stand before "agent".
  std::stable_sort(f.targets_.begin(), f.targets_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  return f;
}

Level Filter::threshold(std::string_view target) const {
  for (const auto& [name, level] : targets_) {
    if (matches(target, name)) return level;
  }
  return base_;
}

// The directives are walked with no lock held, so two threads may compute the same target; emplace
// keeps the first entry and both levels are equal. Once the cache is full, new targets are
// computed on each call.
Level CachedFilter::threshold(std::string_view target) const {
  {
    std::shared_lock lock(mutex_);
    auto it = cache_.find(target);
    if (it != cache_.end()) return it->second;
  }
  const Level level = filter_.threshold(target);
  std::unique_lock lock(mutex_);
  if (cache_.size() < kMaxCached) cache_.emplace(std::string(target), level);
  return level;
}

}  // namespace braklog
