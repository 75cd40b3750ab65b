// The layout cases again, through element builders, rem lengths and real text.
#include <gtest/gtest.h>

#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;

// Builds element trees, among them one shared application frame, and compares laid-out boxes,
// pixels and dumps with exact numbers. workbench() gives the frame: fixed title and status
// heights, fixed side columns and a middle that takes the rest; a nonzero panes_mode fills the
// main column with two rows of panes and fixed strips. Expected sizes rest on the Harness defaults
// of a 1440 by 900 window and a 15 px rem unless a test sets others. Fractional box edges are
// rounded to whole pixels, so equal halves can differ by one.
AnyElement workbench(int panes_mode) {
  auto pane_row = [](int r) {
    return div().id(ElementId("pane-row", r)).flex().flex_row().gap_x(px(1)).flex_1().min_h(px(0))
        .child(div().id(ElementId("pane", r, 0)).flex_1().min_w(px(0)).bg(rgb(0xffffff)))
        .child(div().id(ElementId("pane", r, 1)).flex_1().min_w(px(0)).bg(rgb(0xffffff)));
  };
  // min_w(0) lets the column shrink to nothing, which the narrow window test needs.
  Div main = div().id("main").flex_col().flex_1().min_w(px(0)).bg(rgb(0x101010));
  if (panes_mode) {
    main.child(div().id("chooser").h(px(30)).flex_shrink_0())
        .child(div().id("panes").flex_col().gap_y(px(1)).flex_1().min_h(px(0)).child(pane_row(0)).child(pane_row(1)))
        .child(div().id("composer").h(px(120)).flex_shrink_0())
        .child(div().id("terminal").h(px(262)).flex_shrink_0());
  }
  return div().id("root").size_full().flex_col()
      .child(div().id("title").h(px(38)).flex_shrink_0().flex().justify_between().items_center().p_x(rem(0.75))
                 .child(div().w(px(100)).h(px(20)))
                 .child(div().id("help-btn").w(px(22)).h(px(22))))
      .child(div().id("wb").flex().flex_1().min_h(px(0))
                 .child(div().id("sidebar").w(px(260)).flex_shrink_0())
                 .child(main)
                 .child(div().id("side").w(px(300)).flex_shrink_0()))
      .child(div().id("status").h(px(24)).flex_shrink_0());
}

TEST(LayoutThroughUi, WorkbenchGeometry) {
  Harness h([](Window&, Context<testing::FnView>&) { return workbench(1); });
  // Main is 1440 - 260 - 300 = 880 wide and the panes 838 - 30 - 120 - 262 = 426 high. Less the 1
  // px gap, each row gets 212.5: the first ends at 280.5, drawn as 281, so 213 high; the second
  // starts at 281.5, drawn as 282, so 212. Pane widths of 439.5 become 440 and 439 the same way.
  struct Row {
    const char* id;
    Bounds expect;
  } rows[] = {
      {"wb", {0, 38, 1440, 838}},           {"status", {0, 876, 1440, 24}},
      {"main", {260, 38, 880, 838}},        {"side", {1140, 38, 300, 838}},
      {"panes", {260, 68, 880, 426}},       {"composer", {260, 494, 880, 120}},
      {"terminal", {260, 614, 880, 262}},   {"pane-row/0", {260, 68, 880, 213}},
      {"pane-row/1", {260, 282, 880, 212}}, {"pane/0/0", {260, 68, 440, 213}},
      {"pane/0/1", {701, 68, 439, 213}},    {"help-btn", {1407, 8, 22, 22}},
  };
  for (auto& r : rows) EXPECT_EQ(h.bounds(r.id), r.expect) << r.id;
  // The 1 px gaps show the main column's background.
  auto gap = h.pixel(700, 100);
  EXPECT_EQ(gap.r, 0x10);
  auto gap_y = h.pixel(300, 281);
  EXPECT_EQ(gap_y.r, 0x10);
  EXPECT_EQ(h.pixel(699, 100).r, 0xff);
  EXPECT_EQ(h.pixel(701, 100).r, 0xff);
}

TEST(LayoutThroughUi, RemFollowsTheRootView) {
  Harness h([](Window&, Context<testing::FnView>&) { return workbench(0); });
  // The padding is 0.75 * 15 = 11.25, so the button starts at 1440 - 11.25 - 22 = 1406.75, drawn
  // at 1407. At rem 24 the padding is 18 and it starts at 1400.
  EXPECT_EQ(h.bounds("help-btn").x, 1407);
  h.set_rem(24);
  EXPECT_EQ(h.bounds("help-btn").x, 1400);
  EXPECT_EQ(h.bounds("help-btn").width, 22);  // px lengths do not follow rem
}

TEST(LayoutThroughUi, NarrowWindow) {
  // The side columns take 560 px and do not shrink. At 700 main keeps 140; at 500 it is clamped to
  // 0 and the side column starts at 260, running past the window's edge.
  for (auto [width, main_w, side_x] : {std::tuple{700.f, 140.f, 400.f}, std::tuple{500.f, 0.f, 260.f}}) {
    Harness h([](Window&, Context<testing::FnView>&) { return workbench(0); }, width, 900);
    EXPECT_EQ(h.bounds("main").width, main_w);
    EXPECT_EQ(h.bounds("side").x, side_x);
  }
}

TEST(LayoutThroughUi, ScrollRangeOfMaxHeightList) {
  Harness h([](Window&, Context<testing::FnView>&) {
    Div list = div().id("list").max_h(px(360)).p(rem(0.25)).overflow_y_scroll();
    for (int i = 0; i < 30; ++i) list.child(div().id(ElementId("row", i)).h(px(28)));
    return div().child(list);
  });
  EXPECT_EQ(h.bounds("list").height, 360);
  // Scrolling far down stops at the end of the content.
  h.window->dispatch_wheel({100, 100}, 0, -1000, true, {});
  // Content is 30 * 28 + 2 * 3.75 = 847.5 px; less the 360 px box, that leaves 487.5 to scroll.
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("list"), 487.5f);
  EXPECT_EQ(h.bounds("row/29").bottom(), 360 - 4);  // 3.75 padding, rounded on screen
  h.window->dispatch_wheel({100, 100}, 0, 40, true, {});  // 40 px toward older content
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("list"), 447.5f);
}

TEST(LayoutThroughUi, TextBaselinesAlign) {
  Harness h([](Window&, Context<testing::FnView>&) {
    return div().flex().items_baseline()
        .child(div().id("big").text_size(rem(0.875)).child("Big"))
        .child(div().id("small").text_size(rem(0.75)).child("small"));
  });
  auto big = h.window->find("big"), small = h.window->find("small");
  ASSERT_TRUE(big && small);
  EXPECT_GT(big->bounds.height, small->bounds.height);
  EXPECT_LT(big->bounds.y, small->bounds.y);
  // Same baseline, up to the rounding of box edges to whole pixels.
  EXPECT_NEAR(big->baseline, small->baseline, 0.5f);
}

TEST(LayoutThroughUi, DumpIsStable) {
  Harness h([](Window&, Context<testing::FnView>&) {
    return div().id("root").size_full().bg(rgba(0x11223344))
        .child(div().id("box").w(px(10)).h(px(20)).opacity(0.5f).overflow_hidden().text_color(rgb(0xff0000))
                   .child("hi"));
  }, 100, 50);
  // Nested ids are joined into a path, and opacity and clip are printed for the box alone because
  // the root sets neither.
  EXPECT_EQ(h.window->dump_tree(),
            "div #root [0,0,100,50] bg=#11223344\n"
            "  div #root>box [0,0,10,20] opacity=0.5 clip\n"
            "    text [0,0,10,20] text=\"hi\" color=#ff0000ff\n");
  EXPECT_NE(h.window->dump_json().find("\"id\": \"root>box\""), std::string::npos);
}

}  // namespace
}  // namespace ui
