/*
 * Checks scrollback search over plain vectors of lines and over lines read from a ScreenModel.
 * Each case calls recompute with a query, the lines and the screen height, then reads back the
 * hits, the index or the counter text. Hits are scroll offsets counted up from the bottom, so the
 * newest match comes first. A blank query leaves the index alone, while any other recompute here
 * starts it again at 0.
 */
#include "terminal/term_search.h"

#include "terminal/screen_model.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace terminal {
namespace {

std::vector<std::string> history_with(size_t n, const std::vector<std::pair<size_t, std::string>>& marked) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) lines.push_back(fmt::format("plain {}", i));
  for (const auto& [i, text] : marked) lines[i] = text;
  return lines;
}

TEST(TermSearch, HitsAreOffsetsThatBringLinesToTheTop) {
  auto lines = history_with(100, {{3, "a needle"}, {50, "needle b"}, {95, "the NEEDLE"}});
  TermSearch s;
  s.recompute("needle", lines, 14);
  EXPECT_EQ(s.hits(), (std::vector<uint64_t>{0, 36, 83}));
  EXPECT_EQ(search_counter_text("needle", s.hits().size(), s.index(), "No results"), "1/3");
  EXPECT_EQ(s.move(1), 36u);
  EXPECT_EQ(s.move(1), 83u);
  EXPECT_EQ(s.move(1), 0u);  // from the last back to the first
  EXPECT_EQ(s.move(-1), 83u);  // from the first to the last
  EXPECT_EQ(s.index(), 2u);
}

TEST(TermSearch, ScreenRowsShareOneHit) {
  auto lines = history_with(40, {{30, "x needle"}, {35, "needle"}});
  TermSearch s;
  s.recompute("needle", lines, 14);
  EXPECT_EQ(s.hits(), (std::vector<uint64_t>{0}));
}

TEST(TermSearch, QueryIsTrimmedAndLowerCased) {
  auto lines = history_with(20, {{2, "x \xc3\xa4" "bc y"}});
  TermSearch s;
  // U+3000, the ideographic space, is trimmed too. The literal is split because the hex escape
  // would otherwise swallow the B and C after it.
  s.recompute("  \xc3\x84" "BC\xe3\x80\x80 ", lines, 14);
  EXPECT_EQ(s.hits(), (std::vector<uint64_t>{4}));
}

// Canonically equal texts are equal to the search: "café" typed composed or decomposed
// finds a screen that printed either form.
TEST(TermSearch, CanonicallyEqualTextIsFoundInEitherForm) {
  const std::string composed = "caf\u00e9", decomposed = "cafe\u0301";
  for (const std::string& printed : {composed, decomposed}) {
    ScreenModel screen(5, 40);
    screen.feed("one\r\nthe " + printed + " menu\r\nthree");
    const auto lines = screen.history_lines();
    for (const std::string& typed : {composed, decomposed, std::string("CAF\u00c9"), std::string("CAFE\u0301")}) {
      SCOPED_TRACE((printed == composed ? "composed screen, typed " : "decomposed screen, typed ") + typed);
      TermSearch s;
      s.recompute(typed, lines, 5);
      EXPECT_EQ(s.hits(), (std::vector<uint64_t>{0}));
    }
    // A different accent is a different text.
    TermSearch other;
    other.recompute("cafe\u0300", lines, 5);
    EXPECT_TRUE(other.hits().empty());
  }
}

TEST(TermSearch, BlankQueryAndNoHits) {
  auto lines = history_with(20, {});
  TermSearch s;
  s.set_index(2);
  s.recompute("   ", lines, 14);
  EXPECT_TRUE(s.hits().empty());
  EXPECT_EQ(s.index(), 2u);  // a blank query leaves the index
  EXPECT_EQ(search_counter_text("   ", 0, 0, "No results"), "");
  s.recompute("absent", lines, 14);
  EXPECT_EQ(search_counter_text("absent", s.hits().size(), s.index(), "No results"), "No results");
  EXPECT_EQ(s.move(1), std::nullopt);
  EXPECT_EQ(s.index(), 0u);
}

TEST(TermSearch, IndexPastTheHitsIsClampedForTheCounterAndResetOnRecompute) {
  auto lines = history_with(100, {{3, "needle"}, {50, "needle"}, {95, "needle"}});
  // Index 5 counts from zero and would read 6/3 without the clamp.
  EXPECT_EQ(search_counter_text("needle", 3, 5, "No results"), "3/3");
  TermSearch s;
  s.set_index(5);
  s.recompute("needle", lines, 14);
  EXPECT_EQ(s.index(), 0u);
}

}  // namespace
}  // namespace terminal
