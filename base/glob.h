#pragma once
// Glob patterns for finding files by path, as the agent's file tools use them.
//
// Rules: matching is case-sensitive; a backslash takes the next character literally;
// "*" matches any run of characters and "?" any one character, both including "/", so
// "*.rs" matches "src/main.rs"; "**/" matches zero or more leading directories, so
// "**/*.ts" also matches "a.ts"; "[...]" is a class with ranges, negated by a leading
// "!" or "^"; "{a,b}" is an alternation (and may nest).

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace re2 {
class RE2;
}

namespace base {

class Glob {
 public:
  // Compiles a pattern; a malformed one (an unclosed class or alternation, a trailing
  // backslash) gives an error whose message says what is wrong.
  static Result<Glob> compile(std::string_view pattern);

  // True when the whole of `path` matches.
  bool matches(std::string_view path) const;

  const std::string& pattern() const { return pattern_; }

 private:
  Glob() = default;
  std::string pattern_;
  // Set when the pattern has no special characters: matching is a comparison.
  bool literal_ = false;
  std::string literal_text_;
  std::shared_ptr<const re2::RE2> re_;
};

}  // namespace base
