/*
 * Times page styling and the network layer on generated input, so no input files are needed. The
 * page generator feeds the cascade benchmark, which runs rule building, declaration merging and
 * style parsing in sequence. The fetch benchmarks share two local servers that live for the whole
 * process, and the HTTPS case must register its server's certificate before the first secure
 * fetch. The quick switch shrinks the page and the chunked body.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "pagedash/net.h"
#include "pagedash/net_testing.h"
#include "pagedash/style.h"
#include "testsupport/http_server.h"

namespace {

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// Needs rules above zero whenever elements is, because of the modulo. With 300 rules, every tenth
// also adds a div rule, so the sheet holds 330.
std::string page(int elements, int rules) {
  std::string html = "<style>";
  for (int i = 0; i < rules; ++i) {
    html += ".c" + std::to_string(i) + " { color: #abc; margin: 0 auto; padding: 4px 8px; } ";
    if (i % 10 == 0) html += "div { border: 1px solid #333 } ";
  }
  html += "</style><body>";
  for (int i = 0; i < elements; ++i) {
    html += "<div class='c" + std::to_string(i % rules) + " x' id='e" + std::to_string(i) +
            "' style='width:50%; box-shadow: 0 2px 6px rgba(0,0,0,.2)'></div>";
  }
  return html + "</body>";
}

// Rule list, declaration strings and parsing for every element of a page.
void BM_Cascade(benchmark::State& state) {
  int elements = quick() ? 200 : 2000;
  auto doc = pagedash::Document::parse(page(elements, 300));
  for (auto _ : state) {
    // Parsing the document stays outside the loop, while the rule list is rebuilt in each pass and
    // so counts in the time.
    auto rules = pagedash::build_rules(doc->root(), false);
    for (pagedash::DomNode el : pagedash::elements_below(doc->root())) {
      auto s = pagedash::parse_style(pagedash::combined_decls(el, rules), {230, 230, 230}, 16);
      benchmark::DoNotOptimize(s);
    }
  }
}
BENCHMARK(BM_Cascade)->Unit(benchmark::kMillisecond);

void BM_ParseStyle20(benchmark::State& state) {
  const std::string decls =
      "display:flex; flex-direction:column; flex-wrap:wrap; gap:8px; width:50%; height:120px; min-width:0;"
      "max-width:600px; margin:0 auto; padding:4px 8px; border:1px solid #e5e7eb; border-radius:8px;"
      "background:rgba(0,0,0,.5); color:#abc; opacity:0.9; box-shadow:0 4px 12px rgba(0,0,0,.08);"
      "font-size:14px; font-weight:600; line-height:20px; justify-content:space-between";
  for (auto _ : state) benchmark::DoNotOptimize(pagedash::parse_style(decls, {230, 230, 230}, 16));
}
BENCHMARK(BM_ParseStyle20)->Unit(benchmark::kMicrosecond);

void BM_Dechunk(benchmark::State& state) {
  size_t total = quick() ? (1u << 20) : (32u << 20);
  std::string chunk(16384, 'x');
  std::string body;
  body.reserve(total + total / 1000 + 16);
  // 4000 is hexadecimal for the chunk's 16384 bytes, so the two must change together. A 1 MiB body
  // takes 64 chunks with 8 bytes of framing each, 512 in all, well within the reserve.
  for (size_t n = 0; n < total; n += chunk.size()) body += "4000\r\n" + chunk + "\r\n";
  body += "0\r\n\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(pagedash::net::dechunk(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_Dechunk)->Unit(benchmark::kMillisecond);

// One server of each kind per process: the TLS configuration is built once, with the
// trust anchor of the first server.
testsupport::HttpServer& server(bool tls) {
  // Static, so the handler reaches it without a capture, and declared before the servers so that
  // it outlives them. The size must match the check in fetch_bench.
  static const std::string body(1 << 20, 'x');
  auto handler = [](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(200, body); };
  static testsupport::HttpServer plain(handler);
  static testsupport::HttpServer secure(handler, {.tls = true});
  return tls ? secure : plain;
}

void fetch_bench(benchmark::State& state, bool tls) {
  testsupport::HttpServer& srv = server(tls);
  std::string url = tls ? "https://localhost:" + std::to_string(srv.port()) + "/" : srv.url() + "/";
  // The anchor has to be in place before the configuration is built, so this runs only while no
  // build has happened.
  if (tls && pagedash::net::tls_config_builds() == 0) {
    pagedash::net::testing::add_trust_anchor(srv.cert_pem());
    // The first HTTPS fetch builds the process-wide configuration.
    auto start = std::chrono::steady_clock::now();
    auto first = pagedash::net::fetch(url, 4);
    state.counters["first_fetch_ms"] =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!first) state.SkipWithError("first HTTPS fetch failed");
  }
  for (auto _ : state) {
    auto got = pagedash::net::fetch(url, 4);
    if (!got || got->size() != (1u << 20)) state.SkipWithError("fetch failed");
  }
}
void BM_FetchHttp1MiB(benchmark::State& state) { fetch_bench(state, false); }
void BM_FetchHttps1MiB(benchmark::State& state) { fetch_bench(state, true); }
BENCHMARK(BM_FetchHttp1MiB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchHttps1MiB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
