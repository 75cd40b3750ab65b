// Splitting the suggestion block off a 1 MB answer (the block at its end, or no block
// at all). BRACKWIN_BENCH_QUICK=1 uses a 64 KB answer.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "brackwin_core/suggest.h"

namespace {

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

void BM_SplitSuggestions(benchmark::State& state) {
  const size_t size = quick() ? (64u << 10) : (1u << 20);
  std::string answer;
  const std::string line = "Here is a line of the answer with 한글 and ⟦ brackets ⟧ inside.\n";
  while (answer.size() < size) answer += line;
  answer += "\n⟦suggest⟧ Run   the\ntests | add a benchmark⟦/suggest⟧\n";
  for (auto _ : state) {
    auto split = brackwin_core::suggest::split_suggestions(answer);
    if (split.suggestions.size() != 1) state.SkipWithError("no suggestion");
    benchmark::DoNotOptimize(split);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_SplitSuggestions)->Unit(benchmark::kMillisecond);

// Without a marker the whole answer is searched and then only trimmed.
void BM_SplitSuggestionsNoMarker(benchmark::State& state) {
  const size_t size = quick() ? (64u << 10) : (1u << 20);
  std::string answer;
  while (answer.size() < size) answer += "A line without any block, ⟦ and ⟧ alone.\n";
  answer.append(1000, ' ');
  for (auto _ : state) {
    auto split = brackwin_core::suggest::split_suggestions(answer);
    benchmark::DoNotOptimize(split);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(BM_SplitSuggestionsNoMarker)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
