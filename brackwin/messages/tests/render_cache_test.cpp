#include <gtest/gtest.h>

#include <random>

#include "brackwin/messages/agent_notes.h"

#include "brackwin/messages/content_hash.h"
#include "brackwin/messages/gen_cache.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/tests/test_util.h"
#include "brackwin/messages/text_render_cache.h"
#include "brackwin_core/theme.h"

namespace brackwin {
namespace {

// Reference values from Python with PYTHONHASHSEED=0, whose hash(bytes) is SipHash-1-3
// with a zero key, over the encoded bytes.
TEST(ContentHash, ReferenceVectors) {
  EXPECT_EQ(text_key("abc"), 0xef09e0f4895a251dULL);
  EXPECT_EQ(text_key(""), 0x30406ea523c53defULL);
  EXPECT_EQ(text_key("한국어"), 0x349d5af67e5f1c97ULL);
  EXPECT_EQ(table_key({"a", "bb"}, {{"ccccc"}}), 0x809117b445b8766fULL);
  EXPECT_EQ(list_key({{0, "\u2022", "one"}, {1, "2.", "two"}}), 0x531dd2e0264308a7ULL);
  // The stored-records session id hashes "app" 0xFF "main" 0xFF.
  EXPECT_EQ(ContentHasher().text("app").text("main").finish(), 0xd77b4d6570a0c6b6ULL);
}

using IntCache = GenCache<int>;
std::shared_ptr<const int> val(int v) { return std::make_shared<const int>(v); }

TEST(GenCache, FullyUsedCacheGrowsPastCapacity) {
  IntCache cache(3);
  for (int k = 0; k < 3; ++k) cache.insert(k, val(k));
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(cache.lookup(k));  // marks are set already; looked up again
  cache.insert(3, val(3));  // sweep clears marks, removes none
  EXPECT_EQ(cache.size(), 4u);
  EXPECT_EQ(cache.stats().sweeps, 1u);
  EXPECT_EQ(cache.stats().evicted, 0u);
}

TEST(GenCache, SweepRemovesExactlyTheUntouchedAndClearsTheRest) {
  IntCache cache(4);
  for (int k = 0; k < 4; ++k) cache.insert(k, val(k));
  cache.insert(4, val(4));  // first sweep keeps all (inserted since) and clears their marks
  ASSERT_TRUE(cache.lookup(1));
  cache.insert(5, val(5));  // second sweep: 0, 2 and 3 untouched; 1 and 4 stay, unmarked
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.stats().evicted, 3u);
  for (int gone : {0, 2, 3}) EXPECT_FALSE(cache.lookup(gone)) << gone;
  cache.insert(6, val(6));  // below capacity: no sweep
  cache.insert(7, val(7));  // third sweep: 1 and 4 lost their marks and were not used since
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_FALSE(cache.lookup(1));
  EXPECT_FALSE(cache.lookup(4));
}

TEST(GenCache, InsertingAnExistingKeyReplacesAndMarksIt) {
  IntCache cache(4);
  for (int k = 1; k <= 5; ++k) cache.insert(k, val(k));  // sweep before 5 clears 1..4
  ASSERT_TRUE(cache.lookup(1));
  cache.insert(6, val(6));  // keeps 1 and 5 unmarked, drops 2..4
  ASSERT_EQ(cache.size(), 3u);
  cache.insert(5, val(55));  // below capacity: replaced and marked
  EXPECT_EQ(cache.size(), 3u);
  cache.insert(7, val(7));
  cache.insert(8, val(8));  // sweep: only 1 is unmarked
  EXPECT_FALSE(cache.lookup(1));
  ASSERT_TRUE(cache.lookup(5));
  EXPECT_EQ(*cache.lookup(5), 55);
  EXPECT_EQ(cache.size(), 4u);
}

TEST(GenCache, ValueOutlivesItsEviction) {
  IntCache cache(1);
  cache.insert(1, val(11));
  auto kept = cache.lookup(1);
  cache.insert(2, val(2));  // 1 was looked up: kept, mark cleared
  cache.insert(3, val(3));  // now 1 goes
  EXPECT_FALSE(cache.lookup(1));
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, 11);
}

TEST(GenCache, ClearEmpties) {
  IntCache cache(8);
  cache.insert(1, val(1));
  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.lookup(1));
}

// Selects a theme for one test and goes back to the default after it.
class ThemeScope {
 public:
  explicit ThemeScope(std::string_view id) { brackwin_core::theme::set_theme(id); }
  ~ThemeScope() { brackwin_core::theme::set_theme("dark"); }
};

TEST(CachedTextRender, MarkdownLinksFirstThenBareLinksAndSecondCallHits) {
  RenderedTextsCache cache(kRenderedTextsCacheCapacity);
  const std::string text = "[a.com](https://a.com) and b.io";
  auto first = cached_text_render(cache, text);
  EXPECT_EQ(first->display, "a.com and b.io");
  EXPECT_EQ(first->links, (std::vector<LinkRange>{
                              {0, 5, "https://a.com"}, {0, 5, "https://a.com"}, {10, 14, "https://b.io"}}));
  auto second = cached_text_render(cache, text);
  EXPECT_EQ(second.get(), first.get());
  EXPECT_EQ(cache.stats().hits, 1u);
  EXPECT_EQ(cache.stats().misses, 1u);
}

TEST(CachedTextRender, EmptyTextGetsAnEntry) {
  RenderedTextsCache cache(kRenderedTextsCacheCapacity);
  auto r = cached_text_render(cache, "");
  EXPECT_EQ(*r, RenderedText{});
  EXPECT_EQ(cache.size(), 1u);
}

TEST(CachedTextRender, KeepsColoursUntilClearedThenTakesTheNewTheme) {
  RenderedTextsCache cache(kRenderedTextsCacheCapacity);
  const std::string text = "# head `code`";
  const auto dark_heading = brackwin_core::theme::themes()[0].colors.slots()[6];
  const auto light_heading = brackwin_core::theme::themes()[1].colors.slots()[6];
  ASSERT_NE(dark_heading, light_heading);
  {
    ThemeScope dark("dark");
    EXPECT_EQ(cached_text_render(cache, text)->runs.at(0).style.color, dark_heading);
  }
  ThemeScope light("light");
  EXPECT_EQ(cached_text_render(cache, text)->runs.at(0).style.color, dark_heading);
  cache.clear();
  EXPECT_EQ(cached_text_render(cache, text)->runs.at(0).style.color, light_heading);
  EXPECT_EQ(TextPalette::current(), (TextPalette{brackwin_core::theme::current().colors.slots()[4], light_heading,
                                                 brackwin_core::theme::current().colors.slots()[14]}));
}

TEST(TablesCache, AlignsDoNotEnterTheKey) {
  const auto a = seg::Table({"a", "b"}, {0, 0}, {{"1", "2"}});
  const auto b = seg::Table({"a", "b"}, {1, 2}, {{"1", "2"}});
  const auto& ta = *a.get_if<Segment::Table>();
  const auto& tb = *b.get_if<Segment::Table>();
  TablesCache cache(kTablesCacheCapacity);
  cache.insert(table_key(ta.header, ta.rows),
               std::make_shared<const TableRender>(TableRender{table_display(ta.header, ta.rows), {}}));
  cache.insert(table_key(tb.header, tb.rows),
               std::make_shared<const TableRender>(TableRender{table_display(tb.header, tb.rows), {}}));
  EXPECT_EQ(cache.size(), 1u);
  // Moving a cell from the header into the rows changes the key.
  EXPECT_NE(table_key({"a", "b"}, {}), table_key({"a"}, {{"b"}}));
}

TEST(CachedSegments, ParsesOnceAndSharesTheResult) {
  SegmentsCache cache(kSegmentsCacheCapacity);
  auto first = cached_segments(cache, "- x\n- y");
  auto second = cached_segments(cache, "- x\n- y");
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(*first, (std::vector<Segment>{seg::List({{0, "\u2022", "x"}, {0, "\u2022", "y"}})}));
  EXPECT_EQ(cache.stats().misses, 1u);
}


// A long reply kept while it grows gives, after every piece, the segments and the last
// paragraph's display form the caches give for the whole text so far, in the stored
// language and in another, with notes, markers, tables and code among its paragraphs.
TEST(GrowingMessage, GivesWhatTheCachesGiveAtEveryStep) {
  using brackwin_core::i18n::Lang;
  const TextPalette palette = TextPalette::current();
  const std::vector<std::string> tokens = {
      "words and more words ", "**bold** ", "[l](https://a.io) ", "`code` ", "www.x.com ", "\n", "\n\n",
      "# Head\n", "- item\n", "| a | b |\n|---|---|\n| 1 | 2 |\n", "```\nint x;\n```\n", "> quoted\n",
      "\u23f9 \uc911\ub2e8\ub428\n", "\u27e6tool_out\u27e7out\u27e6/tool_out\u27e7", "\U0001F527 Read\n", "<b>x</b> ", "한글 ",
      "⟦think⟧hm⟦/think⟧"};
  std::mt19937 rng(17);
  for (const Lang lang : {Lang::Korean, Lang::English}) {
    for (int round = 0; round < 40; ++round) {
      std::string text;
      const size_t n = 1 + rng() % 120;
      for (size_t k = 0; k < n; ++k) text += tokens[rng() % tokens.size()];
      GrowingMessage growing;
      RenderedTextsCache rendered_cache(64);
      size_t at = 0;
      while (at < text.size()) {
        at = std::min(text.size(), at + 1 + rng() % 30);
        const std::string_view prefix = std::string_view(text).substr(0, at);
        growing.update(3, prefix, lang, palette);
        const auto expected = parse_segments(notes_in_language(prefix, lang));
        ASSERT_EQ(*growing.segments(), expected) << prefix;
        if (!expected.empty() && expected.back().get_if<Segment::Text>()) {
          const std::string& last = growing.segments()->back().get_if<Segment::Text>()->text;
          const RenderedText* r = growing.rendered(last);
          ASSERT_NE(r, nullptr);
          ASSERT_EQ(*r, *cached_text_render(rendered_cache, last)) << prefix;
          // Only that paragraph, by its place, is served.
          EXPECT_EQ(growing.rendered(std::string(last)), nullptr);
        }
      }
    }
  }
}

}  // namespace
}  // namespace brackwin
