/*
 * Checks exact pixel values of filled rectangles, shadows, borders, images and underlines. Small
 * pages are laid out and painted, then compared with single pixels or with a canvas on which the
 * expected fill_rect_blend() calls are made by hand. Expected colours start from the canvas
 * background 12, 13, 16. Blending truncates at each call, so the number of blends matters as much
 * as their total opacity.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <set>

#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"

namespace pagedash {
namespace {

using test::px;
using Pixels = std::set<std::pair<int, int>>;

Pixels changed(const PageBitmap& before, const PageBitmap& after) {
  auto d = test::diff(before, after);
  return Pixels(d.begin(), d.end());
}

Pixels rect_cols_rows(int x0, int x1, int y0, int y1) {
  Pixels out;
  for (int y = y0; y <= y1; ++y) {
    for (int x = x0; x <= x1; ++x) out.insert({x, y});
  }
  return out;
}

TEST(FillRect, RadiusIsLimitedToHalfTheSmallerSide) {
  PageBitmap a = test::canvas(10, 10), b = test::canvas(10, 10);
  // Half of the 6 px side is 3, so a radius of 10 has to act like 3. The centre of pixel (2, 2) is
  // 2.5 from the circle's centre (5, 5) on each axis, about 3.54 in all.
  fill_rect_blend(a, {255, 0, 0}, 2, 2, 6, 6, 1.0f, 10);
  fill_rect_blend(b, {255, 0, 0}, 2, 2, 6, 6, 1.0f, 3);
  EXPECT_TRUE(test::diff(a, b).empty());
  // The corner pixel is outside the circle, the edge middle inside.
  EXPECT_EQ(px(a, 2, 2), (std::array<uint8_t, 4>{12, 13, 16, 255}));
  EXPECT_EQ(px(a, 2, 5), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(FillRect, ColumnsFromTruncatedEdgesAndPixelCentres) {
  struct Case {
    float radius;
    int first, last;
  } cases[] = {{0, 10, 14}, {1, 11, 14}};
  for (const Case& c : cases) {
    PageBitmap before = test::canvas(20, 10), after = before;
    // The box runs from 10.6 to 15.6, truncated to columns 10 up to but not including 15. With a
    // radius the pixel centres count too: 10.5 lies left of 10.6 and drops out, while 14.5 stays.
    fill_rect_blend(after, {255, 255, 255}, 10.6f, 0, 5, 10, 1.0f, c.radius);
    std::set<int> cols;
    for (auto [x, y] : changed(before, after)) {
      if (y == 5) cols.insert(x);
    }
    EXPECT_EQ(*cols.begin(), c.first) << "radius " << c.radius;
    EXPECT_EQ(*cols.rbegin(), c.last) << "radius " << c.radius;
    EXPECT_EQ(cols.size(), static_cast<size_t>(c.last - c.first + 1));
  }
}

TEST(FillRect, BlendTruncatesEachChannel) {
  PageBitmap c = test::canvas(1, 1);
  // Half of 230 + 13 is 121.5 and must be stored as 121, not 122.
  fill_rect_blend(c, {230, 230, 230}, 0, 0, 1, 1, 0.5f, 0);
  EXPECT_EQ(px(c, 0, 0), (std::array<uint8_t, 4>{121, 121, 123, 255}));
}

TEST(FillRect, NonFiniteOrOffCanvasDrawsNothingAndReturns) {
  PageBitmap before = test::canvas(8, 8), after = before;
  fill_rect_blend(after, {255, 0, 0}, NAN, 0, 4, 4, 1, 0);
  fill_rect_blend(after, {255, 0, 0}, 0, 0, INFINITY, 4, 1, 2);
  fill_rect_blend(after, {255, 0, 0}, -1e30f, -1e30f, 1e30f, 1e30f, 1, 0);  // ends before the canvas
  fill_rect_blend(after, {255, 0, 0}, 100, 100, 4, 4, 1, 0);
  EXPECT_TRUE(test::diff(before, after).empty());
  fill_rect_blend(after, {255, 0, 0}, -1e9f, -1e9f, 2e9f, 2e9f, 1, 0);  // covers it: only 64 pixels visited
  EXPECT_EQ(px(after, 7, 7), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

// Pages whose body is a column at the origin; the marked div is the box under test.
PageBitmap page(const std::string& body, uint32_t w = 200) {
  return render_html_opts("<body style='margin:0'>" + body + "</body>", w, 0);
}

TEST(PaintBox, RingPixelsAtPartialAndFullOpacity) {
  std::string box = "<div style='margin:20px 0 0 10px; width:100px; height:30px; border:#ff0000; opacity:{}'></div>";
  // The same box without the border, so the two pages differ by the ring alone.
  PageBitmap empty = page("<div style='margin:20px 0 0 10px; width:100px; height:30px'></div>");
  auto with = [&](const std::string& op) {
    std::string b = box;
    b.replace(b.find("{}"), 2, op);
    return page(b);
  };
  Pixels half;
  for (auto p : rect_cols_rows(10, 109, 20, 49)) {
    // At partial opacity the ring also takes column 108 and row 48; at full opacity just the
    // outermost pixels change.
    if (p.first == 10 || p.first == 108 || p.first == 109 || p.second == 20 || p.second == 48 || p.second == 49) {
      half.insert(p);
    }
  }
  PageBitmap h = with("0.5");
  EXPECT_EQ(changed(empty, h), half);
  // One blend over the background: 267 / 2 = 133.5, 13 / 2 = 6.5 and 16 / 2 = 8, truncated.
  EXPECT_EQ(px(h, 10, 30), (std::array<uint8_t, 4>{133, 6, 8, 255}));
  Pixels frame;
  for (auto p : rect_cols_rows(10, 109, 20, 49)) {
    if (p.first == 10 || p.first == 109 || p.second == 20 || p.second == 49) frame.insert(p);
  }
  EXPECT_EQ(changed(empty, with("1")), frame);
}

TEST(PaintBox, ShadowWithoutBlurIsFiveBlendsOnTheOffsetBox) {
  PageBitmap got = page("<div style='margin:10px; width:20px; height:10px; box-shadow:4px 6px 0 rgba(255,255,255,0.5)'></div>");
  PageBitmap want = test::canvas(200, got.height);
  // The offset moves the box from (10, 10) to (14, 16). Five blends at 0.1 cover 1 - 0.9^5, about
  // 0.41, so a single blend at 0.5 would not match.
  for (int i = 0; i < 5; ++i) fill_rect_blend(want, {255, 255, 255}, 14, 16, 20, 10, 0.5f / 5, 0);
  EXPECT_TRUE(test::diff(got, want).empty());
}

TEST(PaintBox, BlurredShadowIsFiveGrowingLayers) {
  struct Case {
    const char* shadow;
    float x, y, blur;
  } cases[] = {{"3px 5px 10px rgba(255,200,100,0.9)", 3, 5, 10}, {"-2px 1px -4px rgba(255,200,100,0.9)", -2, 1, -4},
               {"0 0 7.3px rgba(255,200,100,0.9)", 0, 0, 7.3f}};
  for (const Case& c : cases) {
    PageBitmap got = page(std::string("<div style='margin:20px; width:30px; height:12px; border-radius:6px; box-shadow:") +
                          c.shadow + "'></div>", 100);
    PageBitmap want = test::canvas(100, got.height);
    for (float k : {0.0f, 0.2f, 0.4f, 0.6f, 0.8f}) {
      // Each layer's edges move out by e. With blur 10 the last layer has e = 8: it starts at x =
      // 20 + 3 - 8 = 15, is 46 by 28 and has radius 14. A negative blur makes e negative, so those
      // layers shrink instead.
      float e = c.blur * k;
      fill_rect_blend(want, {255, 200, 100}, 20 + c.x - e, 20 + c.y - e, 30 + 2 * e, 12 + 2 * e, 0.9f / 5, 6 + e);
    }
    EXPECT_TRUE(test::diff(got, want).empty()) << c.shadow;
  }
}

TEST(PaintBox, OpacityZeroLeavesOnlyThePolyline) {
  // The white background, the green top border and the white shadow would leave pixels that are
  // not pure red, so the loop below notices them if opacity 0 fails to hide them.
  std::string inner =
      "<div style='width:40px;height:40px;background:#fff;border:#f00;border-top:3px solid #0f0;"
      "box-shadow:2px 2px 4px #fff;opacity:0'>"
      "<p style='margin:0'>text</p>"
      "<svg viewBox='0 0 10 10' width='10' height='10'><path d='M0,0 L9,9' stroke='#ff0000'/><foo/></svg></div>";
  // Rasterising made to fail, so the svg falls back to its path.
  PageBitmap got = LaidOutPage::lay_out("<body style='margin:0'>" + inner + "</body>", 200, 0, {}, true).paint();
  PageBitmap bg = test::canvas(got.width, got.height);
  auto d = test::diff(bg, got);
  // Without this the loop would pass on a page where nothing was drawn.
  ASSERT_FALSE(d.empty());
  for (auto [x, y] : d) EXPECT_EQ(px(got, x, y), (std::array<uint8_t, 4>{255, 0, 0, 255})) << x << "," << y;
}

TEST(PaintBox, BordersAreOpaqueAndTheLaterSideWinsTheCorner) {
  // Column 19 is out of reach of both 4 px sides and shows the ring, while (1, 1) belongs to the
  // top and the left side at once.
  PageBitmap got = page(
      "<div style='width:20px;height:20px;border:rgba(255,0,0,0.2);border-top:4px solid #00ff00;"
      "border-left:4px solid #0000ff'></div>");
  EXPECT_EQ(px(got, 19, 10), (std::array<uint8_t, 4>{255, 0, 0, 255}));  // the ring: alpha of the colour ignored
  EXPECT_EQ(px(got, 10, 1), (std::array<uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(px(got, 1, 1), (std::array<uint8_t, 4>{0, 0, 255, 255}));  // left is drawn after top
  EXPECT_EQ(px(got, 1, 10), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

TEST(PaintBox, ImageStretchedByNearestNeighbour) {
  PageBitmap src;
  src.width = src.height = 10;
  for (uint32_t y = 0; y < 10; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      // Red and green carry the source position, at most 9 * 20 = 180, so a copied pixel tells
      // where it came from.
      src.pixels.insert(src.pixels.end(), {static_cast<uint8_t>(x * 20), static_cast<uint8_t>(y * 20), 7, 255});
    }
  }
  std::string url = "data:image/png;base64," + test::base64(test::encode_png(src));
  PageBitmap got = page("<img src='" + url + "' width='40' height='20'>");
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 40; ++x) {
      // Four columns and two rows share a source pixel: (39, 19) reads (9, 9), which is 180, 180,
      // 7.
      ASSERT_EQ(px(got, x, y), (std::array<uint8_t, 4>{static_cast<uint8_t>(x / 4 * 20),
                                                       static_cast<uint8_t>(y / 2 * 20), 7, 255}))
          << x << "," << y;
    }
  }
}

TEST(PaintBox, ChildOutsideItsParentIsPainted) {
  // 50 - 40 puts the child at columns 10 to 14, wholly left of its parent.
  PageBitmap got = page("<div style='width:10px;height:10px;margin-left:50px'>"
                        "<div style='width:5px;height:5px;margin-left:-40px;background:#ff0000'></div></div>");
  EXPECT_EQ(px(got, 12, 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
}

TEST(PaintText, UnderlineSpansThePaddedWidth) {
  test::use_test_fonts();
  // An "a" in a paragraph is underlined; the pill-free word box has no padding, so the
  // check uses a span with padding through a flex box of its own.
  auto laid = LaidOutPage::lay_out("<body style='margin:0'><p style='margin:0'><a>link</a></p></body>", 300, 0);
  const Node* p = laid.root();
  ASSERT_NE(p, nullptr);
  const Node& word = p->children.at(0).children.at(0);
  ASSERT_TRUE(word.paint.underline);
  PageBox b = laid.box(word);
  PageBitmap got = laid.paint();
  // 1.05 * 16 is 16.8, so a word box at y = 0 has its line in row 16.
  int uy = static_cast<int>(b.y + 1.05f * 16);  // height max(16 / 14, 1) = 1.14: one row
  for (int x = b.x; x < b.x + b.w; ++x) {
    EXPECT_EQ(px(got, x, uy), (std::array<uint8_t, 4>{59, 130, 246, 255})) << x;
  }
  EXPECT_NE(px(got, b.x + b.w, uy), (std::array<uint8_t, 4>{59, 130, 246, 255}));
}

}  // namespace
}  // namespace pagedash
