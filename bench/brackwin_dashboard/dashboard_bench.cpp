// The dashboard's hot paths off the UI thread: reading a long configuration, cards from
// a year of daily figures, the page markup, and one full refresh against a loopback
// admin API (load, page, render at 1040 px).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <fmt/format.h>

#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/dashboard_html.h"
#include "brackwin/dashboard/refresh.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace dash = brackwin::dashboard;

// Doubled braces are literal braces for fmt. Day 10, for example, has revenue 1070 and 1 new
// subscription (10 % 9).
std::string year_answer() {
  std::string days;
  for (int i = 0; i < 365; ++i) {
    if (i) days += ",";
    days += fmt::format(R"({{"date":"d{}","revenue":{},"newSubscriptions":{}}})", i, 1000 + i * 7, i % 9);
  }
  // The joined days go in as an argument, so their braces are not read as format fields.
  return fmt::format(R"({{"mrr":1234500,"totalRevenue":3456789,"activeSubscriptionsCount":321,)"
                     R"("totalPaymentsCount":1874,"dataSource":"stripe","todaySummary":{{"subscribers":12}},)"
                     R"("dailyRevenue":[{}]}})",
                     days);
}

// 250 projects of four lines each make the 1,000 lines. A '#' appears both as the start of a
// comment and inside a quoted token, where it belongs to the value.
void BM_ParseConfig1000Lines(benchmark::State& state) {
  std::string text;
  for (int i = 0; i < 250; ++i) {
    text += "[[project]]\n";
    text += fmt::format("name = \"project-{}\" # a comment\n", i);
    text += fmt::format("admin_url = \"https://admin{}.example\"\n", i);
    text += "token = \"ab#cd\"\n";
  }
  // Parsing and choosing the entry are timed together.
  for (auto _ : state) benchmark::DoNotOptimize(dash::choose_entry(dash::parse_config(text)));
}
BENCHMARK(BM_ParseConfig1000Lines)->Unit(benchmark::kMicrosecond);

void BM_CardsFrom365Days(benchmark::State& state) {
  const std::string body = year_answer();
  for (auto _ : state) {
    // Parsed anew in each iteration, so the figure covers reading the JSON as well as building the
    // cards.
    auto answer = base::json::parse(body);
    benchmark::DoNotOptimize(dash::cards(*answer));
  }
}
BENCHMARK(BM_CardsFrom365Days)->Unit(benchmark::kMicrosecond);

void BM_ToHtmlSixCards(benchmark::State& state) {
  auto answer = base::json::parse(year_answer());
  // The cards are made once before the loop, which leaves only the markup to be timed.
  const dash::Dashboard d{"shop", dash::cards(*answer), std::nullopt, false};
  for (auto _ : state) benchmark::DoNotOptimize(brackwin::dashboard_html::to_html(d, brackwin_core::i18n::Lang::Korean));
}
BENCHMARK(BM_ToHtmlSixCards)->Unit(benchmark::kMicrosecond);

// One refresh as the refresh thread runs it; the first iteration pays for the fonts.
void BM_FullRefreshLoopback(benchmark::State& state) {
  // Has to be set before the first render, because fontconfig reads its configuration when it is
  // initialised. The final 1 replaces a value already in the environment.
  setenv("FONTCONFIG_FILE", (testsupport::source_dir() / "pagedash/tests/fonts.conf").c_str(), 1);
  const std::string body = year_answer();
  // The handler holds `body` by reference; declared earlier, the string outlives the server. Every
  // request gets the same answer, whatever its path.
  testsupport::HttpServer stub(
      [&body](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(200, body); });
  testsupport::TempDir project;
  // Written at run time because the address of the stub is known only once it has started.
  testsupport::write_file(project / ".brackwin/dashboard.local.toml",
                          "[[project]]\nname = \"shop\"\nadmin_url = \"" + stub.url() + "\"\ntoken = \"t\"\n");
  // One state serves all iterations, so each refresh after the first finds the results of the one
  // before.
  dash::RefreshState s;
  for (auto _ : state) {
    dash::run_refresh(project.path().string(), s.data, s.image, s.done);
    benchmark::DoNotOptimize(s.image_now());
  }
}
BENCHMARK(BM_FullRefreshLoopback)->Unit(benchmark::kMillisecond);

// The render step alone, after the first render of the process.
void BM_RenderSixCardPage(benchmark::State& state) {
  setenv("FONTCONFIG_FILE", (testsupport::source_dir() / "pagedash/tests/fonts.conf").c_str(), 1);
  auto answer = base::json::parse(year_answer());
  const std::string page = brackwin::dashboard_html::to_html({"shop", dash::cards(*answer), std::nullopt, false}, brackwin_core::i18n::Lang::Korean);
  // This untimed render takes the one-time font loading, so the loop measures repeat renders of
  // the same page.
  benchmark::DoNotOptimize(pagedash::render_html_opts(page, dash::kPageWidth, 0));
  for (auto _ : state) benchmark::DoNotOptimize(pagedash::render_html_opts(page, dash::kPageWidth, 0));
}
BENCHMARK(BM_RenderSixCardPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
