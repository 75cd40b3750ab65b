// Strict JSON parsing with duplicate-key checking, and starting a child process.
// BRACKWIN_BENCH_QUICK=1 shrinks the fixtures so that a CTest run stays short.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"

namespace {

// Off when the variable is unset, empty or starts with '0', so "0" and "01" both keep the full
// sizes, while "1" or "yes" shrinks them.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// About `bytes` of session-index-like JSON: objects with strings (some Korean),
// integers, floats, nested arrays.
std::string make_document(size_t bytes) {
  base::json::Json doc = base::json::Json::array();
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) {
    base::json::Json e = base::json::Json::object();
    e["project"] = "/home/user/projects/app-" + std::to_string(i % 37);
    e["label"] = "세션 " + std::to_string(i) + " — refactor the parser";
    // The added constant keeps the last group at twelve digits, and i makes each uuid distinct.
    e["uuid"] = "0f3a9c2e-5b7d-4a10-8e2f-" + std::to_string(100000000000 + i);
    e["msg_count"] = i % 250;
    e["score"] = i * 0.25;
    e["tags"] = base::json::Json::array({"a", "b", i});
    doc.push_back(std::move(e));
    // Serializing the growing array for each object would cost quadratic time, so the size the
    // loop tests is refreshed only every 256 objects and the result overshoots. With 16 KiB, i = 0
    // measures one object and i = 256 measures 257, already past the limit, so the array ends with
    // 257 objects. The indented text returned is larger still.
    if (i % 256 == 0) text = base::json::compact(doc);
  }
  return base::json::pretty(doc);
}

void BM_JsonParseRejectDuplicates(benchmark::State& state) {
  const std::string doc = make_document(quick() ? 16 * 1024 : 1024 * 1024);
  for (auto _ : state) {
    auto r = base::json::parse(doc, base::json::Duplicates::Reject);
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_JsonParseRejectDuplicates)->Unit(benchmark::kMillisecond);

void BM_JsonPretty(benchmark::State& state) {
  // Built and parsed once, ahead of the loop, so that only serializing is timed.
  auto doc = base::json::parse(make_document(quick() ? 16 * 1024 : 1024 * 1024));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string s = base::json::pretty(*doc);
    bytes = s.size();
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JsonPretty)->Unit(benchmark::kMillisecond);

void BM_SpawnTrue(benchmark::State& state) {
  const base::process::Command cmd({"true"});
  for (auto _ : state) {
    auto r = base::process::run(cmd);
    if (!r.ok() || !r->status.success()) state.SkipWithError("`true` failed");
  }
}
// Wall time is what counts here: the wait for the child uses almost no CPU time in this process.
BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_Utf8Lossy(benchmark::State& state) {
  // The byte \xff never occurs in valid UTF-8, so each repeat of the sentence gives the conversion
  // one sequence to repair.
  std::string text;
  while (text.size() < 64 * 1024) text += "plain ascii, 한국어 텍스트, emoji 😀 and a stray \xff byte. ";
  for (auto _ : state) benchmark::DoNotOptimize(base::utf8::lossy(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Lossy);

}  // namespace

BENCHMARK_MAIN();
