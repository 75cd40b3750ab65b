// The dashboard page: its markup byte for byte against committed golden strings, and
// the page renderer's picture of it against committed golden PNGs.

#include <png.h>
#include <stdlib.h>

#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/dashboard_html.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"
#include "pagedash/render.h"
#include "testsupport/testsupport.h"

namespace {

namespace dash = brackwin::dashboard;
namespace html = brackwin::dashboard_html;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using brackwin_core::i18n::Lang;

// Checks the dashboard page at three levels: its markup as a string, its rendered pixels, and the
// boxes and text nodes of its layout. Small builders make one Dashboard for each kind of page, and
// the tests pass them through `to_html`. Strings and pictures are compared with files in this
// folder; a missing file is written from the current result and the test fails, so a second run is
// needed to pass. Tests that lay out or render call `use_test_fonts` first, because text sizes
// depend on the fonts found.
const fs::path kGolden = DASHBOARD_GOLDEN_DIR;

// The widgets come from `dash::cards` itself, so a change in the card figures or labels also
// changes the golden pages.
dash::Dashboard six_cards() {
  auto answer = base::json::parse(dashboard_test::kFullAnswer);
  EXPECT_TRUE(answer.ok());
  return dash::Dashboard{"ferrow", dash::cards(*answer), std::nullopt, false};
}

// A message without `needs_setup` selects the error card; the markup characters in it make the
// escaping visible.
dash::Dashboard error_page() { return dash::Dashboard{"ferrow", {}, "admin API 오류: <b>&", false}; }
dash::Dashboard setup_page() { return dash::Dashboard{"", {}, std::nullopt, true}; }
// With `needs_setup` set, this message selects the headline that asks only for the token.
dash::Dashboard token_page() { return dash::Dashboard{"ferrow", {}, std::string(dash::kTokenMissing), true}; }

// A golden file's text. A missing one is written from `actual` and the test fails, so
// that a new golden is always looked at before it is committed.
std::string golden_text(const std::string& name, const std::string& actual) {
  const fs::path path = kGolden / name;
  if (!fs::exists(path)) {
    testsupport::write_file(path, actual);
    ADD_FAILURE() << "wrote the new golden " << path << "; review it and run again";
    // Handing back `actual` lets the caller's comparison pass, so a new golden is reported once
    // and not also as a mismatch.
    return actual;
  }
  return testsupport::read_file(path);
}

TEST(DashboardHtml, NothingSetIsTheEmptyRow) {
  // With no widgets, no message and no setup flag, only the outer row is left.
  EXPECT_EQ(html::to_html(dash::Dashboard{}, Lang::Korean),
            R"(<div style="display:flex; flex-direction:row; gap:12px; padding:20px; background:#0c0d10"></div>)");
}

TEST(DashboardHtml, TheErrorCardEscapesTheMessage) {
  const std::string page = html::to_html(error_page(), Lang::Korean);
  EXPECT_EQ(page,
            R"(<div style="display:flex; flex-direction:row; gap:12px; padding:20px; background:#0c0d10">)"
            R"(<div style="flex:1; padding:16px; background:#1b1712; border:#3a2c1a; border-radius:12px">)"
            R"(<span style="font-size:14px; color:#f0a868">⚠ admin API 오류: &lt;b&gt;&amp;</span></div></div>)");
}

TEST(DashboardHtml, TheSetupCard) {
  const std::string page = html::to_html(setup_page(), Lang::Korean);
  EXPECT_THAT(page, HasSubstr(R"(<span style="font-size:16px; color:#ececec">📊 아직 대시보드가 설정되지 않았어요.</span>)"));
  EXPECT_THAT(page, HasSubstr("프로젝트 운영 지표를 이 패널에서 라이브로 봐요. 시크릿은 .local.toml 에만(커밋 안 됨)."));
  EXPECT_THAT(page,
              HasSubstr(R"(<div style="display:flex; flex-direction:row; gap:10px; padding:2px">)"
                        R"(<span style="font-size:13px; color:#6ea8fe">1.</span><span style="font-size:13px; color:#9aa0a6">)"
                        R"(프로젝트 폴더의 <span style="color:#cbd0d6">.brackwin/dashboard.local.toml</span> 열기</span></div>)"));
  // The step numbers are matched together with the tag ends around them, so a digit elsewhere in
  // the page does not count.
  for (const char* n : {"1.", "2.", "3.", "4."}) EXPECT_THAT(page, HasSubstr(std::string(">") + n + "<"));
  EXPECT_THAT(page, Not(HasSubstr("5.<")));
  EXPECT_THAT(html::to_html(token_page(), Lang::Korean), HasSubstr("📊 관리자 토큰만 넣으면 바로 켜져요.</span>"));
}

TEST(DashboardHtml, ThePageFollowsTheInterfaceLanguage) {
  // Korean is the page byte for byte as the goldens hold it; other languages translate
  // the fixed texts and keep the names, figures and the reason of an error.
  const std::string setup = html::to_html(setup_page(), Lang::English);
  EXPECT_THAT(setup, HasSubstr("📊 The dashboard isn't set up yet.</span>"));
  EXPECT_THAT(setup, HasSubstr("Secrets go only in .local.toml (never committed)."));
  EXPECT_THAT(setup, HasSubstr(R"(>Open <span style="color:#cbd0d6">.brackwin/dashboard.local.toml</span> in the project folder</span>)"));
  EXPECT_THAT(setup, HasSubstr(R"(>Fill in <span style="color:#cbd0d6">admin_url</span> and <span style="color:#cbd0d6">token</span> (your admin token)</span>)"));
  EXPECT_THAT(html::to_html(token_page(), Lang::German), HasSubstr("📊 Tragen Sie Ihr Admin-Token ein, dann ist es sofort aktiv.</span>"));
  EXPECT_THAT(html::to_html(error_page(), Lang::English), HasSubstr("⚠ admin API error: &lt;b&gt;&amp;</span>"));
  const std::string cards = html::to_html(six_cards(), Lang::English);
  EXPECT_THAT(cards, HasSubstr(">MRR<"));
  EXPECT_THAT(cards, HasSubstr(">Revenue (30 days)<"));
  EXPECT_THAT(cards, HasSubstr(">Subscribers today<"));
  // In these languages no Hangul syllable may be left on any of the four pages, which catches a
  // fixed text without a translation.
  for (Lang lang : {Lang::English, Lang::German, Lang::French}) {
    for (const auto& page : {setup_page(), token_page(), six_cards(), error_page()}) {
      const std::string text = html::to_html(page, lang);
      // Written as `i + 2 < size` so that all three bytes read below exist, and so that a short
      // text cannot make an unsigned subtraction wrap.
      for (size_t i = 0; i + 2 < text.size(); ++i) {
        // A three-byte sequence's code point; Hangul syllables are U+AC00..U+D7A3.
        const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[i + k]); };
        if ((byte(0) & 0xF0) != 0xE0) continue;
        // The lead byte gives four bits and each following byte six. The bytes EA B0 80 give
        // 0xA000 | 0xC00 | 0 = 0xAC00, the first Hangul syllable.
        const unsigned cp = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
        EXPECT_FALSE(cp >= 0xAC00 && cp <= 0xD7A3) << lang.key() << ": " << text.substr(i, 40);
      }
    }
  }
}

TEST(DashboardHtml, SixCardsOnlyTheFirstTagged) {
  const std::string page = html::to_html(six_cards(), Lang::Korean);
  EXPECT_THAT(page,
              HasSubstr(R"(<div style="flex:1; flex-direction:column; padding:16px; gap:6px; background:#15161a; border:#26282e; border-radius:12px">)"
                        R"(<span style="font-size:14px; color:#9aa0a6">MRR</span><span style="font-size:30px; color:#ececec">$1,235</span>)"
                        R"(<span style="font-size:13px; color:#4ade80">Stripe</span></div>)"));
  size_t cards = 0, tags = 0;
  // The increment moves past the start of the last match, or `find` would return the same place
  // forever. The outer row has no "flex:1; flex-direction:column", so only cards are counted.
  for (size_t at = 0; (at = page.find("flex:1; flex-direction:column", at)) != std::string::npos; ++at) ++cards;
  // This colour marks the tag line, so counting it counts the tagged cards.
  for (size_t at = 0; (at = page.find("#4ade80", at)) != std::string::npos; ++at) ++tags;
  EXPECT_EQ(cards, 6u);
  EXPECT_EQ(tags, 1u);
  // No white space between tags anywhere.
  EXPECT_THAT(page, Not(HasSubstr("> <")));
  EXPECT_THAT(page, Not(HasSubstr(">\n")));
}

TEST(DashboardHtml, PagesMatchTheirGoldenStrings) {
  const std::pair<const char*, dash::Dashboard> pages[] = {
      {"empty.html", dash::Dashboard{}},       {"error.html", error_page()},   {"setup.html", setup_page()},
      {"token_missing.html", token_page()},    {"six_cards.html", six_cards()},
  };
  for (const auto& [name, d] : pages) {
    // The goldens hold the Korean page; another language here would not match them.
    const std::string actual = html::to_html(d, Lang::Korean);
    EXPECT_EQ(actual, golden_text(name, actual)) << name;
  }
}

TEST(DashboardHtml, Escaping) {
  // The ampersand has to be replaced before the angle brackets. In the other order "<" would
  // become "&lt;" and then "&amp;lt;".
  EXPECT_EQ(html::esc("&lt;"), "&amp;lt;");
  EXPECT_EQ(html::esc("a<b>c&d"), "a&lt;b&gt;c&amp;d");
  // Quotes pass unchanged, so the result suits text between tags but not an attribute value.
  EXPECT_EQ(html::esc(R"("q" 'q')"), R"("q" 'q')");
}

// ---- The rendered page ----

void use_test_fonts() {
  // Fontconfig looks at the variable when it loads its configuration, so this must run before the
  // first layout or render in the process. The static initialiser runs once, however many tests
  // call it.
  static const bool once = [] {
    setenv("FONTCONFIG_FILE", PAGEDASH_FONTS_CONF, 1);
    return true;
  }();
  static_cast<void>(once);
}

// A decoded picture with four bytes per pixel, rows packed without padding, the form in which it
// is compared with a rendered bitmap.
struct Rgba8 {
  std::vector<uint8_t> pixels;
  uint32_t width = 0, height = 0;
};

// Gives nullopt if either the header or the pixel data cannot be read.
std::optional<Rgba8> read_png(const fs::path& path) {
  png_image img{};
  // libpng's simplified interface wants a zeroed struct with the version set before the first
  // call.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
  // Reading the header filled in the file's own format. Asking for RGBA must come before
  // `PNG_IMAGE_SIZE`, which depends on the format, and makes the second call convert the pixels.
  img.format = PNG_FORMAT_RGBA;
  Rgba8 out;
  out.width = img.width;
  out.height = img.height;
  out.pixels.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

void write_png(const fs::path& path, const pagedash::PageBitmap& b) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = b.width;
  img.height = b.height;
  img.format = PNG_FORMAT_RGBA;
  // A fatal assertion returns from the function, so this helper has to return void. The row stride
  // 0 means tightly packed rows.
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, b.pixels.data(), 0, nullptr)) << path;
}

TEST(DashboardPage, RenderedPagesMatchTheirGoldenPictures) {
  use_test_fonts();
  const std::pair<const char*, dash::Dashboard> pages[] = {
      {"setup.png", setup_page()}, {"error.png", error_page()}, {"six_cards.png", six_cards()}};
  for (const auto& [name, d] : pages) {
    SCOPED_TRACE(name);
    const pagedash::PageBitmap bmp = pagedash::render_html_opts(html::to_html(d, Lang::Korean), 1040, 0);
    ASSERT_EQ(bmp.width, 1040u);
    const fs::path path = kGolden / name;
    if (!fs::exists(path)) {
      write_png(path, bmp);
      ADD_FAILURE() << "wrote the new golden " << path << "; review it and run again";
      // The remaining pages are still compared in the same run.
      continue;
    }
    const auto golden = read_png(path);
    ASSERT_TRUE(golden);
    // Equal sizes come first; equal pixel bytes alone would not tell a 2 by 3 picture from a 3 by
    // 2 one.
    ASSERT_EQ(golden->width, bmp.width);
    ASSERT_EQ(golden->height, bmp.height);
    // The comparison is exact: one channel of one pixel is enough to fail.
    if (golden->pixels != bmp.pixels) {
      // The differing render goes to the build folder, so the golden stays untouched and both can
      // be looked at side by side.
      const fs::path failed = testsupport::build_dir() / "test-failures" / (std::string("dashboard-") + name);
      fs::create_directories(failed.parent_path());
      write_png(failed, bmp);
      ADD_FAILURE() << "differs from " << path << "; this render is in " << failed;
    }
  }
}

TEST(DashboardPage, SixCardsAreOneRowOfEqualWidths) {
  use_test_fonts();
  auto page = pagedash::LaidOutPage::lay_out(html::to_html(six_cards(), Lang::Korean), 1040, 0);
  const pagedash::Node* root = page.root();
  ASSERT_NE(root, nullptr);
  // Down to the outer row.
  while (root->children.size() == 1) root = &root->children.front();
  ASSERT_EQ(root->children.size(), 6u);
  std::vector<pagedash::PageBox> boxes;
  for (const auto& card : root->children) boxes.push_back(page.box(card));
  for (const auto& b : boxes) {
    EXPECT_EQ(b.y, boxes[0].y);
    // 1040 less 2 × 20 padding and 5 × 12 gap leaves 940, about 156.7 for each card, so
    // whole-pixel widths may differ by one.
    EXPECT_NEAR(b.w, boxes[0].w, 1);
    EXPECT_GT(b.w, 100);
  }
  // Equal tops and strictly rising left edges together mean one row in the order of the cards.
  for (size_t i = 1; i < boxes.size(); ++i) EXPECT_GT(boxes[i].x, boxes[i - 1].x);
}

// Large real figures shrink so that the six cards stay whole in the page and no figure
// runs out of its card; short ones keep their full size.
TEST(DashboardPage, LargeFiguresShrinkSoTheSixCardsStayWhole) {
  use_test_fonts();
  auto answer = base::json::parse(R"({"mrr": 123456789, "totalRevenue": 987654321, "activeSubscriptionsCount": 123456789,
    "totalPaymentsCount": 987654321, "todaySummary": {"subscribers": 1234567},
    "dailyRevenue": [{"revenue": 123456789, "newSubscriptions": 1234567}, {"revenue": 1, "newSubscriptions": 2}]})");
  ASSERT_TRUE(answer.ok());
  const dash::Dashboard big{"ferrow", dash::cards(*answer), std::nullopt, false};
  // The variable has the same name as the namespace alias. `html::` still finds the alias, because
  // a name before `::` is looked up only among namespaces and types.
  const std::string html = html::to_html(big, Lang::German);
  // No figure on this page keeps the full size, not even the shortest, 1,234,567.
  EXPECT_EQ(html.find("font-size:30px"), std::string::npos) << html;
  EXPECT_NE(html::to_html(six_cards(), Lang::German).find("font-size:30px"), std::string::npos);
  auto page = pagedash::LaidOutPage::lay_out(html, 1040, 0);
  const pagedash::Node* root = page.root();
  ASSERT_NE(root, nullptr);
  while (root->children.size() == 1) root = &root->children.front();
  ASSERT_EQ(root->children.size(), 6u);
  for (const auto& card : root->children) {
    const pagedash::PageBox c = page.box(card);
    EXPECT_GE(c.x, 0);
    EXPECT_LE(c.x + c.w, 1040);
    // The first child is the label and the second the figure; a tag, if there is one, comes third.
    ASSERT_GE(card.children.size(), 2u);
    const pagedash::PageBox value = page.box(card.children[1]);
    EXPECT_LE(value.x + value.w, c.x + c.w) << "a figure runs out of its card";
  }
}

// Every painted text node of the tree, depth first.
void texts(const pagedash::Node& n, std::vector<const pagedash::Paint*>& out) {
  // The pointers lead into the layout tree, so the page must outlive the list.
  if (n.paint.text) out.push_back(&n.paint);
  for (const auto& c : n.children) texts(c, out);
}

TEST(DashboardPage, StepTextsKeepTheirLighterInnerSpans) {
  use_test_fonts();
  auto page = pagedash::LaidOutPage::lay_out(html::to_html(setup_page(), Lang::Korean), 1040, 0);
  ASSERT_NE(page.root(), nullptr);
  std::vector<const pagedash::Paint*> all;
  texts(*page.root(), all);
  std::set<std::string> light;
  for (const auto* p : all) {
    // This is the colour of the inner spans in the setup steps; the rest of a step's text has a
    // darker one.
    if (p->color == pagedash::Rgb{0xcb, 0xd0, 0xd6}) light.insert(*p->text);
  }
  for (const char* inner : {".brackwin/dashboard.local.toml", "[[project]]", "admin_url", "token"}) {
    bool found = false;
    // It is enough that a light text contains the name, so the test does not depend on how the
    // layout splits the text.
    for (const auto& t : light) found = found || t.find(inner) != std::string::npos;
    EXPECT_TRUE(found) << inner;
  }
}

}  // namespace
