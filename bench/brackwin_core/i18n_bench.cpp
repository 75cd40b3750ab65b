// Interface text lookups run many times per frame: `t` must stay cheap and allocation
// free, and `tf`/`tf2` allocate only their result.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Counts every heap allocation of this program, so the benchmarks can report them.
// The replacements pair malloc with free, which GCC cannot see through once inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

namespace i18n = brackwin_core::i18n;

// Every key in every language, plus one unknown key per language.
void BM_t_every_key_every_language(benchmark::State& state) {
  auto keys = i18n::keys();
  std::size_t lookups = 0;
  std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    for (i18n::Lang lang : i18n::kAllLangs) {
      for (std::string_view key : keys) {
        benchmark::DoNotOptimize(i18n::t(lang, key));
      }
      benchmark::DoNotOptimize(i18n::t(lang, "no.such.key"));
    }
    lookups += i18n::kAllLangs.size() * (keys.size() + 1);
  }
  std::size_t allocations = g_allocations.load() - allocations_before;
  state.SetItemsProcessed(static_cast<int64_t>(lookups));
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs"] = static_cast<double>(allocations);
  if (allocations != 0) state.SkipWithError("t allocated");
}
BENCHMARK(BM_t_every_key_every_language);

void BM_tf(benchmark::State& state) {
  std::size_t calls = 0;
  std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    std::string text = i18n::tf(i18n::Lang::Korean, "err.no_response", "connection reset by peer");
    benchmark::DoNotOptimize(text);
    ++calls;
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(calls);
}
BENCHMARK(BM_tf);

void BM_tf2(benchmark::State& state) {
  std::size_t calls = 0;
  std::size_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    std::string text = i18n::tf2(i18n::Lang::German, "perm.request", "claude", "npm run build --workspaces");
    benchmark::DoNotOptimize(text);
    ++calls;
  }
  state.counters["allocs_per_call"] =
      static_cast<double>(g_allocations.load() - allocations_before) / static_cast<double>(calls);
}
BENCHMARK(BM_tf2);

}  // namespace

BENCHMARK_MAIN();
