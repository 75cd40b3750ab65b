// A frame draws only where elements changed: after every kind of change, the frame
// drawn that way has exactly the pixels of the whole window drawn again from the same
// tree, and a frame where nothing changed draws and presents nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/demo/demo_view.h"
#include "ui/list.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

// The last frame's pixels, row after row.
std::vector<uint8_t> frame_pixels(Window& w) {
  int width = 0, height = 0, stride = 0;
  const uint8_t* data = w.frame_data(&width, &height, &stride);
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y) out.insert(out.end(), data + y * stride, data + y * stride + width * 4);
  return out;
}

// Pixels of the frame drawn incrementally that differ from the whole window drawn
// again from the same tree.
size_t differing_pixels(App& app, Window& w) {
  const auto incremental = frame_pixels(w);
  w.repaint_all();
  app.advance_clock(0);
  const auto full = frame_pixels(w);
  if (incremental.size() != full.size()) return SIZE_MAX;
  size_t differ = 0;
  for (size_t i = 0; i < full.size(); i += 4)
    if (std::memcmp(&full[i], &incremental[i], 4) != 0) ++differ;
  return differ;
}

struct Scene {
  bool caret = true;
  std::string streamed = "Streaming words arrive here";
  size_t selection_end = 0;
  bool overlay = false;
  float fade = 1;
  float canvas_shift = 0;
  ListState items{200};
  // Read when painted: a blinking caret that changes without a new element tree.
  std::shared_ptr<bool> lit = std::make_shared<bool>(true);
};

AnyElement scene_view(Scene& s) {
  std::vector<TextRun> runs;
  if (s.selection_end > 0) {
    TextRun selected;
    selected.end = std::min(s.selection_end, s.streamed.size());
    selected.background = rgb(0xb3d4fc);
    runs.push_back(selected);
  }
  Div root = div();
  root.size_full().bg(rgb(0xfafafa)).flex().flex_col().gap(px(4)).p(px(6));
  root.child(div().flex().gap(px(6))
                 .child(div().id("button").p(px(6)).rounded(px(4)).bg(rgb(0xdddddd)).shadow_sm()
                            .hover([](Style& st) { st.bg(rgb(0x3d5a80)).text_color(rgb(0xffffff)); })
                            .child("Hover me"))
                 .child(div().id("faded").p(px(6)).opacity(s.fade).bg(rgb(0x203040)).text_color(rgb(0xffffff))
                            .child("Faded 한글")));
  root.child(div().flex().items_center()
                 .child(text("Before the caret"))
                 .child(div().w(px(2)).h(px(16)).when(s.caret, [](Div& d) { d.bg(rgb(0x000000)); })));
  root.child(div().id("stream").h(px(70)).overflow_y_scroll().border().border_color(rgb(0x999999)).rounded(px(6))
                 .child(styled_text(s.streamed, runs)));
  root.child(list(s.items, [](size_t i, Window&, App&) -> AnyElement {
                return div().p_x(px(4)).when(i % 3 == 0, [](Div& d) { d.bg(rgb(0xeeeeff)); })
                    .child("Item " + std::to_string(i) + (i % 5 == 0 ? " — longer, wrapping text in the list" : ""));
              })
                 .id("items").h(px(60)).overflow_y_scroll());
  root.child(canvas([lit = s.lit](Bounds b, Painter& p) {
               p.fill_rect({b.x + 2, b.y, 2, b.height}, *lit ? rgb(0x000000) : rgb(0xfafafa));
             })
                 .live()
                 .id("live-caret")
                 .h(px(16)));
  const float shift = s.canvas_shift;
  root.child(canvas([shift](Bounds b, Painter& p) {
               p.move_to({b.x + 4 + shift, b.y + 4});
               p.line_to({b.x + 60 + shift, b.y + 16});
               p.stroke(2, rgb(0xcc0000));
               p.fill_rounded({b.x + 80 + shift, b.y + 2, 20, 14}, 4, rgba(0x00aa0080));
             }).h(px(20)));
  if (s.overlay) {
    root.child(div().id("scrim").absolute().inset(px(0)).deferred().occlude().bg(rgba(0x00000080)).flex()
                   .items_center().justify_center()
                   .child(div().id("dialog").p(px(16)).rounded(px(8)).shadow_lg().bg(rgb(0xffffff))
                              .hover([](Style& st) { st.border().border_color(rgb(0x3366ff)); })
                              .child("A dialog over everything")));
  }
  return root;
}

TEST(Damage, EveryIncrementalFrameMatchesAWholeRepaint) {
  auto scene = std::make_shared<Scene>();
  Harness h([scene](Window&, Cx&) { return scene_view(*scene); }, 420, 320);
  auto change = [&](const std::function<void(Scene&)>& f) {
    f(*scene);
    h.rerender();
  };
  // The caret canvas paints the other colour: a frame without a new tree, or the live
  // canvases alone painted again.
  auto blink = [&](bool lit) {
    *scene->lit = lit;
    h.window->refresh();
    h.app.advance_clock(0);
  };
  auto blink_alone = [&](bool lit) {
    *scene->lit = lit;
    h.window->repaint_live();
    h.app.advance_clock(0);
  };
  struct Step {
    const char* what;
    std::function<void()> apply;
  };
  const std::vector<Step> steps = {
      {"hover on", [&] { h.move(h.bounds("button").center()); h.app.run_until_idle(); }},
      {"hover off", [&] { h.move({400, 300}); h.app.run_until_idle(); }},
      {"caret off", [&] { change([](Scene& s) { s.caret = false; }); }},
      {"caret on", [&] { change([](Scene& s) { s.caret = true; }); }},
      {"painted caret off", [&] { blink(false); }},
      {"painted caret on", [&] { blink(true); }},
      {"live caret off", [&] { blink_alone(false); }},
      {"painted caret back on after a live one", [&] { blink(true); }},
      {"live caret off again", [&] { blink_alone(false); }},
      {"live caret on", [&] { blink_alone(true); }},
      {"streamed text", [&] { change([](Scene& s) { s.streamed += " and more words, 한글 글자도 이어서 들어온다"; }); }},
      {"streamed text wraps", [&] { change([](Scene& s) { for (int i = 0; i < 8; ++i) s.streamed += " then a longer run of text"; }); }},
      {"selection drag 1", [&] { change([](Scene& s) { s.selection_end = 10; }); }},
      {"selection drag 2", [&] { change([](Scene& s) { s.selection_end = 45; }); }},
      {"selection drag back", [&] { change([](Scene& s) { s.selection_end = 3; }); }},
      {"stream scrolled", [&] { h.window->dispatch_wheel(h.bounds("stream").center(), 0, 2, false, {}); h.app.run_until_idle(); }},
      {"list wheel", [&] { h.window->dispatch_wheel(h.bounds("items").center(), 0, 1, false, {}); h.app.run_until_idle(); }},
      {"list wheel again", [&] { h.window->dispatch_wheel(h.bounds("items").center(), 0, 3, false, {}); h.app.run_until_idle(); }},
      {"painted caret after scrolling", [&] { blink(false); }},
      {"fade", [&] { change([](Scene& s) { s.fade = 0.5f; }); }},
      {"canvas moves", [&] { change([](Scene& s) { s.canvas_shift = 30; }); }},
      {"overlay open", [&] { change([](Scene& s) { s.overlay = true; }); }},
      {"hover in overlay", [&] { h.move(h.bounds("dialog").center()); h.app.run_until_idle(); }},
      {"painted caret under the overlay", [&] { blink(true); }},
      {"live caret under the overlay", [&] { blink_alone(false); }},
      {"overlay close", [&] { change([](Scene& s) { s.overlay = false; }); }},
      {"resize", [&] { h.window->resize({380, 340}); h.rerender(); }},
      {"after resize", [&] { change([](Scene& s) { s.streamed += " after"; }); }},
      {"painted caret after resizing", [&] { h.window->resize({400, 330}); blink(false); }},
  };
  for (const auto& step : steps) {
    step.apply();
    EXPECT_EQ(differing_pixels(h.app, *h.window), 0u) << step.what;
  }
}

TEST(Damage, AFrameWithoutChangesDrawsNothingAndAChangeDrawsOnlyItsBox) {
  auto caret = std::make_shared<bool>(true);
  Harness h([caret](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff)).p(px(10))
        .child(text("Some text that does not change"))
        .child(div().id("caret").w(px(2)).h(px(16)).when(*caret, [](Div& d) { d.bg(rgb(0x000000)); }));
  }, 300, 200);
  h.rerender();
  EXPECT_TRUE(h.window->last_damage().empty());
  h.window->refresh();
  h.app.advance_clock(0);
  EXPECT_TRUE(h.window->last_damage().empty());

  *caret = false;
  h.rerender();
  const auto caret_box = h.bounds("caret");
  ASSERT_EQ(h.window->last_damage().size(), 1u);
  const Bounds d = h.window->last_damage()[0];
  // The caret's box and its antialiasing margin, nothing more.
  EXPECT_LE(d.x, caret_box.x);
  EXPECT_GE(d.right(), caret_box.right());
  EXPECT_LE(d.width * d.height, (caret_box.width + 4) * (caret_box.height + 4));
}

// A live canvas painted again alone draws its own pixels only, and nothing when its
// picture did not change; with a frame due anyway it waits for that frame.
TEST(Damage, ALiveCanvasIsPaintedAgainAloneWhereItChanged) {
  auto scene = std::make_shared<Scene>();
  Harness h([scene](Window&, Cx&) { return scene_view(*scene); }, 420, 320);
  h.rerender();
  const uint64_t renders = h.window->render_count(), paints = h.window->paint_count();
  const Bounds caret = h.bounds("live-caret");
  *scene->lit = false;
  h.window->repaint_live();
  EXPECT_EQ(h.window->paint_count(), paints + 1);
  ASSERT_EQ(h.window->last_damage().size(), 1u);
  const Bounds d = h.window->last_damage()[0];
  EXPECT_GE(d.x, caret.x - 1);
  EXPECT_LE(d.right(), caret.x + 6);
  EXPECT_GE(d.y, caret.y - 1);
  EXPECT_LE(d.bottom(), caret.bottom() + 1);
  EXPECT_EQ(differing_pixels(h.app, *h.window), 0u);
  // Unchanged: nothing drawn, nothing presented.
  const uint64_t before = h.window->paint_count();
  h.window->repaint_live();
  EXPECT_EQ(h.window->paint_count(), before);
  // A change waiting for its frame: the frame paints the caret with everything else.
  scene->streamed += " more";
  h.window->refresh();
  *scene->lit = true;
  h.window->repaint_live();
  EXPECT_EQ(h.window->paint_count(), before);
  h.app.advance_clock(0);
  EXPECT_EQ(differing_pixels(h.app, *h.window), 0u);
  EXPECT_EQ(h.window->render_count(), renders);
}

// A frame drawn again without a new element tree keeps the layout while nothing it
// depends on changed, and draws what a whole new frame of the same tree draws.
TEST(Damage, ARepaintWithoutANewTreeDrawsWhatANewFrameDraws) {
  auto scene = std::make_shared<Scene>();
  Harness h([scene](Window&, Cx&) { return scene_view(*scene); }, 420, 320);
  h.rerender();
  const uint64_t renders = h.window->render_count();
  for (int i = 0; i < 150; ++i) {  // past the frames a kept layout lives
    *scene->lit = i % 2 == 0;
    h.window->refresh();
    h.app.advance_clock(0);
  }
  EXPECT_EQ(h.window->render_count(), renders);
  const auto repainted = frame_pixels(*h.window);
  h.rerender();
  EXPECT_EQ(frame_pixels(*h.window), repainted);
  // A hover and a scroll between them are laid out.
  h.move(h.bounds("button").center());
  h.app.run_until_idle();
  h.window->dispatch_wheel(h.bounds("items").center(), 0, 2, false, {});
  h.app.run_until_idle();
  *scene->lit = false;
  h.window->refresh();
  h.app.advance_clock(0);
  const auto after = frame_pixels(*h.window);
  h.rerender();
  EXPECT_EQ(frame_pixels(*h.window), after);
}

// The demo window (title bar, panes of text, cards, a toast and a modal) hovered all
// over: each frame, the hovered and unhovered elements only, the same pixels.
TEST(Damage, HoveringAcrossTheDemoWindowKeepsEveryPixel) {
  App app(make_headless_platform());
  WindowOptions o;
  o.bounds = Bounds{0, 0, demo::kDemoWidth, demo::kDemoHeight};
  demo::DemoOptions options;
  options.modal = false;
  auto r = app.open_window<demo::DemoView>(o, [&](Window&, App& a) { return a.new_entity<demo::DemoView>(demo::DemoView{options}); });
  ASSERT_TRUE(r.ok());
  Window& w = **r;
  app.run_until_idle();
  for (float y = 10; y < demo::kDemoHeight; y += 97) {
    for (float x = 10; x < demo::kDemoWidth; x += 131) {
      w.dispatch_mouse_move({x, y}, 0, {});
      app.run_until_idle();
      ASSERT_EQ(differing_pixels(app, w), 0u) << x << "," << y;
    }
  }
}


// A status bar under a large grid, as a part: a new figure renders the bar alone (the
// root view's render is not called, nothing else is laid out), draws inside the bar
// only, and leaves exactly the pixels a whole render of the same state draws.
struct PartScene {
  int figure = 3;
  int bar_builds = 0;
  bool with_part = true;
};

AnyElement part_bar(PartScene& s) {
  ++s.bar_builds;
  return div().id("bar").h(px(24)).flex().flex_row().items_center().gap(px(8)).p_x(px(6)).bg(rgb(0x202830))
      .text_color(rgb(0xe0e0e0))
      .child(text("CPU " + std::to_string(s.figure) + "%").id("bar-figure"))
      .child(div().id("bar-ram").child("RAM 120MB"))
      .child(div().id("bar-button").p_x(px(4)).hover([](Style& st) { st.bg(rgb(0x405060)); }).child("Terminal"));
}

AnyElement part_scene_view(Window& w, PartScene& s, std::shared_ptr<PartScene> keep) {
  Div grid = div();
  grid.id("grid").flex_1().flex().flex_row().flex_wrap().gap(px(2)).p(px(4)).overflow_hidden();
  for (int i = 0; i < 300; ++i)
    grid.child(div().w(px(60)).h(px(18)).bg(rgb(i % 2 ? 0xeeeeff : 0xffeeee)).child("Cell " + std::to_string(i)));
  AnyElement bar = part_bar(s);
  if (s.with_part) bar = w.part("bar", bar, [keep](Window&, App&) { return part_bar(*keep); });
  return div().size_full().flex().flex_col().bg(rgb(0xfafafa)).child(grid).child(bar);
}

TEST(Damage, APartRenderedAloneBuildsDrawsAndLaysOutNothingElse) {
  auto scene = std::make_shared<PartScene>();
  Harness h([scene](Window& w, Cx&) { return part_scene_view(w, *scene, scene); }, 640, 420);
  h.rerender();
  const int root_renders = h.view.read().renders;
  const uint64_t renders = h.window->render_count(), parts = h.window->part_render_count();
  const int builds = scene->bar_builds;
  const Bounds bar = h.bounds("bar"), cell = h.bounds("grid");

  scene->figure = 12;
  h.window->refresh_part("bar");
  h.app.run_until_idle();
  EXPECT_EQ(h.view.read().renders, root_renders) << "the root view was not rendered";
  EXPECT_EQ(h.window->render_count(), renders);
  EXPECT_EQ(h.window->part_render_count(), parts + 1);
  EXPECT_EQ(scene->bar_builds, builds + 1);
  EXPECT_EQ(h.window->find("bar-figure")->text, "CPU 12%");
  // The bar keeps its box; the grid its own.
  EXPECT_EQ(h.bounds("bar").y, bar.y);
  EXPECT_EQ(h.bounds("bar").width, bar.width);
  EXPECT_EQ(h.bounds("grid").height, cell.height);
  ASSERT_FALSE(h.window->last_damage().empty());
  for (const Bounds& d : h.window->last_damage()) {
    EXPECT_GE(d.y, bar.y - 2);
    EXPECT_LE(d.bottom(), bar.bottom() + 2);
  }
  EXPECT_EQ(differing_pixels(h.app, *h.window), 0u);

  // The part's own hover and a later whole render find the new elements.
  h.move(h.bounds("bar-button").center());
  h.app.run_until_idle();
  EXPECT_TRUE(h.window->find("bar-button")->hovered);
  EXPECT_EQ(differing_pixels(h.app, *h.window), 0u);
  scene->figure = 40;
  h.window->refresh_part("bar");
  h.app.run_until_idle();
  EXPECT_EQ(h.window->find("bar-figure")->text, "CPU 40%");
  EXPECT_EQ(differing_pixels(h.app, *h.window), 0u);
  h.rerender();
  EXPECT_EQ(h.window->find("bar-figure")->text, "CPU 40%");
  EXPECT_EQ(h.window->render_count(), renders + 1);
}

// What cannot be a part rendered alone renders the whole tree: a name the last frame did
// not draw, and a long run of parts (their elements are freed by a whole render).
TEST(Damage, APartTheFrameDoesNotHaveOrTooManyInARowRenderTheWhole) {
  auto scene = std::make_shared<PartScene>();
  Harness h([scene](Window& w, Cx&) { return part_scene_view(w, *scene, scene); }, 640, 420);
  h.rerender();
  uint64_t renders = h.window->render_count();
  h.window->refresh_part("nothing-of-that-name");
  h.app.run_until_idle();
  EXPECT_EQ(h.window->render_count(), renders + 1);

  renders = h.window->render_count();
  const uint64_t parts = h.window->part_render_count();
  for (int i = 0; i < 100; ++i) {
    ++scene->figure;
    h.window->refresh_part("bar");
    h.app.run_until_idle();
  }
  EXPECT_EQ(h.window->find("bar-figure")->text, "CPU " + std::to_string(scene->figure) + "%");
  EXPECT_GE(h.window->render_count(), renders + 1);
  EXPECT_LE(h.window->render_count(), renders + 2);
  EXPECT_GE(h.window->part_render_count(), parts + 90);

  scene->with_part = false;
  h.rerender();
  renders = h.window->render_count();
  h.window->refresh_part("bar");
  h.app.run_until_idle();
  EXPECT_EQ(h.window->render_count(), renders + 1);
}

}  // namespace
}  // namespace ui
