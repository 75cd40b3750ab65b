// Text: inherited styles, wrapping, ellipsis, styled runs, scripts and the layout cache.
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <random>

#include "testsupport/testsupport.h"
#include "ui/detail/text_system.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

TEST(Text, InheritsStyleFromAncestors) {
  Harness h([](Window&, Cx&) {
    return div().text_size(rem(0.875)).text_color(rgb(0x336699)).font_weight(600)
        .child(div().id("inner").line_through().text_center().child("label"));
  });
  auto i = h.window->find("inner");
  ASSERT_TRUE(i);
  EXPECT_EQ(i->text_style.color, rgb(0x336699));
  EXPECT_EQ(*i->text_style.weight, 600);
  EXPECT_EQ(i->text_style.size->value, 0.875f);
  EXPECT_TRUE(*i->text_style.strikethrough);
  EXPECT_EQ(*i->text_style.align, TextAlign::Center);
}

TEST(Text, WrapsToContainerWidthAndKeepsLines) {
  const char* words = "alpha beta gamma delta epsilon zeta eta theta iota kappa";
  const char* url = "https://example.invalid/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  Harness h([&](Window&, Cx&) {
    return div().w(px(120))
        .child(div().id("words").child(words))
        .child(div().id("url").child(url))
        .child(div().id("one").child("one line"))
        .child(div().id("two").child("two\nlines"))
        .child(div().id("fixed").line_height(px(16)).child("a\nb\nc"))
        .child(div().flex().child(div().id("spaced").child("a    b")))
        .child(div().flex().child(div().id("single").child("a b")));
  });
  float one = h.bounds("one").height;
  EXPECT_GT(h.window->find("spaced")->bounds.width, h.window->find("single")->bounds.width);
  EXPECT_GT(h.bounds("words").height, 2.5f * one);
  EXPECT_GT(h.bounds("url").height, 2.5f * one);  // character fallback for one long word
  EXPECT_EQ(h.bounds("url").width, 120);
  EXPECT_NEAR(h.bounds("two").height, 2 * one, 1);
  EXPECT_EQ(h.bounds("fixed").height, 48);
}

// In the monospace fonts a wide character (CJK, Hangul, fullwidth forms) takes exactly
// two columns, as in a terminal, so text laid out in columns keeps them; the
// proportional font is left alone.
TEST(Text, WideCharactersTakeTwoColumnsOfAMonospaceFont) {
  Harness h([](Window&, Cx&) {
    auto row = [](const char* id, const char* text, const char* family) {
      return div().flex().child(div().id(id).font_family(family).child(text));
    };
    return div()
        .text_size(px(14))
        .child(row("ascii", "0123456789abcd", kMonoFamily))
        .child(row("cell", "日本語のセル |", kMonoFamily))
        .child(row("mixed", "a한글b全角xycd", kMonoFamily))
        .child(row("end", "ab日本語のセル", kMonoFamily))
        .child(row("system", "日本語のセル |", kSystemMonoFamily))
        .child(row("system-ascii", "0123456789abcd", kSystemMonoFamily))
        .child(row("sans", "日本語のセル |", kSansFamily))
        .child(row("sans-ascii", "0123456789abcd", kSansFamily));
  });
  // Fourteen columns each: the narrow characters take one, the wide ones two. Pango
  // spaces the characters of a run apart, not its ends, so a line may stay short by
  // less than a column (without the spacing it is short by two columns and more).
  const float columns = h.bounds("ascii").width;
  const float column = columns / 14;
  for (const char* id : {"cell", "mixed", "end"}) EXPECT_NEAR(h.bounds(id).width, columns, 0.75f * column) << id;
  EXPECT_NEAR(h.bounds("system").width, h.bounds("system-ascii").width, 0.75f * column);
  EXPECT_GT(std::abs(h.bounds("sans").width - h.bounds("sans-ascii").width), column);
}

// A table as the messages draw it, in the monospace font: whatever a cell holds
// (Hangul, an emoji, a family joined by U+200D, a skin tone, a flag, an emoji heart, a
// letter with a combining accent), every bar and crossing lands at the same x on every
// line, measured where the glyphs are drawn, at the usual and the largest text size.
TEST(Text, TableBarsAndCrossingsAreDrawnInOneColumnWhateverTheCellsHold) {
  const std::vector<std::string> lines = {
      "cell   \u2502 kind",
      "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u253C\u2500\u2500\u2500\u2500\u2500",
      "\ud55c\uae00   \u2502 Hangul",
      "\U0001F642     \u2502 emoji",
      "\U0001F468\u200d\U0001F469\u200d\U0001F467     \u2502 joined family",
      "\U0001F44D\U0001F3FD     \u2502 skin tone",
      "\U0001F1F0\U0001F1F7     \u2502 flag",
      "\u2764\ufe0f     \u2502 heart",
      "e\u0301      \u2502 accent",
      "\ud55c\U0001F642\U0001F1F0\U0001F1F7 \u2502 mixed",
      "plain  \u2502 ASCII",
  };
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : "\n") + l;
  for (float size : {15.0f, 24.0f}) {
    SCOPED_TRACE(size);
    TextLayout layout;
    Harness h([&](Window&, Cx&) {
      Text t = styled_text(text, {});
      layout = t.layout();
      return div().size_full().p(px(10)).child(div().text_size(px(size)).font_family(kMonoFamily).child(t));
    });
    std::vector<float> xs;
    for (const std::string_view mark : {"\u2502", "\u253C"}) {
      for (size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p + 1)) {
        xs.push_back(layout.position_for_index(p)->origin.x);
      }
    }
    ASSERT_EQ(xs.size(), lines.size());
    for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], xs[0], 0.5f) << "bar " << i;
    // Each column as wide as a column of ASCII: the bar after seven columns.
    const size_t ascii = text.find("plain");
    const float column = (layout.position_for_index(ascii + 5)->origin.x - layout.position_for_index(ascii)->origin.x) / 5;
    EXPECT_NEAR(xs[0] - layout.position_for_index(0)->origin.x, 7 * column, 0.5f);
  }
}

// The glyphs Pango placed for a layout: a hyphen it inserts at a wrap is one more than
// the text's characters.
int placed_glyphs(PangoLayout* layout) {
  int n = 0;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  do {
    if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it)) n += run->glyphs->num_glyphs;
  } while (pango_layout_iter_next_run(it));
  pango_layout_iter_free(it);
  return n;
}

TEST(Text, NoHyphensWrapsALongWordWithoutDrawingAHyphen) {
  const std::string word = "UndefinedBehaviorSanitizer";
  detail::TextSystem ts;
  auto layout_of = [&](bool hyphens) {
    detail::TextParams p;
    p.text = word;
    p.family = kMonoFamily;
    p.size = 15;
    p.width = 60;
    p.hyphens = hyphens;
    return ts.get(p).pieces.front().layout;
  };
  PangoLayout* hyphenated = layout_of(true);
  PangoLayout* plain = layout_of(false);
  ASSERT_GT(pango_layout_get_line_count(plain), 1);  // still wrapped
  EXPECT_EQ(placed_glyphs(plain), static_cast<int>(word.size()));
  EXPECT_GT(placed_glyphs(hyphenated), static_cast<int>(word.size()));

  // The style is inherited by every text under the element that turns it off.
  Harness h([](Window&, Cx&) { return div().no_hyphens().child(div().id("inner").child("base")); });
  auto inner = h.window->find("inner");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->text_style.hyphens, false);
}

TEST(Text, EllipsisAndClipInARemainingWidthItem) {
  std::string long_text(200, 'x');
  Harness h([&](Window&, Cx&) {
    return div().bg(rgb(0xffffff)).size_full().child(
        div().w(px(300)).flex()
            .child(div().w(px(100)).flex_shrink_0())
            .child(div().id("ellipsis").flex_1().min_w(px(0)).truncate().child(long_text))
            .child(div().id("clip").w(px(50)).flex_shrink_0().text_clip().child(long_text)));
  });
  EXPECT_EQ(h.bounds("ellipsis").width, 150);
  float one_line = h.bounds("ellipsis").height;
  EXPECT_LT(one_line, 30);
  EXPECT_EQ(h.bounds("clip").height, one_line);
  // Nothing of the clipped text leaks past its box: right of it the window is white.
  for (int x = 301; x < 400; ++x) EXPECT_EQ(h.pixel(x, 8).r, 255) << x;
}

// A one-word text is cut inside its box however long it is: past a few hundred
// thousand letters its width no longer fits Pango's units, and it must not be taken to
// fit and drawn across what lies beside it.
TEST(Text, AOneWordTextOfAnyLengthIsCutInsideItsBox) {
  for (size_t letters : {size_t{100'000}, size_t{400'000}, size_t{1'000'000}}) {
    SCOPED_TRACE(letters);
    const std::string word(letters, 'w');
    Harness h([&](Window&, Cx&) {
      return div().bg(rgb(0xffffff)).size_full().child(
          div().w(px(300)).flex()
              .child(div().id("cut").flex_1().min_w(px(0)).truncate().text_color(rgb(0x000000)).child(word))
              .child(div().id("beside").w(px(100)).flex_shrink_0()));
    });
    EXPECT_EQ(h.bounds("cut").width, 200);
    const auto cut = h.bounds("cut");
    bool inked = false;
    for (int y = int(cut.y); y < int(cut.y + cut.height); ++y) {
      for (int x = 0; x < 200; ++x) inked = inked || h.pixel(x, y).r < 128;
      // Nothing of the word right of its box.
      for (int x = 201; x < 400; ++x) ASSERT_EQ(h.pixel(x, y).r, 255) << x << "," << y;
    }
    EXPECT_TRUE(inked);
  }
}

TEST(Text, MultiScriptLineHasNoUnknownGlyphs) {
  const std::string line =
      "열린 패널 (4) 한국어 日本語 简体中文 繁體中文 ไทย हिन्दी العربية \u26A1\uFE0E 🔧 📂 ⌘⌥⇧⌃ ✕ ▏ ·";
  Harness h([&](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff)).p(px(8)).child(div().id("line").child(line));
  }, 900, 60);
  auto info = h.window->find("line");
  ASSERT_TRUE(info);
  // The text node is the element's only child; its glyph count is what matters.
  auto dump = h.window->dump_tree();
  EXPECT_NE(dump.find("열린 패널 (4)"), std::string::npos);
  std::vector<ElementInfo> all = h.window->find_all("line");
  ASSERT_EQ(all.size(), 1u);
  testsupport::TempDir dir;
  ASSERT_TRUE(h.window->save_png((dir / "scripts.png").string()).ok());
  int unknown = -1;
  {
    detail::TextSystem ts;
    detail::TextParams p;
    p.text = line;
    p.family = kSansFamily;
    p.size = 15;
    unknown = ts.get(p).unknown_glyphs;
  }
  EXPECT_EQ(unknown, 0);
}

TEST(Text, StyledRunsAndInvalidInput) {
  std::string bad = "ok \xff\xfe bad \xe2\x82 end";
  std::vector<TextRun> runs = {
      {0, 2, rgb(0xff0000), 700, std::nullopt, std::nullopt, false},
      {3, 8, std::nullopt, std::nullopt, rgb(0xffff00), Underline{1, rgb(0x0000ff), true}, true},
      {6, 1000, rgb(0x00ff00), std::nullopt, std::nullopt, std::nullopt, false},  // past the end: clamped
      {9, 4, rgb(0x00ff00), std::nullopt, std::nullopt, std::nullopt, false},     // reversed: ignored
  };
  Harness h([&](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff)).text_size(px(20))
        .child(div().id("styled").child(styled_text(bad, runs)))
        .child(div().id("wrapped").w(px(60)).child(styled_text("aaaa bbbb cccc dddd", {{0, 19, std::nullopt, std::nullopt, rgb(0x00ffff), std::nullopt, false}})));
  }, 300, 200);
  EXPECT_GT(h.bounds("styled").height, 0);
  // The first run is red.
  bool red = false;
  for (int x = 0; x < 20 && !red; ++x)
    for (int y = 0; y < 25 && !red; ++y) red = h.pixel(x, y).r > 200 && h.pixel(x, y).g < 60;
  EXPECT_TRUE(red);
  // Run backgrounds follow wrapped lines: cyan on the second line too.
  Bounds w = h.bounds("wrapped");
  bool cyan_second_line = false;
  for (int x = 0; x < 50 && !cyan_second_line; ++x) {
    auto p = h.pixel(static_cast<int>(w.x) + x, static_cast<int>(w.y + w.height * 0.4f));
    cyan_second_line = p.r < 30 && p.g > 200 && p.b > 200;
  }
  EXPECT_TRUE(cyan_second_line);
  EXPECT_EQ(detail::sanitize_utf8("a\xff" "b", nullptr), "a\xEF\xBF\xBD" "b");
}

TEST(Text, UnderlinesHaveThicknessAndColour) {
  for (float thickness : {1.0f, 3.0f}) {
    Harness h([&](Window&, Cx&) {
      Underline u;
      u.thickness = thickness;
      u.colour = rgb(0x0000ff);
      return div().size_full().bg(rgb(0xffffff)).text_size(px(20)).child(
          div().id("t").child(styled_text("underlined", {{0, 10, std::nullopt, std::nullopt, std::nullopt, u, false}})));
    }, 200, 40);
    auto info = h.window->find("t");
    ASSERT_TRUE(info);
    // Rows below the baseline that are blue across the middle of the word.
    int blue_rows = 0;
    for (int y = static_cast<int>(info->baseline); y < 40; ++y) {
      auto p = h.pixel(40, y);
      if (p.b > 200 && p.r < 60) ++blue_rows;
    }
    EXPECT_EQ(blue_rows, static_cast<int>(thickness)) << thickness;
  }
}

TEST(Text, UnchangedFrameCreatesNoNewLayouts) {
  Harness h([](Window&, Cx&) {
    Div d = div().size_full().flex_col();
    for (int i = 0; i < 20; ++i) d.child(div().child("row " + std::to_string(i) + " 한국어 text"));
    d.child(div().w(px(50)).child("wrapping text that needs several lines"));
    return d;
  });
  uint64_t first = h.window->text_layouts_created();
  EXPECT_GT(first, 0u);
  h.rerender();
  h.rerender();
  EXPECT_EQ(h.window->text_layouts_created(), first);
  EXPECT_EQ(h.window->render_count(), 3u);
}

// A long wrapped text is shaped once, at its width (a keystroke in a long draft shapes
// one layout, not an unwrapped one as well); a short one keeps its single layout when
// its box changes width.
TEST(Text, ALongWrappedTextIsShapedAtItsWidthOnlyAndAShortOneNotAgainOnResize) {
  std::string long_text;
  while (long_text.size() < 3000) long_text += "lorem ipsum dolor ";
  for (const bool is_long : {true, false}) {
    SCOPED_TRACE(is_long ? "long" : "short");
    float width = 300;
    const std::string text = is_long ? long_text : std::string("short words");
    Harness h([&](Window&, Cx&) { return div().w(px(width)).child(div().id("t").child(text)); });
    EXPECT_EQ(h.window->text_layouts_created(), 1u);
    const float height = h.window->find("t")->bounds.height;
    if (is_long) {
      EXPECT_GT(height, 20 * 10.0f);  // wrapped into many lines
    }
    width = 320;
    h.rerender();
    EXPECT_EQ(h.window->text_layouts_created(), is_long ? 2u : 1u);
    h.rerender();
    EXPECT_EQ(h.window->text_layouts_created(), is_long ? 2u : 1u);
  }
}

// A streamed text grows at its end, frame after frame. Laid out from the lines it had
// (only its last lines shaped again), it must draw the same pixels and answer hit
// tests as the same text laid out whole; else a reply would jitter while it streams.
TEST(Text, AGrowingTextDrawsAndHitTestsAsTheWholeTextLaidOutAnew) {
  struct Case {
    const char* name;
    std::vector<std::string> words;
    float line_height;
    bool runs;
  };
  const std::vector<Case> cases = {
      {"words", {"alpha", "beta", "gamma", "delta,", "epsilon.", "zeta", "(eta)", "theta"}, 0, false},
      {"runs and scripts",
       {"streamed", "한글", "문장도", "섞여", "🔧", "日本語", "`code`", "https://example.invalid/a/b", "x"},
       0,
       true},
      {"long words and paragraphs",
       {"UndefinedBehaviorSanitizerUndefinedBehaviorSanitizer", "a", "\n", "\n\n", "tail", "--", "b"},
       0,
       true},
      {"fixed line height", {"one", "two", "삼", "four", "🔧", "six"}, 22, true},
  };
  const float width = 300;
  const int w = static_cast<int>(width) + 20;
  std::mt19937 rng(7);
  // Painted whole, or (as a damaged band of the window is) clipped to a band, into a
  // surface reused from step to step (made taller as the text grows).
  int tallest = 0;
  cairo_surface_t* surface_a = nullptr;
  cairo_surface_t* surface_b = nullptr;
  auto paint = [&](cairo_surface_t* surface, detail::TextSystem& ts, detail::TextEntry& e, int h, bool band) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (band) {
      cairo_rectangle(cr, 0, h / 2 - 17, w, 31);
      cairo_clip(cr);
    }
    ts.paint(cr, e, 10, 7, rgb(0x202020));
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    return reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::TextSystem grown;
    std::string text;
    std::vector<TextRun> runs;
    size_t most_pieces = 0;
    for (int step = 0; step < 45; ++step) {
      // About 80 bytes a frame, as a reply streams.
      const size_t target = text.size() + 40 + rng() % 80;
      while (text.size() < target) {
        const std::string& word = c.words[rng() % c.words.size()];
        const size_t at = text.size();
        text += word;
        if (word.find('\n') == std::string::npos) text += ' ';
        if (c.runs && rng() % 4 == 0) {
          TextRun r;
          r.start = at;
          r.end = at + word.size();
          switch (rng() % 3) {
            case 0: r.weight = 700; break;
            case 1: r.background = rgb(0xffeeaa); break;
            default: r.underline = Underline{1.5f, rgb(0x3366ff), rng() % 2 == 0};
          }
          runs.push_back(r);
        }
      }
      detail::TextParams p;
      p.text = text;
      p.family = kSansFamily;
      p.size = 15;
      p.line_height = c.line_height;
      p.width = width;
      p.runs = runs.empty() ? nullptr : &runs;
      detail::TextEntry& a = grown.get(p);
      detail::TextSystem fresh;
      detail::TextEntry& b = fresh.get(p);
      most_pieces = std::max(most_pieces, a.pieces.size());
      ASSERT_EQ(a.width, b.width) << "step " << step;
      ASSERT_EQ(a.height, b.height) << "step " << step;
      ASSERT_EQ(a.baseline, b.baseline) << "step " << step;
      EXPECT_LE(a.paint_extent.y, b.paint_extent.y + 0.01f);
      EXPECT_GE(a.paint_extent.bottom(), b.paint_extent.bottom() - 0.01f);
      const int h = static_cast<int>(b.height) + 30;
      if (h > tallest) {
        if (surface_a) cairo_surface_destroy(surface_a);
        if (surface_b) cairo_surface_destroy(surface_b);
        tallest = h * 3 / 2;
        surface_a = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, tallest);
        surface_b = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, tallest);
        ASSERT_EQ(cairo_image_surface_get_stride(surface_a), w * 4);
      }
      for (bool band : {false, true}) {
        const uint32_t* pa = paint(surface_a, grown, a, h, band);
        const uint32_t* pb = paint(surface_b, fresh, b, h, band);
        const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
        size_t differing = 0;
        if (std::memcmp(pa, pb, n * 4) != 0)
          for (size_t i = 0; i < n; ++i) differing += pa[i] != pb[i];
        ASSERT_EQ(differing, 0u) << "step " << step << ", " << a.pieces.size() << " pieces, band " << band;
      }

      TextLayout la, lb;
      la.inner()->set(a, {10, 7});
      lb.inner()->set(b, {10, 7});
      ASSERT_EQ(la.inner()->text, text);
      for (float y = 0; y < static_cast<float>(h); y += 9)
        for (float x : {0.0f, 40.5f, 150.0f, 305.0f, 400.0f})
          ASSERT_EQ(la.index_for_point({x, y}), lb.index_for_point({x, y})) << x << "," << y << " step " << step;
      for (size_t i = 0; i <= text.size(); i += 29) {
        const auto pa_pos = la.position_for_index(i), pb_pos = lb.position_for_index(i);
        ASSERT_TRUE(pa_pos && pb_pos);
        ASSERT_EQ(pa_pos->origin.x, pb_pos->origin.x) << "index " << i << " step " << step;
        ASSERT_EQ(pa_pos->origin.y, pb_pos->origin.y) << "index " << i << " step " << step;
        ASSERT_EQ(pa_pos->line_height, pb_pos->line_height);
      }
      grown.end_frame();
    }
    // The pieces were used, not only the whole layout.
    EXPECT_GT(most_pieces, 2u);
  }
  cairo_surface_destroy(surface_a);
  cairo_surface_destroy(surface_b);
}

}  // namespace
}  // namespace ui
