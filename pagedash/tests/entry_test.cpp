/*
 * Renders small HTML pages and compares canvas sizes, box positions and single pixels with values
 * worked out by hand. Tests that need only the picture call render_html_opts, while those that
 * need boxes or nodes lay the page out through LaidOutPage and may paint it afterwards. The
 * options argument is a bit set, and 0 keeps the network out of a render. All tests share one
 * fixture that selects the test fonts first, because text size and glyph pixels depend on the
 * font. Two tests render on other threads and read the bitmaps only after joining them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "pagedash/net_testing.h"
#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace pagedash {
namespace {

using test::px;
using Px = std::array<uint8_t, 4>;

class Entry : public ::testing::Test {
 protected:
  void SetUp() override { test::use_test_fonts(); }
};

TEST_F(Entry, CanvasSizes) {
  // The last two numbers are the expected canvas, clamped at both ends: width 0 becomes 1 and
  // 100000 becomes 16384, height -5 becomes 1 and 99999999 becomes 32768. A fractional 300.4 gives
  // 300 rows. The body's own width of 200px leaves the requested 1040 as it is.
  struct Case {
    std::string html;
    uint32_t width, w, h;
  } cases[] = {
      {"", 0, 1, 1},
      {"<div></div>", 100, 100, 1},
      {"<html><head><title>t</title></head></html>", 30, 30, 1},  // an empty body: height 0
      {"<body style='height:500px'><p>text</p><p>more</p></body>", 50, 50, 500},
      {"<body style='margin:0'><div style='height:300.4px'></div></body>", 40, 40, 300},
      {"<body style='width:200px;height:3px'></body>", 1040, 1040, 3},
      {"<body style='height:99999999px'></body>", 1040, 1040, 32768},
      {"<body style='height:2px'></body>", 100000, 16384, 2},
      {"<body style='height:-5px'></body>", 10, 10, 1},
  };
  for (const Case& c : cases) {
    PageBitmap b = render_html_opts(c.html, c.width, 0);
    EXPECT_EQ(b.width, c.w) << c.html;
    EXPECT_EQ(b.height, c.h) << c.html;
    EXPECT_TRUE(test::all_opaque(b)) << c.html;
    // Nothing is painted in the bottom right corner of these pages, so it shows the opaque page
    // background.
    EXPECT_EQ(px(b, b.width - 1, b.height - 1), (Px{12, 13, 16, 255})) << c.html;
  }
}

TEST_F(Entry, TheRootWidthIsThePageWidth) {
  auto page = LaidOutPage::lay_out("<body id='b' style='width:200px;margin:0'><div id='d'></div></body>", 1040, 0);
  auto boxes = page.id_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].second.w, 1040);
  EXPECT_EQ(boxes[1].second.w, 1040);
  // A root with margins still starts at the page origin.
  auto m = LaidOutPage::lay_out("<body id='b' style='margin:20px'><div style='height:4px'></div></body>", 100, 0);
  EXPECT_EQ(m.id_boxes().at(0).second, (PageBox{0, 0, 100, 4}));
}

TEST_F(Entry, SixCardDashboardRow) {
  std::string html = testsupport::read_file(testsupport::source_dir() / "pagedash/tests/pages/dashboard.html");
  auto page = LaidOutPage::lay_out(html, 1040, 0);
  ASSERT_NE(page.root(), nullptr);
  const Node* row = &page.root()->children.at(0);  // the body (the parser adds it) holds the row
  ASSERT_EQ(row->children.size(), 6u);
  std::vector<PageBox> cards;
  for (const Node& card : row->children) cards.push_back(page.box(card));
  // (1040 - 2 x 20 padding - 5 x 12 gaps) / 6 = 156.67: equal shares, whole pixels.
  for (const PageBox& b : cards) {
    EXPECT_NEAR(b.w, 156.67, 1.0);
    EXPECT_EQ(b.y, 20);
    EXPECT_EQ(b.h, cards[0].h);
  }
  EXPECT_EQ(cards[0].x, 20);
  // The right padding starts at 1040 - 20 = 1020. The six whole widths therefore have to add up to
  // 940, for example four of 157 and two of 156, with no rounding error piling up along the row.
  EXPECT_EQ(cards[5].x + cards[5].w, 1020);
  EXPECT_EQ(row->children[0].children.size(), 3u);  // label, value and the tag
  EXPECT_EQ(row->children[1].children.size(), 2u);
  // The page is one card high plus 20 pixels of padding above and below.
  EXPECT_EQ(page.height(), static_cast<uint32_t>(cards[0].h + 40));
}

TEST_F(Entry, NetworkOnlyWithBitZero) {
  PageBitmap green = test::solid(2, 2, {0, 255, 0, 255});
  std::string png = test::encode_png(green);
  testsupport::HttpServer server(
      [&](const testsupport::HttpRequest& req, testsupport::HttpConnection& c) {
        if (req.target == "/s.css") {
          c.respond(200, ".x { height: 6px; background: #ff0000 }", {}, "text/css");
        } else {
          c.respond(200, png, {}, "image/png");
        }
      },
      {.tls = true});
  // The server signs with its own certificate, so it must be registered before the first fetch or
  // the TLS handshake would fail.
  net::testing::add_trust_anchor(server.cert_pem());
  std::string html = "<html><head><link rel='stylesheet' href='" + server.url() +
                     "/s.css'></head><body style='margin:0'><div class='x'></div><img src='" + server.url() +
                     "/i.png' width='4' height='4'></body></html>";
  // The second value sets every bit except bit 0, so it shows that no other bit switches the
  // network on.
  for (uint32_t opts : {0u, 0xFFFFFFFEu}) {
    PageBitmap b = render_html_opts(html, 10, opts);
    // Without the stylesheet the div has no height, so the 4 pixel image placeholder starts at row
    // 0 and makes up the whole page.
    EXPECT_EQ(b.height, 4u);
    EXPECT_EQ(px(b, 0, 0), (Px{42, 44, 50, 255}));  // the placeholder
  }
  // This has to come before the next render, which does reach the server; the request list covers
  // the server's whole life.
  EXPECT_TRUE(server.requests().empty());
  PageBitmap b = render_html_opts(html, 10, 1);
  // The stylesheet now gives the div 6 rows and the image adds 4. Row 6 is thus the first row of
  // the green picture.
  EXPECT_EQ(b.height, 10u);
  EXPECT_EQ(px(b, 0, 0), (Px{255, 0, 0, 255}));
  EXPECT_EQ(px(b, 0, 6), (Px{0, 255, 0, 255}));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Entry, BoldStemTakesTheTextColourExactly) {
  auto run = [](const std::string& opacity) {
    return LaidOutPage::lay_out("<body style='margin:0'><p style='margin:0;font-size:32px;opacity:" + opacity +
                                    "'><b style='color:#ff8040'>I</b></p></body>",
                                60, 0);
  };
  auto page = run("1");
  PageBitmap full = page.paint();
  // The fully covered stem: every pixel whose colour is exactly the text colour.
  std::vector<std::pair<int, int>> stem;
  for (uint32_t y = 0; y < full.height; ++y) {
    for (uint32_t x = 0; x < full.width; ++x) {
      if (px(full, x, y) == Px{255, 128, 64, 255}) stem.emplace_back(x, y);
    }
  }
  ASSERT_GT(stem.size(), 50u);  // a 32 px bold stem is several pixels wide and ~23 tall
  PageBitmap half = run("0.5").paint();
  // Both pages differ only in opacity, so the stem covers the same coordinates in each. Red gives
  // 0.5 × 255 + 0.5 × 12 = 133.5, cut to 133, and green 0.5 × 128 + 0.5 × 13 = 70.5, cut to 70.
  for (auto [x, y] : stem) {
    ASSERT_EQ(px(half, x, y), (Px{133, 70, 40, 255})) << x << "," << y;  // trunc(0.5 × c + 0.5 × bg)
  }
}

TEST_F(Entry, ColourEmojiKeepsItsColours) {
  PageBitmap b = render_html_opts("<body style='margin:0'><p style='margin:0;font-size:32px'>📊</p></body>", 60, 0);
  int coloured = 0;
  for (uint32_t y = 0; y < b.height; ++y) {
    for (uint32_t x = 0; x < b.width; ++x) {
      Px p = px(b, x, y);
      // Text colour is grey (#e6e6e6): strongly unequal channels come from the emoji.
      if (std::abs(p[0] - p[1]) > 60 || std::abs(p[1] - p[2]) > 60) ++coloured;
    }
  }
  EXPECT_GT(coloured, 50);
}

// The variant goes into the heading and both numbers of a row, so pages differ and a mix-up
// between threads would show. Row 3 of variant 2 reads "tag 6" and "매출 5".
std::string sample_page(int variant) {
  std::string html = "<body style='margin:0;padding:8px'><h2>Page " + std::to_string(variant) + "</h2>";
  for (int i = 0; i < 8; ++i) {
    html += "<div style='display:flex;gap:6px;background:#1b1d22;border-radius:6px;padding:6px;margin:4px 0;"
            "box-shadow:0 2px 6px rgba(0,0,0,.4)'><span style='background:#333'>tag " +
            std::to_string(i * variant) + "</span><p>매출 " + std::to_string(i + variant) +
            " 📊 <b>bold</b></p><svg viewBox='0 0 20 10' width='40'><path d='M0,5 L20,0' stroke='red'/></svg></div>";
  }
  return html + "</body>";
}

TEST_F(Entry, ParallelRendersEqualSequentialOnes) {
  // The parallel vector gets its full size up front: each thread writes only its own element, and
  // no reallocation can move the elements meanwhile.
  std::vector<PageBitmap> seq, par(4);
  for (int i = 0; i < 4; ++i) seq.push_back(render_html_opts(sample_page(i + 1), 300, 0));
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&par, i] { par[i] = render_html_opts(sample_page(i + 1), 300, 0); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(par[i].width, seq[i].width);
    EXPECT_EQ(par[i].height, seq[i].height);
    EXPECT_TRUE(par[i].pixels == seq[i].pixels) << "page " << i;
  }
}

TEST_F(Entry, DeepNestingOnADefaultStackThread) {
  std::string html = "<body style='margin:0'>";
  for (int i = 0; i < 10000; ++i) html += "<div style='padding-top:1px'>";
  html += "deep text";
  for (int i = 0; i < 10000; ++i) html += "</div>";
  html += "</body>";
  PageBitmap b;
  // A new std::thread gets the platform's default stack size. The bitmap is captured by reference,
  // so it may be read only after the join.
  std::thread t([&] { b = render_html_opts(html, 100, 0); });
  t.join();
  // 512 levels are built, each adding one pixel of padding; deeper ones are not.
  EXPECT_EQ(b.height, 512u);
  EXPECT_TRUE(test::all_opaque(b));
}

}  // namespace
}  // namespace pagedash
