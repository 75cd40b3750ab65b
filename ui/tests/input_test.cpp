// Pointer input: hover and group hover, clicks and bubbling, listeners, occlusion,
// cursors, element state across rebuilt trees and one-shot animations.
#include <gtest/gtest.h>

#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

// Sends synthetic pointer events to a window held by a Harness and checks the states, styles,
// pixels and event records that result. The render lambda of a test builds the element tree anew
// on each render; where it captures locals by reference, changing one and calling rerender()
// yields a different tree, while hover and animation state carries over by element id. Those
// locals are declared before the Harness so that they outlive its lambda. Pointer positions are
// picked from the pixel sizes in the tree, so a changed height or margin needs new coordinates.
TEST(Input, HoverAndGroupHoverFollowIds) {
  int flip = 0;
  Harness h([&](Window&, Cx&) {
    Div list = div().flex_col();
    // The order changes between renders; state follows the ids.
    for (int k = 0; k < 3; ++k) {
      // With flip set, k = 0, 1, 2 builds items 2, 1, 0: item 1 keeps the middle band, y 20 to 40,
      // while its neighbours swap.
      int i = flip ? 2 - k : k;
      list.child(div().id(ElementId("item", i)).h(px(20)).bg(rgb(0x000000)).hover([](Style& s) { s.bg(rgb(0xff0000)); }));
    }
    return div().size_full()
        .child(list)
        .child(div().id("card").group("card").h(px(40)).mt(px(10))
                   .child(div().id("card-title").w(px(20)).h(px(10)).bg(rgb(0x000000))
                              .group_hover("card", [](Style& s) { s.bg(rgb(0x00ff00)); })));
  });
  h.move({5, 25});
  // Reads the style after hover refinements. Both the element and its background are dereferenced
  // unchecked, so the id must be drawn with a background set.
  auto bg = [&](const char* id) { return *h.window->find(id)->style.background; };
  EXPECT_EQ(bg("item/1"), rgb(0xff0000));
  EXPECT_EQ(bg("item/0"), rgb(0x000000));
  EXPECT_EQ(h.pixel(5, 25).r, 255);
  flip = 1;
  h.rerender();
  // item/1 is still under the pointer; now item/2 is at the top.
  EXPECT_EQ(bg("item/1"), rgb(0xff0000));
  EXPECT_EQ(bg("item/2"), rgb(0x000000));
  // Group hover: anywhere over the card restyles its title.
  EXPECT_EQ(bg("card-title"), rgb(0x000000));
  // The list takes 60 px and the margin 10, so the card spans y 70 to 110. Its title covers only x
  // 0 to 20 and y 70 to 80; this point hits the card alone.
  h.move({300, 95});
  EXPECT_EQ(bg("card-title"), rgb(0x00ff00));
  EXPECT_EQ(bg("item/1"), rgb(0x000000));
}

TEST(Input, ClicksBubbleInnermostFirstUnlessStopped) {
  std::vector<std::string> log;
  bool stop = false;
  Harness h([&](Window&, Cx&) {
    return div().size_full()
        .child(div().id("row").h(px(40)).flex().on_click([&](const ClickEvent& e, Window&, App&) {
                 // local is relative to the element whose listener runs: at window x 105 the row
                 // at 0 sees 105 and the button behind its 100 px margin sees 5.
                 log.push_back("row " + std::to_string(static_cast<int>(e.up.local.x)));
               })
                   .child(div().id("button").w(px(20)).h(px(20)).ml(px(100))
                              .on_click([&](const ClickEvent& e, Window& w, App&) {
                                log.push_back("button " + std::to_string(static_cast<int>(e.up.local.x)));
                                if (stop) w.stop_propagation();
                              })));
  });
  h.click(Point{105, 5});
  EXPECT_EQ(log, (std::vector<std::string>{"button 5", "row 105"}));
  log.clear();
  stop = true;
  h.click(Point{105, 5});
  EXPECT_EQ(log, (std::vector<std::string>{"button 5"}));
  // Press on one element and release on another is no click of either.
  log.clear();
  h.window->dispatch_mouse_down({105, 5}, MouseButton::Left, {});
  h.window->dispatch_mouse_up({300, 300}, MouseButton::Left, {});
  EXPECT_TRUE(log.empty());
}

TEST(Input, MouseListenersReportButtonsModifiersAndCounts) {
  std::vector<MouseEvent> downs, moves, ups, anywhere;
  std::vector<ScrollWheelEvent> wheels;
  Harness h([&](Window&, Cx&) {
    return div().size_full()
        .child(div().id("area").w(px(100)).h(px(100)).overflow_hidden()
                   .on_mouse_down(MouseButton::Left, [&](const MouseEvent& e, Window&, App&) { downs.push_back(e); })
                   .on_mouse_down(MouseButton::Right, [&](const MouseEvent& e, Window&, App&) { downs.push_back(e); })
                   .on_mouse_move([&](const MouseEvent& e, Window&, App&) { moves.push_back(e); })
                   .on_mouse_up(MouseButton::Left, [&](const MouseEvent& e, Window&, App&) { ups.push_back(e); })
                   .on_mouse_up_anywhere([&](const MouseEvent& e, Window&, App&) { anywhere.push_back(e); })
                   .on_scroll_wheel([&](const ScrollWheelEvent& e, Window&, App&) { wheels.push_back(e); })
                   .child(div().w(px(400)).h(px(20))));
  });
  Modifiers shift_cmd{true, false, false, true};
  h.window->dispatch_mouse_down({10, 10}, MouseButton::Left, shift_cmd);
  h.window->dispatch_mouse_move({20, 10}, button_bit(MouseButton::Left), shift_cmd);
  h.window->dispatch_mouse_move({300, 10}, button_bit(MouseButton::Left), {});  // over the clipped child only
  h.window->dispatch_mouse_up({300, 10}, MouseButton::Left, {});
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_TRUE(downs[0].modifiers.shift);
  EXPECT_TRUE(downs[0].modifiers.cmd);
  EXPECT_EQ(downs[0].click_count, 1);
  // Only the move at x 20 counts: the area clips its 400 px child to 100 px, so x 300 hits
  // neither.
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_TRUE(moves[0].is_held(MouseButton::Left));
  EXPECT_EQ(moves[0].local.x, 20);
  EXPECT_TRUE(ups.empty());           // released outside the element
  ASSERT_EQ(anywhere.size(), 1u);     // but the drag still ends
  EXPECT_EQ(anywhere[0].position.x, 300);
  // Double click (after a pause, so the first press is forgotten) and right button.
  h.app.advance_clock(1000);
  h.window->dispatch_mouse_down({10, 10}, MouseButton::Left, {});
  h.window->dispatch_mouse_up({10, 10}, MouseButton::Left, {});
  // The clock stands still between the two presses at one spot, so the second counts 2. The count
  // travels with the press, hence the check before the release.
  h.window->dispatch_mouse_down({10, 10}, MouseButton::Left, {});
  EXPECT_EQ(downs.back().click_count, 2);
  h.window->dispatch_mouse_up({10, 10}, MouseButton::Left, {});
  h.window->dispatch_mouse_down({10, 10}, MouseButton::Right, {});
  EXPECT_EQ(downs.back().button, MouseButton::Right);
  h.window->dispatch_mouse_up({10, 10}, MouseButton::Right, {});
  // The fourth argument says whether the deltas are pixels; false arrives as pixels == false with
  // the 3 unscaled.
  h.window->dispatch_wheel({10, 10}, 0, 3, false, {});
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].delta_y, 3);
  EXPECT_FALSE(wheels[0].pixels);
}

TEST(Input, OcclusionAndCursor) {
  int under = 0;
  bool modal = false;
  Harness h([&](Window&, Cx&) {
    Div root = div().size_full()
                   .child(div().id("button").w(px(50)).h(px(50)).cursor_pointer().hover([](Style& s) { s.bg(rgb(0xff0000)); })
                              .on_click([&](const ClickEvent&, Window&, App&) { ++under; }));
    // A scrim without handlers lets input through; a modal backdrop does not.
    root.child(div().id("scrim").absolute().inset(px(0)).bg(rgba(0x00000020)));
    // Added after the button and the scrim, so it lies on top of both. occlude() is what makes it
    // block, not its covering the window, which the scrim does as well.
    if (modal) root.child(div().id("backdrop").absolute().inset(px(0)).occlude().bg(rgba(0x00000040)));
    return root;
  });
  h.move({10, 10});
  EXPECT_EQ(h.window->cursor(), Cursor::Pointer);
  EXPECT_TRUE(h.window->find("button")->hovered);
  h.click(Point{10, 10});
  EXPECT_EQ(under, 1);
  h.move({100, 100});
  EXPECT_EQ(h.window->cursor(), Cursor::Arrow);
  modal = true;
  h.rerender();
  h.move({10, 10});
  EXPECT_FALSE(h.window->find("button")->hovered);
  EXPECT_EQ(h.window->cursor(), Cursor::Arrow);
  h.click(Point{10, 10});
  h.window->dispatch_wheel({10, 10}, 0, 1, false, {});
  EXPECT_EQ(under, 1);
}

TEST(Input, ActiveStyleWhilePressed) {
  Harness h([](Window&, Cx&) {
    // when(false, ...) leaves the builder as it is, so red never enters the style.
    return div().size_full().child(div().id("btn").h(px(20)).bg(rgb(0)).active([](Style& s) { s.bg(rgb(0x0000ff)); })
                                       .when(false, [](Div& d) { d.bg(rgb(0xff0000)); }));
  }, 100, 100);
  auto bg = [&] { return *h.window->find("btn")->style.background; };
  h.move({5, 5});
  h.window->dispatch_mouse_down({5, 5}, MouseButton::Left, {});
  EXPECT_EQ(bg(), rgb(0x0000ff));
  h.window->dispatch_mouse_up({5, 5}, MouseButton::Left, {});
  EXPECT_EQ(bg(), rgb(0));
}

TEST(Input, PointerMovesRepaintOnlyWhenALookChanges) {
  Harness h([](Window&, Cx&) {
    return div().size_full()
        .child(div().id("plain").h(px(50)).on_click([](const ClickEvent&, Window&, App&) {}))
        .child(div().id("hoverable").h(px(50)).hover([](Style& s) { s.bg(rgb(0xff0000)); }));
  }, 100, 100);
  uint64_t paints = h.window->paint_count();
  h.move({10, 10});
  h.move({20, 20});
  // The plain box has a click handler but no hover or active style, so moving over it and clicking
  // must not cost a paint.
  h.click(Point{20, 20});
  EXPECT_EQ(h.window->paint_count(), paints);
  EXPECT_EQ(h.window->render_count(), 1u);
  // y 60 is in the second 50 px box. Entering it changes its background, which costs one paint;
  // leaving the window undoes that and costs another.
  h.move({10, 60});
  EXPECT_EQ(h.window->paint_count(), paints + 1);
  EXPECT_EQ(h.pixel(10, 60).r, 255);
  h.window->dispatch_mouse_leave();
  EXPECT_EQ(h.window->paint_count(), paints + 2);
}

TEST(Input, OneShotAnimationKeyedById) {
  bool shown = true;
  Harness h([&](Window&, Cx&) {
    Div root = div().size_full();
    if (shown)
      root.child(div().id("toast").w(px(10)).h(px(10)).bg(rgb(0))
                     .with_animation(Animation{220, ease_out_cubic}, [](Style& s, float t) { s.opacity(t); }));
    return root;
  });
  auto opacity = [&] { return h.window->find("toast")->style.opacity_level; };
  EXPECT_FLOAT_EQ(opacity(), 0);
  // Halfway through the 220 ms, ease-out cubic gives 1 - (1 - 0.5)^3 = 0.875.
  h.app.advance_clock(110);
  EXPECT_NEAR(opacity(), 0.875f, 1e-4);
  // 310 ms in total is past the 220 ms duration: progress is held at 1 and the animation ends.
  h.app.advance_clock(200);
  EXPECT_FLOAT_EQ(opacity(), 1);
  EXPECT_FALSE(h.window->animating());
  // Drawn on: not replayed.
  h.rerender();
  EXPECT_FLOAT_EQ(opacity(), 1);
  // Absent for a frame, then back: replayed.
  shown = false;
  // One frame without the toast is enough to drop the state kept under its id.
  h.rerender();
  shown = true;
  h.rerender();
  EXPECT_FLOAT_EQ(opacity(), 0);
}

}  // namespace
}  // namespace ui
