// The bound a page gets before the HTML parser: ordinary pages pass unchanged, and no
// markup makes the parser's tree deeper than the bound allows.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagedash/detail/html_bound.h"
#include "pagedash/dom.h"
#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"
#include "testsupport/testsupport.h"

namespace pagedash {
namespace {

using detail::bound_html;
using detail::HtmlBound;

// The first number caps the input in bytes, here 8 MiB, and the second caps the nesting, here 528
// levels. The tests below pass much smaller pairs to reach each cap with short strings.
constexpr HtmlBound kDefault{size_t{8} << 20, 512 + 16};

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The deepest element of the parser's tree (the document node at 0).
int tree_depth(DomNode root) {
  int deepest = 0;
  // Pending nodes are kept in a vector rather than on the call stack, so measuring a very deep
  // tree cannot overflow the stack. Only elements are pushed, which means text and comments add no
  // depth.
  std::vector<std::pair<DomNode, int>> pending = {{root, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    deepest = std::max(deepest, depth);
    for (DomNode child : children(node)) {
      if (is_element(child)) pending.emplace_back(child, depth + 1);
    }
  }
  return deepest;
}

TEST(HtmlBound, OrdinaryPagesPassUnchanged) {
  const std::string dashboard =
      testsupport::read_file(testsupport::source_dir() / "pagedash" / "tests" / "pages" / "dashboard.html");
  // Several pages hold far more start tags than 528 without nesting that deep: a new p closes the
  // open one, a new li the previous li, and a self-closing SVG or MathML tag opens nothing.
  // Counting start tags alone would wrongly cut them. Tags inside comments, scripts, styles,
  // textareas and attribute values must not count either.
  const std::vector<std::pair<const char*, std::string>> pages = {
      {"dashboard", dashboard},
      {"markup in comments, scripts, styles and attribute values",
       "<body><!-- <div><div> --><script>if (a<b) document.write('<div><div>');</script>"
       "<style>div > p { color: red }</style><p title='a > b' data-x=\"<div>\">x</p><textarea><div></textarea>"
       "<script><!--<script>x</script>y--></script><div><![CDATA[<div>]]></div></body>"},
      {"unclosed paragraphs and list items", "<body>" + repeat("<p>para", 1000) + "<ul>" + repeat("<li>item", 1000) +
                                                 "</ul><dl>" + repeat("<dt>t<dd>d", 500) + "</dl></body>"},
      {"a table without closing tags", "<table>" + repeat("<tr><td>a<td>b<th>c", 400) + "</table>"},
      {"self-closing SVG and MathML", "<svg viewBox='0 0 10 10'>" + repeat("<path d='M0 0L1 1'/>", 1000) +
                                          "</svg><math>" + repeat("<mi>x</mi><mspace/>", 1000) + "</math>"},
      {"sloppy nesting inside a table cell", "<table><tr><td>" + repeat("<div><p>x</div>", 1000) + "</table>"},
      {"headings and options", repeat("<h1>a<h2>b", 500) + "<select>" + repeat("<option>o", 1000) + "</select>"},
      {"an unterminated tag at the end", "<div>text</div><div class='x"},
  };
  for (const auto& [what, page] : pages) {
    // The comparison is byte for byte, so unclosed tags and the unterminated tag at the end must
    // come through as they are, without being repaired.
    EXPECT_EQ(bound_html(page, kDefault), page) << what;
  }
}

// Markup that makes the parser nest without end, each piece repeated far past the
// bound: the tree the parser builds stays within a small multiple of it.
TEST(HtmlBound, NoMarkupNestsTheParserBeyondTheBound) {
  // The number is how often a piece is repeated. The last two pieces already contain hundreds of
  // tags each, so they need fewer rounds.
  const std::vector<std::pair<std::string, int>> pieces = {
      {"<div>", 100000},
      {"<div/>", 100000},
      {"<div></x>", 50000},
      {"<span><div></span>", 30000},
      {"<div><table></div>", 30000},
      {"<table><td>", 30000},
      {"<b><p></b>", 30000},
      {"<form><div></form>", 30000},
      {"<select><div>", 30000},
      {"<template><div>", 30000},
      {"<noscript><div>", 30000},
      {"<a><div>", 30000},
      {"<svg><g>", 30000},
      {"<svg><foreignObject><div/>", 30000},
      {"<svg><desc><svg><title>", 30000},
      {"<math><mi><mglyph>", 30000},
      {"<math><annotation-xml encoding='text/html'><section/>", 30000},
      {"<math><annotation-xml><x/><style>", 30000},
      {"<svg><g><font face=x>", 30000},
      {"<svg><div></div><style></b></b>", 30000},
      {repeat("<div>", 600) + "<script><!--<script></script>" + repeat("</div>", 600) + "--></script>", 50},
      {repeat("<b>", 100) + "<svg><g></g><font>" + repeat("</b>", 100), 200},
  };
  for (const auto& [piece, times] : pieces) {
    const std::string page = repeat(piece, times);
    // The raw page goes straight to the parser without a call to bound_html here, so the limit has
    // to hold inside Document::parse.
    auto doc = Document::parse(page);
    ASSERT_TRUE(doc.has_value()) << piece;
    // With the default bound the limit is 2 × 528 + 4 = 1060 levels, while the first piece alone
    // asks for 100000.
    EXPECT_LE(tree_depth(doc->root()), 2 * (512 + 16) + 4) << piece;
  }
}

TEST(HtmlBound, LongInputIsCutAtACharacterBoundary) {
  // The text before the é takes 5 bytes and the é itself 2. A cap of 6 falls inside the character,
  // so the whole é goes; a cap of 7 falls right after it and keeps it.
  EXPECT_EQ(bound_html("<p>ab\xC3\xA9</p>", {6, 10}), "<p>ab");
  EXPECT_EQ(bound_html("<p>ab\xC3\xA9</p>", {7, 10}), "<p>ab\xC3\xA9");
  EXPECT_EQ(bound_html("", {0, 10}), "");
}

TEST(HtmlBound, DeepPartIsLeftOutWithItsContentAndLaterContentStays) {
  // With a depth of 2 the third div is dropped together with its text, its b element and its own
  // end tag. The next end tag then still closes the second div, so "mid" stays where it was, and
  // the paragraph at level 2 is kept.
  EXPECT_EQ(bound_html("<div><div><div>deep<b>x</b></div>mid</div><p>after</p></div>", {1 << 20, 2}),
            "<div><div>mid</div><p>after</p></div>");
  // The third div is never closed here, so everything after it belongs to the dropped part, the
  // script and comment included. The two open divs get no end tags added.
  EXPECT_EQ(bound_html("<div><div><div><script>a</script><!--c-->t", {1 << 20, 2}), "<div><div>");
}

class NestedPage : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_fonts(); }
};

// 100,000 nested elements: the first 512 levels render (one pixel of padding each), and
// what follows the deep part still renders.
TEST_F(NestedPage, HundredThousandLevelsRenderTheirFirst512) {
  std::string html = "<body style='margin:0'>" + repeat("<div style='padding-top:1px'>", 100000) + "deep" +
                     repeat("</div>", 100000) + "<div id='after' style='height:7px'></div></body>";
  auto page = LaidOutPage::lay_out(html, 100, 0);
  // The 512 levels that are kept give one pixel of padding each, the dropped text adds no height,
  // and the last div brings its own 7 pixels: 519 in all.
  EXPECT_EQ(page.height(), 512u + 7u);
  const auto boxes = page.id_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  // Only the last div has an id. It starts at row 512, directly below the padding, and at x 0 with
  // the full width, which shows that it is a child of the body and not of a nested div.
  EXPECT_EQ(boxes[0], (std::pair<std::string, PageBox>{"after", PageBox{0, 512, 100, 7}}));
}

}  // namespace
}  // namespace pagedash
