/*
 * Scores a candidate that contains the query's characters in order, ignoring case. Each query
 * character takes the leftmost fitting position after the previous one; no better-scoring
 * alignment is sought. The constructor lowercases the query once, then run chooses a byte path
 * when both texts are ASCII and a decoding path otherwise. The two paths repeat the same scoring
 * rules, so a change to one belongs in the other. The decoding path rewrites buffers held in the
 * Matcher, so threads must not share one without locking.
 */
#include "fuzzy/fuzzy.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace fuzzy {
namespace {

// Each matched character earns one of the first four values by its place, plus position_value. For
// "fb" in "fooBar", 'f' earns 28 + 0 and 'B' at 3 earns 22 - 2, in all 48; in "foo_bar", 'b' at 4
// earns 24 - 3, in all 49.
constexpr int32_t kStart = 28;
constexpr int32_t kAfterSeparator = 24;
constexpr int32_t kHump = 22;
constexpr int32_t kPlain = 8;
constexpr int32_t kRun = 18;
constexpr int32_t kFirstPerPosition = 3;
constexpr int32_t kFirstFloor = -15;
constexpr int32_t kGapFloor = -10;

constexpr bool is_separator(char32_t c) {
  return c == ' ' || c == '-' || c == '.' || c == '/' || c == ':' || c == '\\' || c == '_';
}

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

struct LowerTable {
  char map[256];
  constexpr LowerTable() : map() {
    for (int i = 0; i < 256; ++i) map[i] = ascii_lower(static_cast<char>(i));
  }
};
constexpr LowerTable kLower;
constexpr bool ascii_is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool ascii_is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

// The first position at or after `start` whose byte lowercases to `qc` (itself
// lowercase), or `n`. memchr scans many bytes at a time.
size_t find_folded(const char* s, size_t start, size_t n, char qc) {
  if (start >= n) return n;
  const void* hit = std::memchr(s + start, qc, n - start);
  size_t p = hit ? static_cast<size_t>(static_cast<const char*>(hit) - s) : n;
  // The upper-case search covers only the bytes before the lower-case hit, so the earlier of the
  // two wins: for 'b' in "xBab" the first search gives 3 and the second gives 1.
  if (ascii_is_lower(static_cast<unsigned char>(qc)) && p > start) {
    const char upper = static_cast<char>(qc - 'a' + 'A');
    if (const void* up = std::memchr(s + start, upper, p - start)) p = static_cast<size_t>(static_cast<const char*>(up) - s);
  }
  return p;
}

bool is_lower(char32_t c) { return c < 128 ? ascii_is_lower(c) : base::utf8::is_lowercase(c); }
bool is_upper(char32_t c) { return c < 128 ? ascii_is_upper(c) : base::utf8::is_uppercase(c); }

void append_lower(std::u32string& out, char32_t c) {
  if (c < 128) {
    out.push_back(static_cast<char32_t>(ascii_lower(static_cast<char>(c))));
  } else {
    out += base::utf8::to_lower_full(c);
  }
}

// The first match pays 3 per skipped position down to -15, so position 2 costs 6 and position 9
// costs 15. Later ones earn kRun when adjacent, or pay 1 per skipped position down to -10. Callers
// search from prev + 1, so p - prev - 1 cannot wrap.
int32_t position_value(bool first, uint32_t p, uint32_t prev) {
  if (first) return std::max(-kFirstPerPosition * static_cast<int32_t>(std::min<uint32_t>(p, 1000)), kFirstFloor);
  if (p == prev + 1) return kRun;
  return std::max(-static_cast<int32_t>(std::min<uint32_t>(p - prev - 1, 1000)), kGapFloor);
}

}  // namespace

Matcher::Matcher(std::string_view query) {
  for (size_t i = 0; i < query.size();) {
    size_t len = 0;
    char32_t c = base::utf8::decode_at(query, i, &len);
    append_lower(query_, c);
    // Moving on by at least one byte ends the loop even if the decoder reports a length of 0.
    i += len ? len : 1;
  }
  // Tested on the lowercased query, since that is the text compared with candidates.
  ascii_query_ = std::all_of(query_.begin(), query_.end(), [](char32_t c) { return c < 128; });
  if (ascii_query_) {
    for (char32_t c : query_) query_ascii_.push_back(static_cast<char>(c));
  }
}

std::optional<int32_t> Matcher::score(std::string_view candidate) { return run(candidate, nullptr); }

std::optional<Match> Matcher::match(std::string_view candidate) {
  Match m;
  auto s = run(candidate, &m.indices);
  // A failed run may leave some positions in m.indices; they are dropped along with m.
  if (!s) return std::nullopt;
  m.score = *s;
  return m;
}

std::optional<int32_t> Matcher::run(std::string_view candidate, std::vector<uint32_t>* indices) {
  // An empty query matches every candidate with score 0 and no positions.
  if (query_.empty()) return 0;
  if (ascii_query_ && base::utf8::is_ascii(candidate)) return run_ascii(candidate, indices);
  return run_unicode(candidate, indices);
}

// Every character of the candidate is one byte and lowercases to one byte, so positions
// are byte offsets and the hump rule always applies.
std::optional<int32_t> Matcher::run_ascii(std::string_view cand, std::vector<uint32_t>* indices) const {
  const size_t n = cand.size();
  if (query_ascii_.size() > n) return std::nullopt;
  int32_t score = 0;
  size_t start = 0;
  uint32_t prev = 0;
  bool first = true;
  for (char qc : query_ascii_) {
    size_t p = find_folded(cand.data(), start, n, qc);
    if (p >= n) return std::nullopt;
    int32_t base;
    // Position 0 is tested first because the later branches read the character before p.
    if (p == 0) {
      base = kStart;
    } else if (is_separator(static_cast<unsigned char>(cand[p - 1]))) {
      base = kAfterSeparator;
    } else if (ascii_is_lower(static_cast<unsigned char>(cand[p - 1])) && ascii_is_upper(static_cast<unsigned char>(cand[p]))) {
      base = kHump;
    } else {
      base = kPlain;
    }
    uint32_t pos = static_cast<uint32_t>(p);
    score += base + position_value(first, pos, prev);
    if (indices) indices->push_back(pos);
    first = false;
    prev = pos;
    // Starting past the hit gives each query character its own position, so "oo" does not match
    // "fo".
    start = p + 1;
  }
  return score;
}

// Positions count lowercased characters, not bytes: in "éa" the 'a' is at 1, though its UTF-8
// offset is 2.
std::optional<int32_t> Matcher::run_unicode(std::string_view cand, std::vector<uint32_t>* indices) {
  orig_.clear();
  lower_.clear();
  for (size_t i = 0; i < cand.size();) {
    unsigned char b = static_cast<unsigned char>(cand[i]);
    if (b < 0x80) {
      orig_.push_back(b);
      lower_.push_back(static_cast<unsigned char>(kLower.map[b]));
      ++i;
      continue;
    }
    size_t len = 0;
    char32_t c = base::utf8::decode_at(cand, i, &len);
    orig_.push_back(c);
    append_lower_cached(c);
    i += len ? len : 1;
  }
  // The hump test reads orig_ at an index found in lower_. When a character lowercases to several,
  // the two no longer line up and the index could pass the end of orig_, so the test is switched
  // off for that candidate.
  const bool same_length = orig_.size() == lower_.size();
  const size_t n = lower_.size();
  int32_t score = 0;
  size_t start = 0;
  uint32_t prev = 0;
  bool first = true;
  for (char32_t qc : query_) {
    size_t p = start;
    while (p < n && lower_[p] != qc) ++p;
    if (p >= n) {
      if (indices) indices->clear();
      return std::nullopt;
    }
    int32_t base;
    if (p == 0) {
      base = kStart;
    } else if (is_separator(lower_[p - 1])) {
      base = kAfterSeparator;
    } else if (same_length && is_lower(orig_[p - 1]) && is_upper(orig_[p])) {
      base = kHump;
    } else {
      base = kPlain;
    }
    uint32_t pos = static_cast<uint32_t>(p);
    score += base + position_value(first, pos, prev);
    if (indices) indices->push_back(pos);
    first = false;
    prev = pos;
    start = p + 1;
  }
  return score;
}

// Each code point has one slot, its value modulo 1024, and a clash overwrites it: U+00E9 and
// U+04E9 both use slot 233. A slot holds one character, so longer lowercase forms are worked out
// again each time.
void Matcher::append_lower_cached(char32_t c) {
  constexpr size_t kSlots = 1024;
  if (lower_cache_.empty()) lower_cache_.resize(kSlots);
  CachedLower& slot = lower_cache_[c % kSlots];
  if (slot.cp == c) {
    lower_.push_back(slot.lower);
    return;
  }
  std::u32string lowered = base::utf8::to_lower_full(c);
  if (lowered.size() == 1) slot = CachedLower{c, lowered[0]};
  lower_ += lowered;
}

// Builds a Matcher for each call; to test many candidates, keep one Matcher so the lowercased
// query, buffers and cache are reused.
std::optional<Match> fuzzy_match(std::string_view query, std::string_view candidate) {
  return Matcher(query).match(candidate);
}

}  // namespace fuzzy
