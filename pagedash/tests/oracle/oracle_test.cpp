// The renderer against a browser: every reference page under tests/pages/ that lists
// its boxes is laid out by the renderer and by headless chromium at the same viewport.
// Marked boxes must agree within 1 px, or within 3 px for boxes sized by text (ids that
// start with "t-"); pages without text, rounded corners or shadows must also agree as
// pictures. Both PNGs, ImageMagick's difference picture and a report of each page's
// largest deviation (report.txt) are kept under <build>/pagedash-oracle/.
//
// The pages are local files and chromium runs with a fresh profile, every background
// service off and no host name resolving, so nothing leaves the machine.

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/process.h"
#include "pagedash/render.h"
#include "pagedash/tests/page_support.h"
#include "testsupport/testsupport.h"

namespace pagedash {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Chromium's windows are at least 500 px wide; every page is laid out at this width.
constexpr uint32_t kWidth = 600;
// Below about this height headless chromium runs the page's script before its viewport
// has a width; shorter pages are shown in a viewport of this height over the page
// background, which both sides paint the same way.
constexpr uint32_t kMinHeight = 200;
constexpr double kPxTolerance = 1.0;
constexpr double kTextTolerance = 3.0;
constexpr double kMaxDifferingShare = 0.001;

fs::path pages_dir() { return fs::path(PAGEDASH_ORACLE_PAGES); }

// The reference pages: those that carry the box-listing script.
std::vector<std::string> reference_pages() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pages_dir(), ec)) {
    if (e.path().extension() != ".html") continue;
    if (testsupport::read_file(e.path()).find("document.title=JSON.stringify") == std::string::npos) continue;
    out.push_back(e.path().stem().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

fs::path artefacts() {
  fs::path dir = testsupport::build_dir() / "pagedash-oracle";
  fs::create_directories(dir);
  return dir;
}

void write_png(const PageBitmap& b, const fs::path& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = b.width;
  img.height = b.height;
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb;
  rgb.reserve(b.pixels.size() / 4 * 3);
  for (size_t i = 0; i < b.pixels.size(); i += 4) rgb.insert(rgb.end(), &b.pixels[i], &b.pixels[i] + 3);
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, rgb.data(), 0, nullptr)) << path;
}

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// The boxes the page's script wrote into the document title, from chromium's DOM dump.
std::map<std::string, Box> browser_boxes(const std::string& dom) {
  std::map<std::string, Box> out;
  size_t open = dom.find("<title>");
  size_t close = dom.find("</title>", open);
  if (open == std::string::npos || close == std::string::npos) return out;
  std::string text = dom.substr(open + 7, close - open - 7);
  for (size_t at = 0; (at = text.find("&amp;", at)) != std::string::npos; ++at) text.replace(at, 5, "&");
  auto json = base::json::parse(text, base::json::Duplicates::Reject);
  if (!json.ok() || !json->is_object()) return out;
  for (const auto& [id, r] : json->items()) {
    if (!r.is_array() || r.size() != 4) continue;
    out[id] = Box{r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
  }
  return out;
}

bool has_text_or_soft_edges(const Node& n) {
  if (n.paint.text || n.paint.polyline || n.paint.radius > 0 || n.paint.shadow) return true;
  return std::any_of(n.children.begin(), n.children.end(), has_text_or_soft_edges);
}

// Each page's line goes to its own file; the report is then rebuilt from all of them
// and renamed into place, so pages checked by parallel test processes leave one whole
// report with the latest line of every page.
void record(const std::string& name, const std::string& line) {
  const fs::path dir = artefacts();
  testsupport::write_file(dir / (name + ".deviation.txt"), line + "\n");
  std::vector<fs::path> parts;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string f = e.path().filename().string();
    if (f.size() > 14 && f.compare(f.size() - 14, 14, ".deviation.txt") == 0) parts.push_back(e.path());
  }
  std::sort(parts.begin(), parts.end());
  std::string report;
  for (const fs::path& part : parts) report += testsupport::read_file(part);
  const fs::path tmp = dir / fmt::format(".report.{}.tmp", ::getpid());
  testsupport::write_file(tmp, report);
  fs::rename(tmp, dir / "report.txt");
}

class Oracle : public ::testing::TestWithParam<std::string> {};

TEST_P(Oracle, AgreesWithBrowser) {
  REQUIRE_PEER("chromium");
  test::use_test_fonts();
  const std::string name = GetParam();
  const fs::path page_path = pages_dir() / (name + ".html");
  const fs::path ours_png = artefacts() / (name + ".pagedash.png");
  const fs::path theirs_png = artefacts() / (name + ".chromium.png");
  fs::remove(theirs_png);

  LaidOutPage page = LaidOutPage::lay_out(testsupport::read_file(page_path), kWidth, 0);
  PageBitmap ours = page.paint();
  if (ours.height < kMinHeight) {
    PageBitmap below = test::canvas(ours.width, kMinHeight - ours.height);
    ours.pixels.insert(ours.pixels.end(), below.pixels.begin(), below.pixels.end());
    ours.height = kMinHeight;
  }
  write_png(ours, ours_png);
  ASSERT_NE(page.root(), nullptr);

  testsupport::TempDir profile;
  base::process::Command cmd({"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                              "--no-first-run", "--disable-background-networking", "--disable-component-update",
                              "--disable-sync", "--user-data-dir=" + profile.path().string(), "--hide-scrollbars",
                              "--force-device-scale-factor=1", "--force-color-profile=srgb",
                              // No host name resolves: whatever a browser service might
                              // still try to reach stays on this machine.
                              "--host-resolver-rules=MAP * ~NOTFOUND",
                              fmt::format("--window-size={},{}", ours.width, ours.height),
                              "--screenshot=" + theirs_png.string(), "--dump-dom",
                              "file://" + fs::absolute(page_path).string()});
  cmd.env.emplace_back("HOME", profile.path().string());
  auto run = base::process::run(cmd, 120s);
  ASSERT_TRUE(run.ok()) << run.error().chain();
  ASSERT_FALSE(run->timed_out) << "chromium did not finish";
  ASSERT_TRUE(run->status.success()) << run->err;

  std::map<std::string, Box> theirs = browser_boxes(run->out);
  auto mine = page.id_boxes();
  ASSERT_FALSE(mine.empty()) << name << ": the page marks no boxes";
  ASSERT_EQ(mine.size(), theirs.size()) << name << ": the browser listed other ids";

  double worst = 0;
  std::string worst_at = "-";
  for (const auto& [id, b] : mine) {
    auto it = theirs.find(id);
    ASSERT_NE(it, theirs.end()) << name << ": no browser box for #" << id;
    const Box& t = it->second;
    const double tolerance = id.rfind("t-", 0) == 0 ? kTextTolerance : kPxTolerance;
    const std::pair<const char*, double> fields[] = {
        {"x", b.x - t.x}, {"y", b.y - t.y}, {"w", b.w - t.w}, {"h", b.h - t.h}};
    for (const auto& [field, delta] : fields) {
      EXPECT_LE(std::abs(delta), tolerance)
          << name << " #" << id << "." << field << ": pagedash (" << b.x << ", " << b.y << ", " << b.w << ", " << b.h
          << ") browser (" << t.x << ", " << t.y << ", " << t.w << ", " << t.h << ")";
      if (std::abs(delta) > worst) {
        worst = std::abs(delta);
        worst_at = id + "." + field;
      }
    }
  }
  std::string line = fmt::format("{}: {} boxes, largest deviation {:.2f} px at #{}", name, mine.size(), worst, worst_at);

  if (!has_text_or_soft_edges(*page.root())) {
    REQUIRE_PEER("compare");
    base::process::Command cmp({"compare", "-metric", "AE", "-fuzz", "2%", ours_png.string(), theirs_png.string(),
                                (artefacts() / (name + ".diff.png")).string()});
    auto c = base::process::run(cmp, 60s);
    ASSERT_TRUE(c.ok()) << c.error().chain();
    ASSERT_LE(c->status.code, 1) << c->err;  // 0: alike, 1: differing, 2: error
    double differing = std::strtod(c->err.c_str(), nullptr);
    double share = differing / (static_cast<double>(ours.width) * ours.height);
    EXPECT_LE(share, kMaxDifferingShare) << name << ": " << differing << " differing pixels";
    line += fmt::format("; image: {} differing pixels ({:.3f} %)", differing, share * 100);
  }
  record(name, line);
  std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Pages, Oracle, ::testing::ValuesIn(reference_pages()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

TEST(OraclePages, CoverTheDialect) { EXPECT_GE(reference_pages().size(), 25u); }

}  // namespace
}  // namespace pagedash
