/*
 * Lays out small HTML snippets and checks the resulting node tree, box geometry and painted
 * pixels, along with the DOM text functions and text measuring. Most tests go through the
 * fixture's lay(), which wraps the snippet in a body without margin, so the snippet's first
 * element is the first child of root(). Text and paint are read from the nodes themselves, while
 * layout styles and positions are looked up through the page. Node references point into the page,
 * so the page has to stay alive while they are used. Many expected heights rest on the default
 * line of 16 px text at line height 1.25, which is 20 px.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pagedash/detail/text.h"
#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"

namespace pagedash {
namespace {

// Selects the test fonts before each test, so that measured sizes do not depend on the fonts
// installed on the machine.
class Build : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_fonts(); }
  static LaidOutPage lay(const std::string& body, uint32_t w = 400) {
    return LaidOutPage::lay_out("<body style='margin:0'>" + body + "</body>", w, 0);
  }
};

// Lists direct children only. A child without text of its own shows as "<box>", so a wrong nesting
// appears in the comparison instead of being skipped.
std::vector<std::string> texts(const Node& n) {
  std::vector<std::string> out;
  for (const Node& c : n.children) out.push_back(c.paint.text.value_or("<box>"));
  return out;
}

TEST_F(Build, ColumnsRowsAndLooseText) {
  struct Case {
    std::string markup;
    std::vector<std::string> words;  // of the first box below the body's first child
    layout::FlexDirection dir;       // of the body's first child
  } cases[] = {
      {"<div><p>a</p><p>b</p></div>", {"a "}, layout::FlexDirection::Column},
      {"<div>Hello <b>world</b></div>", {"Hello ", "world "}, layout::FlexDirection::Row},
      {"<div>Hello <p>x</p></div>", {"x "}, layout::FlexDirection::Column},
      {"<div style='display:flex'>Label <span>1</span></div>", {"1 "}, layout::FlexDirection::Row},
      {"<p>x <span style='display:none'>y</span></p>", {"x ", "y "}, layout::FlexDirection::Row},
      {"<p>10&nbsp;km</p>", {"10 ", "km "}, layout::FlexDirection::Row},
  };
  for (const Case& c : cases) {
    auto page = lay(c.markup);
    const Node& top = page.root()->children.at(0);
    EXPECT_EQ(page.tree().style(top.layout_id).direction, c.dir) << c.markup;
    // Words are leaves. If the first child carries text, the element is itself the row of words,
    // as in "Hello <b>world</b>"; otherwise the words lie one level further down, as in the div
    // holding two paragraphs.
    const Node& words = top.children.at(0).paint.text ? top : top.children.at(0);
    EXPECT_EQ(texts(words), c.words) << c.markup;
  }
  // The second word of "Hello <b>world</b>" is bold; the column holds two paragraphs.
  EXPECT_TRUE(lay("<div>Hello <b>world</b></div>").root()->children[0].children[1].paint.bold);
  EXPECT_EQ(lay("<div><p>a</p><p>b</p></div>").root()->children[0].children.size(), 2u);
  // Loose text beside a block leaves no pixel: the page equals the one without it.
  for (auto [with, without] : {std::pair<std::string, std::string>{"<div>Hello <p>x</p></div>", "<div><p>x</p></div>"},
                               {"<div style='display:flex'>Label <span>1</span></div>",
                                "<div style='display:flex'><span>1</span></div>"}}) {
    EXPECT_TRUE(test::diff(lay(with).paint(), lay(without).paint()).empty()) << with;
  }
}

TEST_F(Build, PillHasPaddingAndRightMargin) {
  auto page = lay("<p>a <span style='background:#222'>b c</span> d</p>");
  const Node& p = page.root()->children.at(0);
  // The span with a background stays a single node, "b c", whereas ordinary text is split into one
  // node per word.
  ASSERT_EQ(texts(p), (std::vector<std::string>{"a ", "b c", "d "}));
  const Node& pill = p.children[1];
  const layout::Style& s = page.tree().style(pill.layout_id);
  EXPECT_EQ(s.padding.left, layout::px(8));
  EXPECT_EQ(s.padding.top, layout::px(3));
  EXPECT_EQ(s.margin.right, layout::px(4));
  EXPECT_EQ(pill.paint.bg, (Rgb{0x22, 0x22, 0x22}));
  PageBox pb = page.box(pill), db = page.box(p.children[2]);
  // The next word starts after the pill's right edge plus its 4 px margin. The height is one 20 px
  // line plus 3 px of padding above and below.
  EXPECT_EQ(db.x, pb.x + pb.w + 4);
  EXPECT_EQ(pb.h, 20 + 6);
}

TEST_F(Build, HiddenBlockTakesNoSpaceButKeepsGaps) {
  auto page = lay("<div style='display:flex;flex-direction:column;gap:10px'>"
                  "<div id='a' style='height:5px'></div><div id='h' style='display:none'></div>"
                  "<div id='b' style='height:5px'></div></div>");
  auto boxes = page.id_boxes();
  // The hidden div still has a box, of height 0, and therefore a gap on both sides: the third box
  // starts at 5 + 10 + 0 + 10 = 25.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].second.h, 0);
  EXPECT_EQ(boxes[2].second.y, 5 + 10 + 0 + 10);
}

TEST_F(Build, LinesMarkersAndPre) {
  // Two lines: "line two" starts below "line one".
  auto br = lay("<p>line one<br>line two</p>");
  const Node& p = br.root()->children[0];
  // The "<box>" in the middle is the node made for the br. It pushes "line " to a new row, back at
  // the same x as the first word.
  ASSERT_EQ(texts(p), (std::vector<std::string>{"line ", "one ", "<box>", "line ", "two "}));
  EXPECT_GT(br.box(p.children[3]).y, br.box(p.children[0]).y);
  EXPECT_EQ(br.box(p.children[3]).x, br.box(p.children[0]).x);

  auto ul = lay("<ul><li>a</li><li>b</li></ul><ol><li>a</li><li>b</li></ol><ul><li><div>x</div></li></ul>");
  const Node& root = *ul.root();
  EXPECT_EQ(root.children[0].children[0].children[0].paint.text, "\u2022 ");
  EXPECT_EQ(root.children[1].children[1].children[0].paint.text, "2. ");
  EXPECT_EQ(root.children[2].children[0].children[0].paint.text, std::nullopt);  // li holding a div

  auto pre = lay("<pre>\n  x\n  y\n</pre>");
  const Node& pn = pre.root()->children[0];
  // The newline right after the pre tag and the one before its end tag are gone, while the
  // indentation is kept. Two lines of 20 px give the height of 40.
  EXPECT_EQ(pn.paint.text, "  x\n  y");
  EXPECT_TRUE(pn.paint.monospace);
  EXPECT_EQ(pre.box(pn).h, 40);
}

TEST_F(Build, LongLinesWrapAtTheShaperWidthUnlessNowrap) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
  // 400 monospace "m" of about 9.6 px: two lines of at most 2000 px.
  auto pre = LaidOutPage::lay_out("<body style='margin:0;align-items:start'><pre>" + std::string(400, 'm') + "</pre></body>",
                                  4000, 0);
  EXPECT_LE(pre.box(pre.root()->children[0]).w, 2000);
  EXPECT_GT(pre.box(pre.root()->children[0]).w, 1900);
  EXPECT_EQ(pre.box(pre.root()->children[0]).h, 40);
  auto wrap = lay("<p>" + words + "</p>", 300);
  auto nowrap = lay("<p style='white-space:nowrap'>" + words + "</p>", 300);
  const Node& w = wrap.root()->children[0];
  const Node& n = nowrap.root()->children[0];
  // The last word sits lower than the first only if the row wrapped; with nowrap both share the
  // same y.
  EXPECT_GT(wrap.box(w.children.back()).y, wrap.box(w.children.front()).y);
  EXPECT_EQ(nowrap.box(n.children.back()).y, nowrap.box(n.children.front()).y);
}

TEST_F(Build, LinksLineHeightAndWeightAreNotInherited) {
  auto col = lay("<div><a>x</a><p>see <a>y</a></p></div>");
  const Node& div = col.root()->children[0];
  EXPECT_EQ(div.children[0].children[0].paint.color, (Rgb{0x3b, 0x82, 0xf6}));
  EXPECT_FALSE(div.children[0].children[0].paint.underline);  // the a's own text
  EXPECT_TRUE(div.children[1].children[1].paint.underline);

  auto lh = lay("<p style='line-height:2'>a <b>b</b></p>");
  const Node& p = lh.root()->children[0];
  EXPECT_EQ(p.children[0].paint.line_height, 2.0f);
  // The b element falls back to the default 1.25 instead of taking the 2 from its parent. The
  // first word's line is 16 * 2 = 32 px high.
  EXPECT_EQ(p.children[1].paint.line_height, 1.25f);
  EXPECT_EQ(lh.box(p.children[0]).h, 32);  // the row's height; "b" alone measures 20
  EXPECT_EQ(lh.text()->measure({"b ", 16, p.children[1].paint.line_height, true, false}).height, 20);
  auto bold = lay("<div style='font-weight:bold'><p>x</p></div>");
  // The bold weight set on the div does not reach the word inside the paragraph.
  EXPECT_FALSE(bold.root()->children[0].children[0].children[0].paint.bold);
}

TEST_F(Build, DocumentFunctions) {
  auto doc = Document::parse("<div id='a'> x <b>y  z</b><!-- c --><i>w</i></div>");
  DomNode div = find_first_div(doc->root());
  ASSERT_NE(div, nullptr);
  // inner_text puts one space between words, even where adjacent elements touch, as with "z" and
  // "w". raw_text joins the text nodes exactly as they stand. Both leave out the comment. `doc`
  // owns the nodes, so it must outlive `div`.
  EXPECT_EQ(inner_text(div), "x y z w");
  EXPECT_EQ(raw_text(div), " x y  zw");
  EXPECT_EQ(tag(find_body(doc->root())), "body");
  EXPECT_TRUE(is_inline_tag("strong"));
  // Tag names are compared in lower case only.
  EXPECT_FALSE(is_inline_tag("STRONG"));
  EXPECT_FALSE(is_inline_tag("img"));
  // Deeper than the bound: not built, text not collected.
  std::string deep;
  for (int i = 0; i < 600; ++i) deep += "<b>";
  deep += "deep";
  EXPECT_EQ(inner_text(find_body(Document::parse(deep)->root())), "");
}

// Non-empty text measures font size times line height times number of lines: "a\nb" at 10 px and
// 2.0 gives 40. Empty text has no width but a height of 16, and a size of 0 or NaN measures as
// nothing. The 5000 px case is held at 2048, giving 2048 * 1.25 = 2560.
TEST_F(Build, TextMeasure) {
  TextSystem text;
  struct Case {
    TextCtx ctx;
    float w_min, w_max, h;
  } cases[] = {
      {{"word", 16, 1.25f, false, false}, 1, 200, 20},
      {{"", 16, 1.25f, false, false}, 0, 0, 16},
      {{"a\nb", 10, 2.0f, false, true}, 1, 20, 40},
      {{"x", 0, 1.25f, false, false}, 0, 0, 0},
      {{"x", NAN, 1.25f, false, false}, 0, 0, 0},
      {{"x", 5000, 1.25f, false, false}, 1, 4000, 2560},  // shaped at 2048 px
      {{"가 📊 a\n가 📊 b\nc", 16, 1.25f, false, true}, 1, 200, 60},  // mixed fonts keep the line height
  };
  for (const Case& c : cases) {
    layout::Measured m = text.measure(c.ctx);
    EXPECT_GE(m.width, c.w_min) << c.ctx.text;
    EXPECT_LE(m.width, c.w_max) << c.ctx.text;
    EXPECT_EQ(m.height, c.h) << c.ctx.text;
  }
  // A trailing space must count towards the width, since it is what separates one word node from
  // the next. Its expected width is the difference between "a a" and "aa", with 1 px of tolerance.
  float with = text.measure({"Hello ", 16, 1.25f, false, false}).width;
  float without = text.measure({"Hello", 16, 1.25f, false, false}).width;
  float space = text.measure({"a a", 16, 1.25f, false, false}).width - text.measure({"aa", 16, 1.25f, false, false}).width;
  EXPECT_NEAR(with - without, space, 1.0f);
  EXPECT_GT(with, without);
  for (const char* s : {"매출(30일)", "📊 ", "⚠ "}) EXPECT_EQ(text.unknown_glyphs({s, 16, 1.25f, false, false}), 0) << s;
  // A page declaring font-size 0 renders.
  PageBitmap bmp = render_html_opts("<p style='font-size:0'>zero <b>size</b></p>", 100, 0);
  EXPECT_TRUE(test::all_opaque(bmp));
}

// Forty lines of 20 px make 800 px, so the last line covers rows 780 to 799. Lines mixing Latin,
// emoji and Hangul must keep that pitch, or the last one would not land there.
TEST_F(Build, EveryLineOfALongMixedFontTextIsDrawn) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " 📊 가나다\n";
  auto page = lay("<pre style='margin:0'>" + text + "</pre>", 300);
  PageBitmap b = page.paint();
  ASSERT_EQ(b.height, 800u);
  int inked = 0;
  for (uint32_t y = 780; y < 800; ++y) {
    // Counts pixels that differ from the page background in the left 60 columns.
    for (uint32_t x = 0; x < 60; ++x) inked += test::px(b, x, y) != std::array<uint8_t, 4>{12, 13, 16, 255};
  }
  EXPECT_GT(inked, 20);  // "line 39"
}

// Layout may ask for the size of the same leaf more than once, and each of those requests must not
// shape the text again. Every row holds three words, so 50 rows allow at most 150 shapings.
TEST_F(Build, MeasureIsShapedOncePerTextLeaf) {
  std::string body;
  for (int i = 0; i < 50; ++i) body += "<div style='display:flex'><p>word" + std::to_string(i) + " more text</p></div>";
  auto page = lay(body, 1040);
  size_t leaves = 50 * 3;
  EXPECT_LE(page.text()->shapes(), leaves);
}

}  // namespace
}  // namespace pagedash
