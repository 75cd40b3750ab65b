// Whole renders and their stages: the six-card dashboard page, a text page, painting,
// SVG rasterising, refusing an oversized picture and a page of 100,000 nested elements.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pagedash/detail/text.h"
#include "pagedash/image.h"
#include "pagedash/render.h"
#include "testsupport/testsupport.h"

namespace {

using Clock = std::chrono::steady_clock;

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Read from disk once, on the first call; later calls return the same string, which keeps file
// access out of the benchmark loops.
const std::string& dashboard() {
  static const std::string html =
      testsupport::read_file(testsupport::source_dir() / "pagedash" / "tests" / "pages" / "dashboard.html");
  return html;
}

// Paragraphs of eight elements each: the p and seven inline elements.
std::string text_page(int elements) {
  std::string html = "<body style='padding:16px'>";
  for (int i = 0; i < elements / 8; ++i) {
    html += "<p>Item " + std::to_string(i) + " <b>grew</b> by <span>" + std::to_string(i % 97) +
            "%</span> in <a>30 days</a>, <i>well</i> above <code>plan</code>; see <em>notes</em>.</p>";
  }
  return html + "</body>";
}

// Each box combines rounded corners, a border colour, a fill and a blurred shadow, so painting has
// several kinds of work per box while layout stays simple.
std::string boxes_page(int boxes) {
  std::string html = "<body style='margin:0;padding:0 20px'>";
  for (int i = 0; i < boxes; ++i) {
    html += "<div style='height:6px;margin-top:2px;border-radius:8px;border:#3a3d44;background:#1b1d22;"
            "box-shadow:0 2px 6px rgba(0,0,0,.4)'></div>";
  }
  return html + "</body>";
}

void BM_RenderDashboard(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(pagedash::render_html_opts(dashboard(), 1040, 0));
}
BENCHMARK(BM_RenderDashboard)->Unit(benchmark::kMillisecond);

// The stages of one dashboard render, as counters in milliseconds per call.
void BM_DashboardStages(benchmark::State& state) {
  // Sums over the iterations, divided by their number at the end, so each counter is a mean per
  // render.
  double parse = 0, fonts = 0, build = 0, measure = 0, lay = 0, paint = 0;
  for (auto _ : state) {
    auto t = Clock::now();
    auto doc = pagedash::Document::parse(dashboard());
    pagedash::Rules rules = pagedash::build_rules(doc->root(), false);
    for (pagedash::DomNode el : pagedash::elements_below(doc->root())) {
      // The parsed styles are dropped: this loop exists to time them. Only the rule list goes on
      // to the build stage.
      benchmark::DoNotOptimize(pagedash::parse_style(pagedash::combined_decls(el, rules), {230, 230, 230}, 16));
    }
    parse += ms_since(t);
    t = Clock::now();
    pagedash::TextSystem text;
    fonts += ms_since(t);
    t = Clock::now();
    layout::Tree tree;
    pagedash::ImageBudget budget;
    // The environment holds pointers to the text system and the image budget, so both must stay
    // alive while it is in use.
    pagedash::BuildEnv env{&text, &budget, 0, nullptr, 0};
    pagedash::Node root = pagedash::build(pagedash::find_first_div(doc->root()), tree, rules, {230, 230, 230}, 16, env);
    // The root's width has to be set before the first compute, and it matches the width given to
    // compute and to the canvas.
    tree.style(root.layout_id).width = layout::px(1040);
    build += ms_since(t);
    // The first layout shapes every text leaf; the second is the layout alone.
    t = Clock::now();
    // The height of 1e9 is in effect unlimited, so the page can grow as tall as its content.
    tree.compute(root.layout_id, 1040, 1e9f, false);
    double first = ms_since(t);
    t = Clock::now();
    tree.compute(root.layout_id, 1040, 1e9f, false);
    double second = ms_since(t);
    lay += second;
    // If the first pass takes 10 ms and the second 2 ms, 2 ms count as layout and 8 ms as
    // measuring. The order matters, since the second pass relies on the first having shaped the
    // text.
    measure += first - second;
    t = Clock::now();
    pagedash::PageBitmap canvas;
    canvas.width = 1040;
    // The height is known only after layout, so the canvas cannot be made earlier.
    canvas.height = static_cast<uint32_t>(tree.layout(root.layout_id).snapped.height);
    // Four bytes a pixel, all 255, which is opaque white. The cast comes first so that the product
    // is formed in size_t and not in 32 bits.
    canvas.pixels.assign(static_cast<size_t>(canvas.width) * canvas.height * 4, 255);
    pagedash::render(root, tree, &text, canvas, 0, 0, 1);
    paint += ms_since(t);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["parse_cascade_ms"] = parse / n;
  state.counters["font_map_ms"] = fonts / n;
  state.counters["build_ms"] = build / n;
  state.counters["measure_ms"] = measure / n;
  state.counters["layout_ms"] = lay / n;
  state.counters["paint_ms"] = paint / n;
}
BENCHMARK(BM_DashboardStages)->Unit(benchmark::kMillisecond);

void BM_RenderTextPage(benchmark::State& state) {
  std::string html = text_page(quick() ? 200 : 2000);
  double layout_ms = 0, per_leaf = 0, lay_out_ms = 0, paint_ms = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto page = pagedash::LaidOutPage::lay_out(html, 1040, 0);
    lay_out_ms += ms_since(t0);
    t0 = Clock::now();
    benchmark::DoNotOptimize(page.paint());
    paint_ms += ms_since(t0);
    state.PauseTiming();
    // Layout alone: a second pass over the measured tree.
    auto& tree = const_cast<layout::Tree&>(page.tree());
    // The render's own layout pass, before the second pass below asks again.
    const uint64_t render_calls = tree.measure_calls();
    auto t = Clock::now();
    tree.compute(page.root()->layout_id, 1040, 1e9f, false);
    layout_ms += ms_since(t);
    size_t leaves = 0;
    // A leaf is a node without children. A tree with at least one node has a leaf, so the
    // divisions below are not by zero. With 250 leaves, 500 measure calls would give 2 per leaf.
    for (size_t i = 0; i < tree.size(); ++i) leaves += tree.children(static_cast<layout::NodeId>(i)).empty() ? 1 : 0;
    per_leaf = static_cast<double>(page.text()->shapes()) / static_cast<double>(leaves);
    state.counters["canvas_rows"] = page.height();
    state.counters["measure_calls_per_leaf"] = static_cast<double>(render_calls) / static_cast<double>(leaves);
    state.ResumeTiming();
  }
  // The times are means over the iterations, whereas the per-leaf ratios and the row count come
  // from the last one.
  state.counters["layout_alone_ms"] = layout_ms / static_cast<double>(state.iterations());
  state.counters["shapes_per_leaf"] = per_leaf;
  state.counters["parse_build_layout_ms"] = lay_out_ms / static_cast<double>(state.iterations());
  state.counters["paint_ms"] = paint_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RenderTextPage)->Unit(benchmark::kMillisecond);

// The floor under any tall page: a fresh canvas of 1040 x 10,000 (its pages are new
// memory on every call).
void BM_EmptyCanvas10k(benchmark::State& state) {
  // At four bytes a pixel this canvas takes 41.6 million bytes.
  for (auto _ : state) benchmark::DoNotOptimize(pagedash::render_html_opts("<body style='height:10000px'></body>", 1040, 0));
}
BENCHMARK(BM_EmptyCanvas10k)->Unit(benchmark::kMillisecond);

void BM_Paint500Boxes(benchmark::State& state) {
  // Laid out once before the loop, so the timed part is painting alone, repeated on the same page.
  auto page = pagedash::LaidOutPage::lay_out(boxes_page(500), 1040, 0);
  for (auto _ : state) benchmark::DoNotOptimize(page.paint());
  state.counters["canvas_rows"] = page.height();
}
BENCHMARK(BM_Paint500Boxes)->Unit(benchmark::kMillisecond);

void BM_SvgIcon128(benchmark::State& state) {
  const std::string icon =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><circle cx="12" cy="12" r="9" fill="none" )"
      R"(stroke="#6aa7ff" stroke-width="2"/><path d="M4 18 L9 11 L13 14 L20 6" stroke="#4ade80" fill="none"/></svg>)";
  for (auto _ : state) {
    auto img = pagedash::decode_svg_img(icon);
    // The viewBox is 24 units wide, so a width of 128 shows that the icon was scaled up, by about
    // 5.3, and not drawn at its own size.
    if (!img || img->width != 128) state.SkipWithError("icon did not rasterise at 128 px");
  }
}
BENCHMARK(BM_SvgIcon128)->Unit(benchmark::kMillisecond);

// Resident memory in KiB from /proc/self/status ("VmRSS" now, "VmHWM" the peak).
long status_kib(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t len = std::strlen(field);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon test rejects longer names that merely begin with the field. The number's leading
    // blanks are skipped by atol, which stops at the unit: "VmRSS:   5120 kB" gives 5120.
    if (std::strncmp(line, field, len) == 0 && line[len] == ':') value = std::atol(line + len + 1);
  }
  std::fclose(f);
  return value;
}

// Starts a new peak of resident memory at the current size.
void reset_peak_rss() {
  if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// 100,000 nested elements: levels beyond the bound never reach the HTML parser, whose
// time grows with the square of the depth. The counter is the render's peak of
// resident memory above what the process held before it.
void BM_RenderNested100k(benchmark::State& state) {
  std::string html = "<body style='margin:0'>";
  for (int i = 0; i < 100000; ++i) html += "<div style='padding-top:1px'>";
  html += "deep";
  for (int i = 0; i < 100000; ++i) html += "</div>";
  html += "</body>";
  long peak_growth = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The reset comes before the baseline is read, and both before the render, so that VmHWM
    // covers this render and not a larger one before it.
    reset_peak_rss();
    const long before = status_kib("VmRSS");
    state.ResumeTiming();
    pagedash::PageBitmap bitmap = pagedash::render_html_opts(html, 1040, 0);
    state.PauseTiming();
    // Keeps the largest growth of the iterations. Starting from zero, it cannot turn negative.
    peak_growth = std::max(peak_growth, status_kib("VmHWM") - before);
    // Each level adds one pixel of top padding, so the bitmap's height counts the levels laid out:
    // 512 rows for 512 levels.
    if (bitmap.height != 512) state.SkipWithError("the first 512 levels did not render");
    state.ResumeTiming();
  }
  state.counters["peak_rss_growth_mib"] = static_cast<double>(peak_growth) / 1024.0;
}
BENCHMARK(BM_RenderNested100k)->Unit(benchmark::kMillisecond);

// Builds a 45-byte PNG with a header and an end chunk but no image data. The checksums are
// computed properly, so that a decoder has no reason to reject the file as damaged before it looks
// at the size.
std::string huge_png_header() {
  auto crc = [](const std::string& d) {
    uint32_t c = 0xffffffffu;
    for (unsigned char ch : d) {
      c ^= ch;
      // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
      // is applied only when that bit is set, without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
    }
    return c ^ 0xffffffffu;
  };
  // PNG stores integers with the highest byte first: 60000 is 0xEA60 and becomes 00 00 EA 60.
  auto be = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
  };
  // The explicit length of 5 is needed because the literal contains zero bytes, at which the
  // string would otherwise end.
  std::string ihdr = "IHDR" + be(60000) + be(60000) + std::string("\x08\x06\x00\x00\x00", 5);
  // The length field counts only the data, 13 bytes, while the checksum covers the chunk type as
  // well, which is why ihdr starts with its name.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be(13) + ihdr + be(crc(ihdr)) + be(0) + "IEND" + be(crc("IEND"));
}

void BM_RefuseHugePng(benchmark::State& state) {
  std::string png = huge_png_header();
  for (auto _ : state) {
    // An empty result is the expected outcome. Decoded at four bytes a pixel, the picture would
    // take 14.4 billion bytes.
    if (pagedash::decode_bytes_img(png)) state.SkipWithError("a 60000 x 60000 PNG was decoded");
  }
}
BENCHMARK(BM_RefuseHugePng)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // The first render of a fresh process pays for fontconfig's and Pango's start-up.
  auto t = Clock::now();
  // This is also the first call of dashboard(), so the printed time includes reading the page from
  // disk.
  auto first = pagedash::render_html_opts(dashboard(), 1040, 0);
  std::printf("first render of the process: %.1f ms (%ux%u)\n", ms_since(t), first.width, first.height);
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it knows from argv; whatever remains is reported, and the program
  // ends before running a benchmark.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
