// One keystroke of fuzzy search: a prepared query scored against 100,000 paths of about
// 60 bytes, single thread, for queries of 1 to 6 characters that match most paths and
// that match none. A second path set holds non-ASCII characters in every path.
// BRACKWIN_BENCH_QUICK=1 shrinks the path sets so that a CTest run stays short.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fuzzy/fuzzy.h"

namespace {

// Unset, empty and exactly "0" mean full size; other values, even "00" or "false", turn quick mode
// on.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

size_t path_count() { return quick() ? 2000 : 100000; }

// The fixed seed makes runs of one build score the same paths, so their timings can be compared.
// The loop index after "Module" keeps every path distinct.
std::vector<std::string> make_paths(bool non_ascii) {
  const char* dirs[] = {"src", "lib", "docs", "tests", "tools", "bench", "packages", "internal", "vendor", "scripts"};
  const char* words[] = {"controller", "session", "widget", "renderer", "buffer", "parser", "network", "storage",
                         "layout",     "theme",   "window", "palette",  "gateway", "summary", "kanban", "relay"};
  const char* accents[] = {"café", "naïve", "résumé", "설정", "Überblick", "ÉTAT"};
  const char* exts[] = {".cpp", ".h", ".rs", ".ts", ".md", ".json"};
  std::mt19937 rng(7);
  auto pick = [&](const auto& arr) { return arr[rng() % std::size(arr)]; };
  std::vector<std::string> out;
  out.reserve(path_count());
  for (size_t i = 0; i < path_count(); ++i) {
    std::string p = std::string(pick(dirs)) + "/" + pick(words) + "_" + std::to_string(rng() % 100) + "/" +
                    pick(words) + "/" + pick(words) + "Module" + std::to_string(i) + "/";
    // Added before the padding, whose size() counts bytes rather than characters, so accented
    // paths reach the same 56-byte floor with fewer characters.
    if (non_ascii) p += std::string(pick(accents)) + "_";
    p += pick(words);
    while (p.size() < 56) p += "_x";
    // Appended after the padding, so even the shortest extension, ".h", gives at least 58 bytes.
    p += pick(exts);
    out.push_back(std::move(p));
  }
  return out;
}

const char* const kMatching[] = {"s", "sw", "swi", "swid", "swidg", "swidge"};
// No directory, word, accent or extension above contains a "q", so these queries can't be found in
// a generated path.
const char* const kMissing[] = {"q", "qz", "qzv", "qzvq", "qzvqz", "qzvqzv"};

// The first call builds both path sets, whichever it needs, before the timed loop starts; later
// benchmarks reuse them.
void run(benchmark::State& state, bool non_ascii, bool matching) {
  static const std::vector<std::string> ascii = make_paths(false);
  static const std::vector<std::string> other = make_paths(true);
  const auto& paths = non_ascii ? other : ascii;
  // The argument is the query length, so 3 picks index 2, "swi". It must stay within 1 to 6, the
  // DenseRange registered below.
  const char* query = (matching ? kMatching : kMissing)[state.range(0) - 1];
  size_t hits = 0;
  for (auto _ : state) {
    // Built inside the loop so that preparing the query is timed once per pass, along with the
    // scoring.
    fuzzy::Matcher m(query);
    // Reset each pass so the counter reports one pass's matches, not a sum over iterations.
    hits = 0;
    for (const auto& p : paths) hits += m.score(p).has_value();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["paths"] = static_cast<double>(paths.size());
  state.counters["hits"] = static_cast<double>(hits);
}

void BM_KeystrokeAsciiMatching(benchmark::State& s) { run(s, false, true); }
void BM_KeystrokeAsciiMissing(benchmark::State& s) { run(s, false, false); }
void BM_KeystrokeNonAsciiMatching(benchmark::State& s) { run(s, true, true); }
void BM_KeystrokeNonAsciiMissing(benchmark::State& s) { run(s, true, false); }

BENCHMARK(BM_KeystrokeAsciiMatching)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeAsciiMissing)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeNonAsciiMatching)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeNonAsciiMissing)->DenseRange(1, 6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
