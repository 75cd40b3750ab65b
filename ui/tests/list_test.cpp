// Virtual lists: only the items around the viewport are rendered; the scroll anchor
// survives inserts and measuring; bottom alignment and following the end; wheel,
// reveal, scrollbar offset and the scroll handler. Scroll containers and the wheel.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "ui/list.h"
#include "ui/keep_in_view.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

float height_of(size_t i) { return 20.0f + static_cast<float>((i * 37) % 41); }  // 20..60

struct ListFixture {
  ListState state;
  int calls = 0;
  std::function<float(size_t)> height = height_of;
  std::optional<size_t> serve_limit;  // indexes from here give no element
  Harness h;

  explicit ListFixture(size_t count, ListAlignment a = ListAlignment::Top,
                       std::function<float(size_t)> heights = height_of)
      : state(count, a, 800), height(std::move(heights)), h([this](Window&, Cx&) {
          return div().size_full().child(
              div().id("viewport").h(px(600)).w(px(400)).flex_col().child(
                  list(state, [this](size_t i, Window&, App&) -> AnyElement {
                    ++calls;
                    if (serve_limit && i >= *serve_limit) return AnyElement();
                    return div().id(ElementId("item", static_cast<int64_t>(i))).h(px(height(i)));
                  }).id("list").flex_1().min_h(px(0))));
        }) {}
  int frame() {
    calls = 0;
    h.rerender();
    return calls;
  }
  Bounds item(size_t i) { return h.bounds(ElementId("item", static_cast<int64_t>(i)).to_string()); }
  bool drawn(size_t i) { return h.window->find(ElementId("item", static_cast<int64_t>(i)).to_string()).has_value(); }
  // Steps of 20 px (a touchpad's); negative: up.
  void wheel_down(int steps) {
    for (int k = 0; k < std::abs(steps); ++k) h.window->dispatch_wheel({200, 300}, 0, steps > 0 ? -20 : 20, true, {});
    h.app.run_until_idle();
  }
};

// Items intersecting [top - overdraw, top + viewport + overdraw] at most, plus the
// ones the walk ends on.
constexpr int kMaxRendered = (600 + 2 * 800) / 20 + 2;

TEST(List, RendersOnlyAroundTheViewportAtStartAfterWheelingAndAfterReveal) {
  ListFixture f(100000);
  EXPECT_LE(f.frame(), kMaxRendered);
  EXPECT_EQ(f.item(0).y, 0);
  EXPECT_FALSE(f.drawn(500));
  f.calls = 0;
  f.wheel_down(200);  // 200 steps of 20 px
  EXPECT_LE(f.calls, 200 * kMaxRendered);
  EXPECT_LE(f.frame(), kMaxRendered);
  // Every item above was measured on the way: the top is exactly 4000 px down.
  double sum = 0;
  size_t first = 0;
  while (sum + height_of(first) <= 4000) sum += height_of(first++);
  EXPECT_EQ(f.state.logical_scroll_top().item, first);
  EXPECT_FLOAT_EQ(f.state.logical_scroll_top().offset, static_cast<float>(4000 - sum));
  EXPECT_FLOAT_EQ(f.item(first).y, static_cast<float>(sum - 4000));
  f.state.scroll_to_reveal_item(73512);
  EXPECT_LE(f.frame(), kMaxRendered);
  Bounds b = f.item(73512);
  EXPECT_GE(b.y, 0);
  EXPECT_LE(b.bottom(), 600);
  // Out-of-range requests change nothing.
  f.state.scroll_to_reveal_item(100000);
  f.frame();
  EXPECT_TRUE(f.drawn(73512));
}

TEST(List, SpliceAndRemeasureKeepTheFirstVisibleItemInPlace) {
  ListFixture f(1000);
  f.frame();
  f.wheel_down(30);
  f.frame();
  size_t first = f.state.logical_scroll_top().item;
  float y = f.item(first).y;
  f.state.splice(0, 0, 20);
  f.frame();
  EXPECT_EQ(f.state.item_count(), 1020u);
  // Item ids are indexes: the former first item is now 20 further on.
  EXPECT_FLOAT_EQ(f.item(first + 20).y, y);
  // Items above the viewport growing does not move the view.
  f.height = [](size_t i) { return i < 5 ? 100.0f : height_of(i); };
  f.state.remeasure(0, 5);
  f.frame();
  EXPECT_FLOAT_EQ(f.item(first + 20).y, y);
  // Removing a range that holds the anchor puts the anchor at the range's start.
  f.state.splice(first + 10, first + 30, 0);
  f.frame();
  EXPECT_EQ(f.state.logical_scroll_top().item, first + 10);
  // Ranges past the end are clamped.
  f.state.splice(5000, 6000, 1);
  EXPECT_EQ(f.state.item_count(), 1001u);
}

TEST(List, KeyedDeclarationsSpliceOnlyTheChangedRun) {
  ListFixture f(0);
  std::vector<uint64_t> declared;
  std::vector<uint64_t> keys(1000);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = i;
  f.state.declare_keys(declared, keys);
  EXPECT_EQ(f.state.item_count(), 1000u);
  f.frame();
  f.wheel_down(30);
  f.frame();
  const size_t first = f.state.logical_scroll_top().item;
  ASSERT_GT(first, 10u);
  const float y = f.item(first).y;
  // The same keys again: nothing is declared anew, nothing moves.
  f.state.declare_keys(declared, keys);
  f.frame();
  EXPECT_EQ(f.state.logical_scroll_top().item, first);
  // Ten items appear above the viewport and two vanish below it: what is shown stays.
  keys.insert(keys.begin() + 5, 10, 5000);
  keys.erase(keys.end() - 3, keys.end() - 1);
  f.state.declare_keys(declared, keys);
  EXPECT_EQ(declared, keys);
  EXPECT_EQ(f.state.item_count(), 1008u);
  f.frame();
  EXPECT_FLOAT_EQ(f.item(first + 10).y, y);
  // A list declared elsewhere meanwhile (its count differs) starts over at the top.
  f.state.reset(3);
  f.state.declare_keys(declared, keys);
  f.frame();
  EXPECT_EQ(f.state.item_count(), 1008u);
  EXPECT_EQ(f.item(0).y, 0);
}

TEST(List, ScrolledByIdAndAScrollbarOnlyWhenAsked) {
  for (bool bar : {false, true}) {
    ListState state(100);
    Harness h([&](Window&, Cx&) {
      auto l = list(state, [](size_t i, Window&, App&) -> AnyElement {
                 return div().id(ElementId("item", static_cast<int64_t>(i))).h(px(30));
               }).id("list").flex_1().min_h(px(0));
      if (bar) l.overflow_y_scroll();
      return div().size_full().bg(rgb(0x000000)).child(div().h(px(600)).w(px(400)).flex_col().child(std::move(l)));
    });
    h.rerender();
    h.window->set_scroll_offset("list", {0, 1e7f});
    h.rerender();
    // The last item rests at the bottom.
    EXPECT_FLOAT_EQ(h.bounds("item/99").bottom(), 600);
    EXPECT_FLOAT_EQ(h.window->scroll_offset_y("list"), 3000 - 600);
    // The thumb sits at the bottom of the right edge.
    const uint32_t thumb = h.window->pixel(400 - 4, 590);
    EXPECT_EQ(thumb != h.window->pixel(200, 590), bar) << std::hex << thumb;
  }
}

TEST(List, BottomAlignmentShowsTheEndAndFollowsGrowth) {
  ListFixture f(3, ListAlignment::Bottom, [](size_t) { return 20.0f; });
  f.frame();
  EXPECT_EQ(f.item(0).y, 540);
  EXPECT_EQ(f.item(2).bottom(), 600);
  EXPECT_EQ(f.state.is_at_end(), std::nullopt);  // no overflow
  f.state.reset(100);
  f.height = [](size_t i) { return i == 99 ? 40.0f : 20.0f; };
  f.frame();
  EXPECT_EQ(f.item(99).bottom(), 600);
  EXPECT_EQ(f.state.is_at_end(), true);
  // Streaming: the last item grows while the end is shown.
  for (float hgt = 40; hgt <= 400; hgt += 60) {
    f.height = [hgt](size_t i) { return i == 99 ? hgt : 20.0f; };
    f.frame();
    EXPECT_EQ(f.item(99).bottom(), 600) << hgt;
    EXPECT_EQ(f.item(99).height, hgt);
  }
  f.wheel_down(-5);  // up
  EXPECT_EQ(f.state.is_at_end(), false);
  f.state.scroll_to_end();
  f.frame();
  EXPECT_EQ(f.state.is_at_end(), true);
  // reset forgets the position and the drag height; the end shows again.
  f.wheel_down(-5);
  f.state.set_scrollbar_drag_content_height(1234);
  f.state.reset(100);
  EXPECT_EQ(f.state.is_at_end(), std::nullopt);
  EXPECT_EQ(f.state.scrollbar_drag_content_height(), std::nullopt);
  f.frame();
  EXPECT_EQ(f.state.is_at_end(), true);
}

TEST(List, ScrollbarOffsetTotalsViewportAndScrollHandler) {
  EXPECT_EQ(ListState(10).viewport_bounds(), std::nullopt);
  ListFixture f(1000, ListAlignment::Top, [](size_t) { return 30.0f; });
  std::vector<ListScrollEvent> events;
  f.state.set_scroll_handler([&](const ListScrollEvent& e, Window&, App&) { events.push_back(e); });
  ASSERT_TRUE(f.state.viewport_bounds());
  EXPECT_EQ(f.state.viewport_bounds()->height, 600);
  f.state.remeasure(0, 1000);
  // Measure all: reveal the last, then the total is exact.
  f.state.scroll_to_reveal_item(999);
  f.frame();
  // Only items near the two ends were measured; the others use the first height.
  EXPECT_FLOAT_EQ(f.state.total_height(), 30000);
  float max = 30000 - 600;
  f.state.set_scrollbar_offset({0, -0.5f * max});
  f.frame();
  EXPECT_FLOAT_EQ(f.state.scrollbar_offset().y, -0.5f * max);
  EXPECT_EQ(f.state.logical_scroll_top().item, static_cast<size_t>(0.5f * max / 30));
  events.clear();
  f.wheel_down(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].count, 1000u);
  EXPECT_TRUE(events[0].is_scrolled);
  EXPECT_EQ(events[0].visible_end - events[0].visible_start, 21u);  // 600 px of 30 px items, partly cut
  // Indexes the renderer cannot serve are empty boxes.
  f.serve_limit = 0;
  f.frame();
  EXPECT_FALSE(f.drawn(500));
}

// A scrollbar track beside a list, wired the way a view drives it: a press remembers
// the content height and jumps, a held move drags, and a release anywhere ends it.
TEST(List, ScrollbarTrackDragMovesTheListAndEndsOnAnyRelease) {
  ListState state(1000, ListAlignment::Bottom, 800);
  const float H = 600;
  Harness h([&](Window&, Cx&) {
    float m = state.scrollbar_drag_content_height().value_or(state.total_height()) - H;
    auto jump = [state, m, H](const MouseEvent& e, Window&, App&) mutable {
      float r = std::clamp(e.position.y / H, 0.0f, 1.0f);
      state.set_scrollbar_offset({0, -r * m});
    };
    return div().size_full().child(
        div().id("viewport").relative().h(px(H)).w(px(400)).flex_col()
            .child(list(state, [](size_t i, Window&, App&) -> AnyElement {
                     return div().id(ElementId("item", static_cast<int64_t>(i))).h(px(30));
                   }).flex_1().min_h(px(0)))
            .child(div().id("track").absolute().top(px(0)).bottom(px(0)).right(px(2)).w(px(6))
                       .on_mouse_down(MouseButton::Left,
                                      [state, jump](const MouseEvent& e, Window& w, App& a) mutable {
                                        state.set_scrollbar_drag_content_height(state.total_height());
                                        jump(e, w, a);
                                      })
                       .on_mouse_move([jump](const MouseEvent& e, Window& w, App& a) mutable {
                         if (e.is_held(MouseButton::Left)) jump(e, w, a);
                       })
                       .on_mouse_up_anywhere([state](const MouseEvent&, Window&, App&) mutable {
                         state.set_scrollbar_drag_content_height(std::nullopt);
                       })));
  });
  // Every item measured, so the content height is exact.
  state.scroll_to_reveal_item(0);
  h.rerender();
  state.scroll_to_end();
  h.rerender();
  ASSERT_FLOAT_EQ(state.total_height(), 30000);
  Bounds track = h.bounds("track");
  Point mid{track.center().x, H / 2};
  h.window->dispatch_mouse_move(mid, 0, {});
  h.window->dispatch_mouse_down(mid, MouseButton::Left, {});
  h.rerender();
  EXPECT_EQ(state.scrollbar_drag_content_height(), 30000);
  EXPECT_EQ(state.is_at_end(), false);
  // The middle of the content is at the top of the viewport.
  EXPECT_EQ(state.logical_scroll_top().item, static_cast<size_t>((30000 - H) / 2 / 30));
  // Dragging to the bottom of the track reaches the end; moves without the button do nothing.
  h.window->dispatch_mouse_move({mid.x, H - 1}, button_bit(MouseButton::Left), {});
  h.rerender();
  h.window->dispatch_mouse_move({mid.x, H - 1}, button_bit(MouseButton::Left), {});
  h.rerender();
  EXPECT_NEAR(-state.scrollbar_offset().y, (H - 1) / H * (30000 - H), 1);
  h.window->dispatch_mouse_move({mid.x, 10}, 0, {});
  h.rerender();
  EXPECT_NEAR(-state.scrollbar_offset().y, (H - 1) / H * (30000 - H), 1);
  // Released far from the track: the drag still ends.
  h.window->dispatch_mouse_move({1000, 800}, button_bit(MouseButton::Left), {});
  h.window->dispatch_mouse_up({1000, 800}, MouseButton::Left, {});
  h.app.run_until_idle();
  EXPECT_EQ(state.scrollbar_drag_content_height(), std::nullopt);
}

// A row marked to be kept in view: each time the mark moves to another row, the box
// scrolls just enough to show it whole (padding included); between moves the wheel
// scrolls freely, and an unmoved mark does not pull the box back.
TEST(ScrollContainer, TheMarkedRowIsBroughtIntoViewWhenTheMarkMoves) {
  int lit = 0;
  Harness h([&](Window&, Cx&) {
    Div rows = div().id("box").w(px(300)).p(px(4)).h(px(100)).overflow_y_scroll().flex_col().flex_none();
    for (int i = 0; i < 30; ++i) {
      rows.child(div().id(ElementId("row", i)).h(px(20)).flex_none().when(i == lit, [](Div& d) { keep_in_view(d); }));
    }
    return div().size_full().line_height(px(20)).child(rows);
  });
  struct Case {
    int lit;
    float scroll;  // rows start at 4 (the padding); the box shows 4..96 of its content
  };
  // Down to row 10: its bottom (4 + 220) at the inner bottom (96). Row 12: two rows on.
  // Back up to row 5: its top (104) at the inner top (4). The last row: the end.
  for (const Case& c : {Case{10, 128}, Case{12, 168}, Case{5, 100}, Case{29, 508}, Case{0, 0}}) {
    SCOPED_TRACE(c.lit);
    lit = c.lit;
    h.rerender();
    EXPECT_FLOAT_EQ(h.window->scroll_offset_y("box"), c.scroll);
  }
  // The wheel between moves, and a render with the mark unmoved: where the wheel left it.
  h.window->dispatch_wheel(h.bounds("box").center(), 0, -200, true, {});
  h.app.run_until_idle();
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("box"), 200);
  h.rerender();
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("box"), 200);
  lit = 1;
  h.rerender();
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("box"), 20);
}

TEST(ScrollContainer, WheelScrollsTheInnermostThatCanMoveAndClamps) {
  Harness h([](Window&, Cx&) {
    Div rows = div().id("filepicker-results").w(px(300)).p(rem(0.25)).max_h(px(360)).overflow_y_scroll().flex_col().flex_none();
    for (int i = 0; i < 30; ++i) rows.child(div().id(ElementId("row", i)).h(px(28)).flex_none());
    // Lines of 20 px: a notch is three of them.
    return div().id("outer").size_full().line_height(px(20)).overflow_y_scroll().flex_col().child(rows).child(
        div().h(px(2000)).flex_none());
  });
  Point inside = h.bounds("filepicker-results").center();
  float range = 30 * 28 + 2 * 0.25f * 15 - 360;
  h.window->dispatch_wheel(inside, 0, -1, false, {});  // a notch: 3 lines
  h.app.run_until_idle();
  EXPECT_EQ(h.window->scroll_offset_y("filepicker-results"), 60);
  h.window->dispatch_wheel(inside, 0, -17, true, {});  // pixels
  h.app.run_until_idle();
  EXPECT_EQ(h.window->scroll_offset_y("filepicker-results"), 77);
  h.window->dispatch_wheel(inside, 0, -100, false, {});
  h.app.run_until_idle();
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("filepicker-results"), range);
  EXPECT_EQ(h.window->scroll_offset_y("outer"), 0);
  // At its end the inner box passes the wheel on.
  h.window->dispatch_wheel(inside, 0, -1, false, {});
  h.app.run_until_idle();
  EXPECT_EQ(h.window->scroll_offset_y("outer"), 60);
  h.rerender();
  EXPECT_FLOAT_EQ(h.window->scroll_offset_y("filepicker-results"), range);
  // A thin scrollbar thumb at the bottom of the right edge once scrolled to the end.
  Bounds b = h.bounds("filepicker-results");
  auto thumb = h.pixel(static_cast<int>(b.right()) - 4, static_cast<int>(b.bottom()) - 5);
  auto track = h.pixel(static_cast<int>(b.right()) - 4, static_cast<int>(b.y) + 100);
  EXPECT_LT(thumb.r, 200);
  EXPECT_GT(track.r, 240);
  (void)range;
}

// A notch of the wheel moves what scrolls by three lines of the text it holds, a list
// or a scroll container alike; a fraction of a notch (a smooth wheel) that fraction of
// them, and pixels as they come.
TEST(ScrollContainer, ANotchScrollsThreeLinesOfTheTextItHolds) {
  struct Case {
    const char* what;
    bool list;
    std::optional<float> line_px;  // unset: the font's own line at 2 rem
    float delta;
    bool pixels;
    float lines;  // expected: this many lines of the text (or pixels)
  };
  const Case cases[] = {
      {"container, 18 px lines", false, 18, -1, false, 3},
      {"container, the font's lines", false, std::nullopt, -1, false, 3},
      {"list, 25 px lines", true, 25, -1, false, 3},
      {"list, the font's lines", true, std::nullopt, -2, false, 6},
      {"list, half a notch", true, 20, -0.5f, false, 1.5f},
      {"list, pixels", true, 20, -7, true, 7.0f / 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListState state(200, ListAlignment::Top, 200);
    Harness h([&](Window&, Cx&) -> AnyElement {
      if (c.list) {
        auto l = list(state, [](size_t i, Window&, App&) -> AnyElement {
          return div().id(ElementId("item", static_cast<int64_t>(i))).h(px(30));
        });
        l.id("scroller").h(px(400)).w(px(300)).text_size(rem(2));
        if (c.line_px) l.line_height(px(*c.line_px));
        return div().size_full().child(std::move(l));
      }
      Div rows = div();
      rows.id("scroller").h(px(400)).w(px(300)).overflow_y_scroll().flex_col().text_size(rem(2));
      if (c.line_px) rows.line_height(px(*c.line_px));
      for (int i = 0; i < 200; ++i) rows.child(div().h(px(30)).flex_none());
      return div().size_full().child(std::move(rows));
    });
    const float line =
        c.line_px ? *c.line_px : h.window->measure_text("Hg", kSansFamily, 2 * h.window->rem_size()).height;
    h.window->dispatch_wheel(h.bounds("scroller").center(), 0, c.delta, c.pixels, {});
    h.app.run_until_idle();
    EXPECT_NEAR(h.window->scroll_offset_y("scroller"), c.lines * line, 0.01f);
  }
}

}  // namespace
}  // namespace ui
