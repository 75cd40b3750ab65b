#pragma once
// Fuzzy matching of what the user typed against a candidate text: a case-insensitive
// subsequence of characters, scored so that matches at the start, after a separator,
// at a lowercase-to-uppercase hump and in unbroken runs rank high, while a late first
// match and gaps cost points. The match is the leftmost one, never revised.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fuzzy {

struct Match {
  // One per character of the lowercased query: positions in characters of the
  // lowercased candidate, strictly increasing.
  std::vector<uint32_t> indices;
  int32_t score = 0;
};

// Matches `query` against `candidate`; none when the query is not a subsequence.
std::optional<Match> fuzzy_match(std::string_view query, std::string_view candidate);

// The same matching with the query prepared once, for ranking many candidates. Scoring
// an ASCII candidate allocates nothing. Not for use by several threads at once.
class Matcher {
 public:
  explicit Matcher(std::string_view query);

  // The score of the match, or none.
  std::optional<int32_t> score(std::string_view candidate);
  // The full match, or none.
  std::optional<Match> match(std::string_view candidate);

 private:
  std::optional<int32_t> run(std::string_view candidate, std::vector<uint32_t>* indices);
  std::optional<int32_t> run_ascii(std::string_view candidate, std::vector<uint32_t>* indices) const;
  std::optional<int32_t> run_unicode(std::string_view candidate, std::vector<uint32_t>* indices);
  void append_lower_cached(char32_t c);

  std::u32string query_;     // lowercased
  std::string query_ascii_;  // the same, when every character is ASCII
  bool ascii_query_ = false;
  // Buffers of the non-ASCII path, kept between calls.
  std::u32string orig_;
  std::u32string lower_;
  // Lowercase mappings of non-ASCII characters that map to one character, direct-mapped
  // by code point, so that a long candidate list does not ask ICU for every character.
  struct CachedLower {
    char32_t cp = 0;  // 0: empty slot
    char32_t lower = 0;
  };
  std::vector<CachedLower> lower_cache_;
};

}  // namespace fuzzy
