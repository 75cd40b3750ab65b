/*
 * Checks how message text turns into a display string with styled runs and link ranges, and how
 * links are found in plain words. The expected values are literal texts and offsets, which count
 * UTF-8 bytes of the display string, not of the source. Markdown links come out of the markdown
 * pass, while bare addresses come from a second search over the display that pass produced, so
 * tests needing both run them in that order. The last tests hold the incremental renderer to the
 * same answer as a render of the whole text, using the one-shot path as the reference.
 */
#include "brackwin/messages/markdown.h"

#include <gtest/gtest.h>

#include <random>

#include "brackwin/messages/tests/test_util.h"

namespace brackwin {
namespace {

// The three colours differ from one another, so a run that takes the wrong palette entry fails the
// comparison.
const TextPalette kPalette{Rgba{0.1f, 0.2f, 0.3f, 1}, Rgba{0.9f, 0.9f, 0.9f, 1}, Rgba{0.2f, 0.5f, 1.0f, 1}};

// These four build the expected run for display bytes s up to, but not including, e. A field left
// as nullopt is one the run does not set: bold, for instance, changes the weight and no colour.
StyleRun heading(size_t s, size_t e) { return {s, e, TextStyle{kPalette.primary_text, kBoldWeight, std::nullopt}}; }
StyleRun bold(size_t s, size_t e) { return {s, e, TextStyle{std::nullopt, kBoldWeight, std::nullopt}}; }
StyleRun link(size_t s, size_t e) { return {s, e, TextStyle{kPalette.accent, std::nullopt, std::nullopt}}; }
// Code shares the accent colour with links, so the fill is what tells the two runs apart.
StyleRun code(size_t s, size_t e) { return {s, e, TextStyle{kPalette.accent, std::nullopt, kPalette.faint_fill}}; }

struct MarkdownCase {
  std::string text;
  RenderedText expected;
};

TEST(MarkdownDisplay, Cases) {
  // Offsets are bytes after the marks are gone: in "한 굵게 코드" the first character takes three bytes
  // and the space one, so bold starts at 4, covers two three-byte characters and ends at 10. Marks
  // inside a heading, a bold span or a label stay as typed. A target that is no address, such as
  // "nope", still gives the label its link style but adds no link range.
  const MarkdownCase cases[] = {
      {"## Title", {"Title", {heading(0, 5)}, {}}},
      {"###", {"", {}, {}}},
      {"#word", {"word", {heading(0, 4)}, {}}},
      {"# **b**", {"**b**", {heading(0, 5)}, {}}},
      {"  # x\nplain", {"x\nplain", {heading(0, 1)}, {}}},
      {"a **b** c", {"a b c", {bold(2, 3)}, {}}},
      {"**", {"**", {}, {}}},
      {"****", {"****", {}, {}}},
      {"a*b", {"a*b", {}, {}}},
      {"[docs](https://x.dev/a)", {"docs", {link(0, 4)}, {{0, 4, "https://x.dev/a"}}}},
      {"[docs](nope)", {"docs", {link(0, 4)}, {}}},
      {"[x] y", {"[x] y", {}, {}}},
      {"[](https://a.com)", {"", {link(0, 0)}, {}}},
      {"`a` and ``", {"a and ``", {code(0, 1)}, {}}},
      {"a\r\nb", {"a\r\nb", {}, {}}},
      {"x\n", {"x\n", {}, {}}},
      {"한 **굵게** `코드`", {"한 굵게 코드", {bold(4, 10), code(11, 17)}, {}}},
      {"**a `b` c**", {"a `b` c", {bold(0, 7)}, {}}},
      {"[a **b**](x.com) [c", {"a **b** [c", {link(0, 7)}, {{0, 7, "https://x.com"}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_display(c.text, kPalette), c.expected) << c.text;
}

TEST(UrlHref, Targets) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://example.com/a).", "https://example.com/a"},
      {"http://x", "http://x"},
      {"WWW.Example.com", "https://WWW.Example.com"},
      {"EXAMPLE.COM", "https://EXAMPLE.COM"},
      {"run.sh", "https://run.sh"},
      {"lib.so", "https://lib.so"},
      {"go.to", "https://go.to"},
      {"x.in", "https://x.in"},
      {"example.io/p?q=1", "https://example.io/p?q=1"},
      {"docs.rs-lang.dev\"", "https://docs.rs-lang.dev"},
      {"main.rs", std::nullopt},
      {"a..com", std::nullopt},
      {"me@x.com", std::nullopt},
      {"HTTP://x.com", std::nullopt},
      {"(x.com", std::nullopt},
      {"www.", std::nullopt},
      {"com", std::nullopt},
      {"", std::nullopt},
      {"한국.com", std::nullopt},
  };
  for (const auto& [word, target] : cases) EXPECT_EQ(url_href(word), target) << word;
}

// Parentheses and brackets that balance belong to the address and the label; an
// unbalanced closing parenthesis after an address is punctuation; a scheme other than
// the web's still opens nothing.
TEST(Links, BalancedParenthesesAndBrackets) {
  struct Case {
    std::string text;
    std::string display;
    std::vector<LinkRange> links;  // markdown links, then bare ones
  };
  const Case cases[] = {
      {"[docs page](https://example.com/docs/a_(b))", "docs page", {{0, 9, "https://example.com/docs/a_(b)"}}},
      {"[d](https://x.com/a_(b)_(c)) then)", "d then)", {{0, 1, "https://x.com/a_(b)_(c)"}}},
      {"[see [x] here](https://a.com/p)", "see [x] here", {{0, 12, "https://a.com/p"}}},
      {"[x] and [y](a.com)", "[x] and y", {{8, 9, "https://a.com"}}},
      {"[a [b](c.io) d]", "[a b d]", {{3, 4, "https://c.io"}}},
      {"[a](https://a.com/(b)", "a", {{0, 1, "https://a.com/(b"}}},
      {"[run](javascript:alert(1)) ok", "run ok", {}},
      {"see https://en.wikipedia.org/wiki/Foo_(bar) now", "see https://en.wikipedia.org/wiki/Foo_(bar) now",
       {{4, 43, "https://en.wikipedia.org/wiki/Foo_(bar)"}}},
      {"(see https://a.com/x).", "(see https://a.com/x).", {{5, 20, "https://a.com/x"}}},
      {"at https://a.com/x_(y)).", "at https://a.com/x_(y)).", {{3, 22, "https://a.com/x_(y)"}}},
      {"(https://a.com/x)", "(https://a.com/x)", {}},
  };
  for (const auto& c : cases) {
    const RenderedText shown = markdown_display(c.text, kPalette);
    EXPECT_EQ(shown.display, c.display) << c.text;
    std::vector<LinkRange> links = shown.links;
    // Bare links go after the markdown ones because the vectors are compared in order.
    for (auto& bare : link_ranges_in(shown.display)) links.push_back(std::move(bare));
    EXPECT_EQ(links, c.links) << c.text;
  }
}

TEST(LinkRangesIn, WordsInOrderWithoutTrailingPunctuation) {
  EXPECT_EQ(link_ranges_in("see https://a.io/x. ok"), (std::vector<LinkRange>{{4, 18, "https://a.io/x"}}));
  // U+3000 separates words like a space; "b.io," loses its comma.
  EXPECT_EQ(link_ranges_in("가\u3000a.com\tb.io, c"),
            (std::vector<LinkRange>{{6, 11, "https://a.com"}, {12, 16, "https://b.io"}}));
  EXPECT_TRUE(link_ranges_in("no links here.").empty());
}

TEST(LinkRangesIn, FindsAddressesInsideBoldOrCodeOfTheDisplay) {
  // The search sees the display, where the marks are already gone, so neither address has
  // asterisks or backticks stuck to it.
  const auto rendered = markdown_display("**a.io** and `b.dev`", kPalette);
  EXPECT_EQ(rendered.display, "a.io and b.dev");
  EXPECT_EQ(link_ranges_in(rendered.display),
            (std::vector<LinkRange>{{0, 4, "https://a.io"}, {9, 14, "https://b.dev"}}));
}


// What the whole text renders to, as the caches build it: markdown links, then bare ones.
RenderedText rendered_whole(std::string_view text, const TextPalette& palette) {
  RenderedText r = markdown_display(text, palette);
  // Nothing is sorted or merged here: a label that is itself an address is listed twice, once from
  // each pass.
  for (auto& l : link_ranges_in(r.display)) r.links.push_back(std::move(l));
  return r;
}

// A reply streamed in pieces of any size (cutting characters too) renders, after every
// piece, exactly as the whole text so far does; so does one whose spans, brackets and
// headings only close or open many pieces later.
TEST(GrowingDisplay, EveryPrefixRendersAsTheWholeTextDoes) {
  // Lone marks sit beside complete spans, so a later piece can change what an earlier one meant.
  // Spaces and newlines are repeated to be drawn more often.
  const std::vector<std::string> tokens = {
      "**", "*", "[", "]", "(", ")", "`", "#", " ", " ", " ", "\n", "\n", "word", "wörd", "한글", "😀", "\t",
      ".", ",", "|", "> ", "- ", "1. ", "```", "\r\n", "\u3000", "https://a.io/x", "www.b.com", "a_(b)",
      "x.dev/p)", "[label](https://e.com/a_(b))", "[a [b]](c.io)", "`co de`", "**bold**", "## head", "@x.com"};
  std::mt19937 rng(20261217);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t n = 1 + rng() % (round < 250 ? 60 : 400);
    for (size_t k = 0; k < n; ++k) text += tokens[rng() % tokens.size()];
    GrowingDisplay growing;
    size_t at = 0;
    while (at < text.size()) {
      // Three steps in four add 1 to 6 bytes and the rest up to 40. The 1 guarantees progress, and
      // the min makes the last prefix the whole text.
      at = std::min(text.size(), at + 1 + rng() % (rng() % 4 == 0 ? 40 : 6));
      const std::string_view prefix = std::string_view(text).substr(0, at);
      growing.extend(prefix, kPalette);
      // Stops at the first mismatch, since the same object carries its state on to the next
      // prefix.
      ASSERT_EQ(growing.rendered(), rendered_whole(prefix, kPalette)) << "round " << round << " at " << at << ": " << prefix;
    }
  }
}

// A text that is not the last one extended, or another palette, starts it over.
TEST(GrowingDisplay, AnotherTextOrPaletteStartsOver) {
  GrowingDisplay growing;
  growing.extend("a **b", kPalette);
  growing.extend("x [y](z.io)", kPalette);
  EXPECT_EQ(growing.rendered(), rendered_whole("x [y](z.io)", kPalette));
  // This text is a prefix of the last one, so shrinking must start over too.
  growing.extend("x [y]", kPalette);
  EXPECT_EQ(growing.rendered(), rendered_whole("x [y]", kPalette));
  TextPalette other = kPalette;
  other.accent = Rgba{1, 0, 0, 1};
  // The text does extend the previous one here, which leaves the palette as the only reason to
  // start over.
  growing.extend("x [y](z.io)", other);
  EXPECT_EQ(growing.rendered(), rendered_whole("x [y](z.io)", other));
}

}  // namespace
}  // namespace brackwin
