#pragma once
// One ignore file (`.gitignore`, `.ignore`, `info/exclude` or git's global excludes
// file) compiled once into matchers, with git's gitignore(5) semantics: blank lines
// and "#" comments, trailing spaces dropped unless escaped, "!" negation, a trailing
// "/" for directories only, a "/" before the end anchoring the pattern to the file's
// directory, "*", "?", "[...]" not crossing "/", and "**" across directories. Within
// one list the last matching line wins. Case-sensitive.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace base::detail {

enum class IgnoreVerdict { None, Ignore, Keep };

class IgnoreList {
 public:
  static IgnoreList parse(std::string_view content);

  // `rel` is the entry's path relative to the list's directory ("/"-joined, no leading
  // "/"), `name` its last component.
  IgnoreVerdict match(std::string_view rel, std::string_view name, bool is_dir) const;

  bool empty() const { return rules_.empty(); }
  size_t size() const { return rules_.size(); }

 private:
  enum class Kind { Literal, Suffix, Prefix, Any, Regex, Never };
  struct Rule {
    Kind kind = Kind::Never;
    std::string text;  // literal, suffix or prefix
    std::shared_ptr<const re2::RE2> re;
    bool negate = false;
    bool dir_only = false;
    bool basename = false;  // no "/" in the pattern: matched against the name alone
  };
  static Rule compile(std::string_view line);
  static bool rule_matches(const Rule& r, std::string_view text);

  std::vector<Rule> rules_;
};

}  // namespace base::detail
