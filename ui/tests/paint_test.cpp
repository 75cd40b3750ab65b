// Painting checked by reading pixels of headless frames.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/testsupport.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;

TEST(Paint, BackgroundsBordersAndRadius) {
  Harness h([](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff))
        .child(div().absolute().left(px(10)).top(px(10)).w(px(40)).h(px(20)).bg(rgba(0xff000080)))
        .child(div().absolute().left(px(60)).top(px(10)).w(px(40)).h(px(20)).border_b().border_color(rgb(0x0000ff)))
        .child(div().absolute().left(px(110)).top(px(10)).w(px(40)).h(px(20)).border_l(px(2)).border_color(rgb(0x00ff00)))
        .child(div().absolute().left(px(160)).top(px(10)).w(px(40)).h(px(20)).border().border_color(rgb(0x000000)))
        .child(div().absolute().left(px(10)).top(px(40)).w(px(40)).h(px(20)).rounded_full().bg(rgb(0x000000)))
        .child(div().absolute().left(px(60)).top(px(40)).w(px(40)).h(px(40)).rounded_tl(px(20)).bg(rgb(0x000000)));
  }, 220, 100);
  // Half-transparent red over white.
  auto p = h.pixel(20, 20);
  EXPECT_EQ(p.r, 255);
  EXPECT_NEAR(p.g, 127, 1);
  // 1 px bottom border: exactly the last row, crisp.
  EXPECT_EQ(h.pixel(80, 29).b, 255);
  EXPECT_EQ(h.pixel(80, 29).r, 0);
  EXPECT_EQ(h.pixel(80, 28).r, 255);
  EXPECT_EQ(h.pixel(80, 10).r, 255);
  // 2 px left border only.
  EXPECT_EQ(h.pixel(110, 20).g, 255);
  EXPECT_EQ(h.pixel(111, 20).r, 0);
  EXPECT_EQ(h.pixel(112, 20).r, 255);
  EXPECT_EQ(h.pixel(149, 20).r, 255);
  // All sides.
  for (auto [x, y] : {std::pair{160, 20}, {199, 20}, {180, 10}, {180, 29}}) EXPECT_EQ(h.pixel(x, y).r, 0) << x << "," << y;
  EXPECT_EQ(h.pixel(180, 20).r, 255);
  // Fully rounded: the corners stay white, the middle is black.
  EXPECT_EQ(h.pixel(10, 40).r, 255);
  EXPECT_EQ(h.pixel(30, 50).r, 0);
  EXPECT_EQ(h.pixel(11, 50).r, 0);
  // One rounded corner only.
  EXPECT_EQ(h.pixel(61, 41).r, 255);
  EXPECT_EQ(h.pixel(98, 41).r, 0);
  EXPECT_EQ(h.pixel(61, 78).r, 0);
}

TEST(Paint, OpacityScrimsAndClip) {
  Harness h([](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff))
        .child(div().absolute().left(px(0)).top(px(0)).w(px(100)).h(px(50)).bg(rgba(0x000000a6)))
        .child(div().absolute().left(px(50)).top(px(0)).w(px(50)).h(px(50)).bg(rgba(0x000000a6)))
        .child(div().absolute().left(px(0)).top(px(60)).w(px(40)).h(px(20)).opacity(0.6f).bg(rgb(0x000000))
                   .child(div().w(px(20)).h(px(20)).opacity(0.85f).bg(rgb(0x000000))))
        .child(div().absolute().left(px(100)).top(px(60)).w(px(20)).h(px(20)).overflow_hidden()
                   .child(div().w(px(60)).h(px(60)).bg(rgb(0x0000ff))))
        .child(div().absolute().left(px(150)).top(px(60)).w(px(20)).h(px(20)).overflow_x_hidden()
                   .child(div().w(px(60)).h(px(30)).bg(rgb(0x0000ff))));
  }, 200, 100);
  // Black at 65 % over white, once and twice.
  EXPECT_NEAR(h.pixel(10, 10).r, 89, 1);
  EXPECT_NEAR(h.pixel(70, 10).r, 31, 1);
  // Subtree opacity: 0.6 of black; the nested 0.85 inside stays within the group.
  EXPECT_NEAR(h.pixel(30, 70).r, 102, 1);
  EXPECT_NEAR(h.pixel(10, 70).r, 102, 1);
  // Clip on both axes and on x only.
  EXPECT_EQ(h.pixel(110, 70).b, 255);
  EXPECT_EQ(h.pixel(125, 70).r, 255);
  EXPECT_EQ(h.pixel(110, 85).r, 255);
  EXPECT_EQ(h.pixel(175, 70).r, 255);    // cut on x
  EXPECT_EQ(h.pixel(160, 85).r, 0);      // not cut on y
}

TEST(Paint, ChildOrderIsZOrderAndDeferredLayersComeLast) {
  int menu_clicks = 0, under_clicks = 0;
  bool occlude = false;
  std::string order;
  Harness h([&](Window&, Cx&) {
    Div menu = div().id("menu").deferred().absolute().left(px(10)).top(px(10)).w(px(100)).h(px(30))
                   .bg(rgb(0xff0000)).on_click([&](const ClickEvent&, Window&, App&) {
                     order += "menu ";
                     ++menu_clicks;
                   });
    if (occlude) menu.occlude();
    return div().size_full().bg(rgb(0xffffff))
        .child(div().id("clipper").absolute().left(px(0)).top(px(0)).w(px(50)).h(px(50)).overflow_hidden()
                   .child(menu))
        .child(div().id("later").absolute().left(px(20)).top(px(20)).w(px(100)).h(px(60)).bg(rgb(0x00ff00))
                   .on_click([&](const ClickEvent&, Window&, App&) {
                     order += "under ";
                     ++under_clicks;
                   }))
        .child(div().absolute().left(px(130)).top(px(0)).w(px(20)).h(px(20)).bg(rgb(0x0000ff)))
        .child(div().absolute().left(px(140)).top(px(10)).w(px(20)).h(px(20)).bg(rgb(0x000000)));
  }, 200, 100);
  // The menu escapes its ancestor's clip and paints over the later sibling.
  EXPECT_EQ(h.pixel(100, 25).r, 255);
  EXPECT_EQ(h.pixel(100, 25).g, 0);
  // Without occlusion the click also reaches what lies under the menu; an occluding
  // menu keeps it.
  h.click(Point{100, 25});
  EXPECT_EQ(order, "menu under ");  // the deferred layer is hit first
  occlude = true;
  h.rerender();
  h.click(Point{100, 25});
  EXPECT_EQ(menu_clicks, 2);
  EXPECT_EQ(under_clicks, 1);
  // Later siblings over earlier ones.
  EXPECT_EQ(h.pixel(145, 15).r, 0);
  EXPECT_EQ(h.pixel(145, 15).b, 0);
}

TEST(Paint, CanvasImageAndManySmallBoxes) {
  auto bitmap = std::make_shared<Bitmap>();
  bitmap->width = 2;
  bitmap->height = 1;
  bitmap->pixels = {255, 0, 0, 255, 0, 0, 255, 255};
  auto bgra = std::make_shared<Bitmap>(*bitmap);
  bgra->format = Bitmap::Format::Bgra;
  Bounds seen;
  Harness h([&](Window&, Cx&) {
    Div qr = div().absolute().left(px(0)).top(px(20)).w(px(240)).h(px(240)).flex().flex_wrap();
    for (int i = 0; i < 1600; ++i) qr.child(div().w(px(6)).h(px(6)).bg(((i / 40 + i % 40) % 2) ? rgb(0) : rgb(0xffffff)));
    return div().size_full().bg(rgb(0xffffff))
        .child(img(bitmap).absolute().left(px(0)).top(px(0)))
        .child(img(bgra).absolute().left(px(4)).top(px(0)))
        .child(canvas([&](Bounds b, Painter& p) {
                 seen = b;
                 p.fill_rect({b.x + 2, b.y, 1.5f, 10}, rgb(0x000000));  // a 1.5 px caret
                 p.move_to({b.x, b.bottom()});
                 p.line_to({b.right(), b.y});
                 p.stroke(1.5f, rgb(0x0000ff));
               }).absolute().left(px(20)).top(px(0)).w(px(20)).h(px(10)))
        .child(qr);
  }, 300, 300);
  EXPECT_EQ(seen, (Bounds{20, 0, 20, 10}));
  EXPECT_EQ(h.pixel(0, 0).r, 255);
  EXPECT_EQ(h.pixel(1, 0).b, 255);
  EXPECT_EQ(h.pixel(4, 0).b, 255);  // the same bytes read as BGRA
  EXPECT_EQ(h.pixel(22, 5).r, 0);
  EXPECT_NEAR(h.pixel(23, 5).r, 127, 2);  // the half pixel of the caret
  EXPECT_GT(h.pixel(30, 5).b, 200);       // on the stroked diagonal
  EXPECT_LT(h.pixel(30, 5).r, 200);
  // Checkerboard of 6 px boxes.
  for (int i : {0, 1, 41, 799, 1599}) {
    int x = (i % 40) * 6 + 3, y = 20 + (i / 40) * 6 + 3;
    int expect = ((i / 40 + i % 40) % 2) ? 0 : 255;
    EXPECT_EQ(h.pixel(x, y).r, expect) << i;
  }
}

TEST(Paint, PngOfTheFrame) {
  testsupport::TempDir dir;
  Harness h([](Window&, Cx&) {
    return div().size_full().bg(rgb(0xffffff))
        .child(div().absolute().left(px(10)).top(px(4)).w(px(20)).h(px(10)).bg(rgb(0x336699)).shadow_md());
  }, 64, 32);
  // The medium shadow darkens the white just below the box, and fades further out.
  auto below = h.pixel(20, 16), far = h.pixel(20, 28);
  EXPECT_LT(below.r, 250);
  EXPECT_GT(below.r, 180);
  EXPECT_EQ(far.r, 255);
  auto path = (dir / "frame.png").string();
  ASSERT_TRUE(h.window->save_png(path).ok());
  EXPECT_GT(std::filesystem::file_size(path), 50u);
  EXPECT_FALSE(h.window->save_png((dir / "missing" / "x.png").string()).ok());
}

}  // namespace
}  // namespace ui
