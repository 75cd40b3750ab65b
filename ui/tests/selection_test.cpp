// Hit tests on a drawn text's layout: the nearest character boundary for a point,
// and where an index's line sits.
#include <gtest/gtest.h>

#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

struct Shown {
  TextLayout layout;
  std::unique_ptr<Harness> h;
  explicit Shown(std::string s, float width = 600) {
    h = std::make_unique<Harness>([this, s, width](Window&, Cx&) {
      Text t = styled_text(s, {});
      layout = t.layout();
      return div().size_full().p(px(20)).child(div().w(px(width)).child(t.id("t")));
    });
  }
  float x_of(size_t i) { return layout.position_for_index(i)->origin.x; }
  float mid_y(size_t i) {
    auto p = *layout.position_for_index(i);
    return p.origin.y + p.line_height / 2;
  }
  // A point in the right half of the character between byte offsets a and b.
  size_t right_half(size_t a, size_t b) {
    float xa = x_of(a), xb = x_of(b);
    return *layout.index_for_point({std::min(xa, xb) + std::fabs(xb - xa) * 0.75f, mid_y(a)});
  }
};

TEST(Selection, NoLayoutBeforePaint) {
  TextLayout l;
  EXPECT_FALSE(l.index_for_point({0, 0}));
  EXPECT_FALSE(l.position_for_index(0));
  TextLayout shared = l;
  EXPECT_EQ(shared.inner(), l.inner());
}

TEST(Selection, RightHalfOfAGraphemeGivesTheBoundaryAfterIt) {
  struct Case {
    std::string text;
    size_t a, b, expect;
  };
  std::vector<Case> cases = {
      {"한국어", 0, 3, 3},
      {"e\xCC\x81x", 0, 3, 3},  // e + combining acute: never 1
      {"👍🏽!", 0, 8, 8},
      {"abc", 1, 2, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    Shown s(c.text);
    EXPECT_EQ(s.right_half(c.a, c.b), c.expect);
  }
}

TEST(Selection, PointsOutsideTheTextSnapToTheNearestLineEnd) {
  Shown s("first line\nsecond");
  auto top = *s.layout.position_for_index(0);
  auto second = *s.layout.position_for_index(11);
  EXPECT_GT(second.origin.y, top.origin.y);
  EXPECT_EQ(second.line_height, top.line_height);
  EXPECT_EQ(*s.layout.index_for_point({top.origin.x - 15, top.origin.y + 2}), 0u);                  // left
  EXPECT_EQ(*s.layout.index_for_point({top.origin.x + 500, top.origin.y + 2}), 10u);                 // right, before \n
  EXPECT_EQ(*s.layout.index_for_point({top.origin.x + 1, top.origin.y - 40}), 0u);                   // above
  EXPECT_EQ(*s.layout.index_for_point({top.origin.x + 500, second.origin.y + 400}), 17u);            // below
  EXPECT_EQ(*s.layout.index_for_point({top.origin.x - 5, second.origin.y + 2}), 11u);
}

TEST(Selection, RightToLeftTextEndsAtItsVisualLeft) {
  std::string ar = "العربية";
  Shown s(ar);
  auto p = *s.layout.position_for_index(0);
  EXPECT_EQ(*s.layout.index_for_point({2, p.origin.y + 2}), ar.size());
}

// The window is left to right and stays unmirrored: a line whose first strong
// character is Arabic is a right-to-left paragraph (its closing sign at its left end,
// where its reader ends it) inside a box that starts at the left edge as its
// neighbours do; a chord in it is an isolated left-to-right run, its modifiers first.
TEST(Selection, AnArabicLineFlowsRightToLeftInABoxAlignedAsItsNeighbours) {
  constexpr float kBoxLeft = 20;
  const std::string ar = "\u0627\u0644\u0639\u0631\u0628\u064A\u0629";
  for (float width : {600.0f, -1.0f}) {
    SCOPED_TRACE(width);
    // In a 600 px box (and in one as wide as the text): the word's start (its right
    // end) lies near the box's left edge, not at its right edge, and its second letter
    // is left of its first; its closing colon is left of all of it.
    const std::string label = ar + ":";
    Shown s(label, width < 0 ? 200 : width);
    EXPECT_LT(s.x_of(0), kBoxLeft + 150) << "aligned at the box's left, not its right";
    EXPECT_LT(s.x_of(2), s.x_of(0)) << "flows right to left inside";
    EXPECT_LT(s.x_of(ar.size()), s.x_of(ar.size() - 2)) << "the colon ends it, at its left";
    EXPECT_EQ(*s.layout.index_for_point({kBoxLeft + 1, s.mid_y(0)}), label.size()) << "its end at the box's left";
  }
  {
    const std::string label = "\u2317 " + ar + "  \u2066Ctrl+`\u2069";
    Shown s(label);
    const size_t ctrl = label.find("Ctrl"), grave = label.find('`');
    EXPECT_LT(s.x_of(grave), s.x_of(4 + 6)) << "after the Arabic words as they read: left of them";
    EXPECT_LT(s.x_of(ctrl), s.x_of(ctrl + 4));
    EXPECT_LT(s.x_of(ctrl + 4), s.x_of(grave)) << "the chord reads left to right";
    EXPECT_GT(s.x_of(0), s.x_of(4)) << "the sign before the words is at the line's right";
    EXPECT_GE(s.x_of(ctrl), kBoxLeft - 0.5f);
    EXPECT_LT(s.x_of(ctrl), kBoxLeft + 20) << "the line starts at the box's left";
  }
  {
    // A line that opens with an isolated chord takes its direction from the words after
    // it: the chord stands at the line's right, and the closing quote after the last
    // word ends the line at its left, not beside the chord.
    const std::string label = "\u2066Ctrl+P\u2069 \u2014 " + ar + " \u00AB" + ar + "\u00BB";
    Shown s(label);
    const size_t ctrl = label.find("Ctrl"), close = label.rfind("\u00BB");
    EXPECT_GT(s.x_of(ctrl), s.x_of(label.find(ar))) << "the chord first, at the right";
    EXPECT_LT(s.x_of(ctrl), s.x_of(ctrl + 4)) << "the chord reads left to right";
    EXPECT_LT(s.x_of(close), s.x_of(label.rfind(ar))) << "the quote closes the words at their left";
    EXPECT_LT(s.x_of(close), kBoxLeft + 20) << "the line starts at the box's left";
  }
  {
    // An English line keeps its order.
    const std::string label = "Terminal  Ctrl+`:";
    Shown s(label);
    EXPECT_NEAR(s.x_of(0), kBoxLeft, 0.5f);
    EXPECT_LT(s.x_of(label.find('`')), s.x_of(label.size() - 1));
  }
}

TEST(Selection, WrappedLinesReportTheirOwnTops) {
  Shown s("alpha beta gamma delta epsilon zeta eta theta", 80);
  auto a = *s.layout.position_for_index(0);
  auto z = *s.layout.position_for_index(40);
  EXPECT_GT(z.origin.y, a.origin.y + a.line_height - 1);
  // A highlight across the wrap paints each line part.
  TextRun hl;
  hl.start = 0;
  hl.end = 22;
  hl.background = rgb(0xff0000);
  TextLayout hl_layout;
  Harness h([hl, &hl_layout](Window&, Cx&) {
    Text t = styled_text("alpha beta gamma delta", {hl});
    hl_layout = t.layout();
    return div().size_full().child(div().w(px(80)).child(t.id("t")));
  });
  int red_rows = 0, lines = 0;
  float last_y = -1;
  for (size_t i = 0; i < 22; ++i) {
    auto p = *hl_layout.position_for_index(i);
    if (p.origin.y == last_y) continue;
    last_y = p.origin.y;
    ++lines;
    auto px_ = h.pixel(static_cast<int>(p.origin.x) + 3, static_cast<int>(p.origin.y + p.line_height / 2));
    if (px_.r > 200 && px_.g < 80) ++red_rows;
  }
  EXPECT_GE(lines, 2);
  EXPECT_EQ(red_rows, lines);
}

}  // namespace
}  // namespace ui
