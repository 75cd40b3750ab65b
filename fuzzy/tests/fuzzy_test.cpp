#include "fuzzy/fuzzy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// Counts heap allocations so that the ASCII path can be shown to make none. (g++ under
// the sanitizers takes the free() inside these replacements for a mismatch.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

struct Case {
  const char* query;
  const char* candidate;
  bool matches;
  std::vector<uint32_t> indices;
  int32_t score;
};

TEST(FuzzyMatch, Table) {
  const Case cases[] = {
      {"ab", "ab", true, {0, 1}, 54},
      {"fb", "foo_bar", true, {0, 4}, 49},
      {"fb", "fooBar", true, {0, 3}, 48},
      {"x", "abcdefx", true, {6}, -7},
      {"B", "abc", true, {1}, 5},
      {"bc", "abxbc", true, {1, 4}, 11},
      {"aa", "a_a_aa", true, {0, 2}, 51},
      {"", "anything", true, {}, 0},
      {"", "", true, {}, 0},
      {"abc", "ab", false, {}, 0},
      {"a", "", false, {}, 0},
      {"ca", "cba", true, {0, 2}, 28 + 8 - 1},
      {"z", "aaaaaaaaaaaaaaaaaaaaz", true, {20}, 8 - 15},
      {"ad", "abbbbbbbbbbbbbbbbd", true, {0, 17}, 28 + 8 - 10},  // gap floor
      {"É", "café", true, {3}, 8 - 9},
      {"fé", "FOO-É", true, {0, 4}, 28 + 24 - 3},
      // U+0130 lowercases to "i" and U+0307: positions after it move by one, and no hump
      // counts anywhere in the candidate although aB would be one.
      {"ab", "\xC4\xB0" "aB", true, {2, 3}, (8 - 6) + (8 + 18)},
      {"b", "aB", true, {1}, 22 - 3},
      {"i", "\xC4\xB0", true, {0}, 28},
  };
  for (const Case& c : cases) {
    auto m = fuzzy::fuzzy_match(c.query, c.candidate);
    ASSERT_EQ(m.has_value(), c.matches) << c.query << " / " << c.candidate;
    if (!m) continue;
    EXPECT_EQ(m->indices, c.indices) << c.query << " / " << c.candidate;
    EXPECT_EQ(m->score, c.score) << c.query << " / " << c.candidate;
    fuzzy::Matcher matcher(c.query);
    EXPECT_EQ(matcher.score(c.candidate), std::optional<int32_t>(c.score)) << c.query << " / " << c.candidate;
  }
}

TEST(FuzzyMatch, AsciiScoringAllocatesNothing) {
  fuzzy::Matcher m("srcmain");
  const char* candidates[] = {"src/brackwin/main.cpp", "docs/readme.md", "SRC/Main.RS", "s"};
  long before = g_allocations.load();
  int matched = 0;
  for (int round = 0; round < 100; ++round) {
    for (const char* c : candidates) matched += m.score(c).has_value();
  }
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_EQ(matched, 200);
}

}  // namespace
