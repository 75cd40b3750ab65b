// The web tools' page work, an MCP round trip to a real server, and a project-memory
// append with its lock. BRACKWIN_BENCH_QUICK=1 shrinks the pages for CTest.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "agent/mcp.h"
#include "agent/memory.h"
#include "agent/web.h"
#include "base/json.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Full size applies when the variable is unset, empty or begins with '0'. "1" and "yes" both
// select quick mode, while "0" and "01" do not.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// A page of paragraphs, scripts, styles, comments and references, about `bytes` long.
std::string page(size_t bytes) {
  // One block mixes a named entity, a numeric one, and a script holding a bare '<', so the
  // converter cannot treat the page as plain tags and text.
  const std::string block =
      "<div class=\"c\"><p>Some <b>bold</b> text &amp; a link <a href=\"/x\">here</a>&nbsp;and &#x1F600;.</p>"
      "<script>var x = 1 < 2;</script><style>p { color: red; }</style><!-- note --><li>item</li></div>\n";
  // Whole blocks are added until the size is reached, so the page runs past `bytes` by less than
  // one block plus the closing tags.
  std::string out = "<html><head><title>t</title></head><body>";
  while (out.size() < bytes) out += block;
  return out + "</body></html>";
}

void BM_HtmlToText(benchmark::State& state) {
  // Built before the loop so that only the conversion is timed.
  const std::string html = page(quick() ? 100 * 1024 : 5 * 1024 * 1024);
  for (auto _ : state) {
    auto text = agent::web::html_to_text(html);
    benchmark::DoNotOptimize(text);
  }
  // Throughput is measured on the HTML read, not on the text produced.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

// The running number goes into the link, the title and the snippet of a result, so no two results
// are alike. Size is checked between results, so the last one is complete.
std::string result_page(size_t bytes) {
  std::string out = "<html><body>";
  for (int i = 0; out.size() < bytes; ++i) {
    out += fmt::format(
        "<div class=\"result results_links\"><h2 class=\"result__title\"><a class=\"result__a\" "
        "href=\"//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2F{0}&rut=x\">Title {0}</a></h2>"
        "<a class=\"result__snippet\">Snippet number {0} with <b>some</b> words</a></div>\n",
        i);
  }
  return out + "</body></html>";
}

void BM_SearchPageHits(benchmark::State& state) {
  const std::string html = result_page(quick() ? 50 * 1024 : 1024 * 1024);
  for (auto _ : state) {
    // Even the quick page holds well over a hundred results, far more than the 20 passed here.
    auto hits = agent::web::duckduckgo_hits(html, 20);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SearchPageHits)->Unit(benchmark::kMillisecond);

// An empty server list means the program was not found. Both callers test for that and skip their
// benchmark.
agent::mcp::McpConfig everything_config() {
  agent::mcp::McpConfig config;
  fs::path bin = testsupport::find_program("mcp-server-everything");
  if (!bin.empty()) config.servers.push_back({"everything", bin.string(), {"stdio"}, {}});
  return config;
}

void BM_McpConnect(benchmark::State& state) {
  auto config = everything_config();
  if (config.servers.empty()) {
    state.SkipWithError("mcp-server-everything not installed");
    return;
  }
  for (auto _ : state) {
    // The connections are local to the loop body, so tearing them down is part of the measured
    // time too.
    auto tools = agent::mcp::McpTools::connect_all(config);
    if (tools.empty()) state.SkipWithError("server did not connect");
  }
}
// quick() runs here during static initialization, so the variable must be set before the program
// starts.
BENCHMARK(BM_McpConnect)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 1 : 5);

void BM_McpEchoRoundTrip(benchmark::State& state) {
  auto config = everything_config();
  if (config.servers.empty()) {
    state.SkipWithError("mcp-server-everything not installed");
    return;
  }
  // Connected once, ahead of the loop, so that start-up cost stays out of the round-trip figure.
  auto tools = agent::mcp::McpTools::connect_all(config);
  const auto arguments = *base::json::parse(R"({"message":"안녕하세요"})");
  for (auto _ : state) {
    auto out = tools.run("everything__echo", arguments);
    if (out.is_error) state.SkipWithError("echo failed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_McpEchoRoundTrip)->Unit(benchmark::kMillisecond)->Repetitions(quick() ? 1 : 5)->ReportAggregatesOnly(true);

void BM_RememberOnEightKilobytes(benchmark::State& state) {
  testsupport::TempDir dir;
  const fs::path file = agent::memory::memory_path(dir.path());
  std::string base = "# 프로젝트 메모리 (brackwin)\n\n";
  while (base.size() < 8 * 1024) base += "- an earlier note about the build\n";
  const auto note = *base::json::parse(R"({"note":"a new fact"})");
  for (auto _ : state) {
    state.PauseTiming();
    // The append changes the file, so it is put back before each call. Otherwise the file would
    // grow with the iteration count and later calls would do more work than earlier ones. The
    // pause keeps this rewrite out of the timing.
    testsupport::write_file(file, base);
    state.ResumeTiming();
    auto out = agent::memory::remember(dir.path(), note);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RememberOnEightKilobytes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
