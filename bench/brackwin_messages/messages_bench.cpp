// Hot paths of the message text model: parsing whole answers (ordinary and hostile),
// the streaming path of a growing reply, markdown, tables and the caches.
// BRACKWIN_BENCH_QUICK=1 shrinks every fixture so that a CTest run stays short.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "brackwin/messages/content_hash.h"
#include "brackwin/messages/gen_cache.h"
#include "brackwin/messages/markdown.h"
#include "brackwin/messages/segments.h"
#include "brackwin/messages/table_display.h"
#include "brackwin/messages/text_render_cache.h"

namespace {

using namespace brackwin;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

const std::string kThink = "\u27E6think\u27E7";
const std::string kThinkEnd = "\u27E6/think\u27E7";
const std::string kOut = "\u27E6tool_out\u27E7";
const std::string kOutEnd = "\u27E6/tool_out\u27E7";

// One "screen" of a realistic answer; repeated to size. Every 8th block carries a tool
// card and its output, so a megabyte holds about 2,000 of them.
std::string mixed_block(int i) {
  std::string s;
  s += "## 단계 " + std::to_string(i) + "\n";
  s += "이 변경은 **파서**를 고치고 `parse_segments` 를 빠르게 합니다. See https://example.dev/docs/" +
       std::to_string(i) + ".\n\n";
  s += "- 첫째 항목 with [a link](https://a.io/x)\n  - nested item\n1. numbered\n2) second\n\n";
  s += "| 파일 | 변경 | 상태 |\n|---|:-:|--:|\n| a.cpp | +12 | ok |\n| b.h | -3 | **done** |\n\n";
  s += "> quoted line\n> more\n\n";
  s += "```cpp\nint main() {\n  return 0;\n}\n```\n";
  if (i % 2 == 0) s += kThink + "생각 중… consider the edge cases " + std::to_string(i) + kThinkEnd + "\n";
  if (i % 8 == 0) {
    s += "\U0001F527 Bash \u00B7 ls -la\n";
    s += kOut + "total 42\ndrwxr-xr-x  2 user user 4096 a\n-rw-r--r--  1 user user  120 b" + kOutEnd + "\n";
  }
  s += "Plain paragraph text that goes on for a while, 한국어 문장도 섞여 있습니다.\n\n";
  return s;
}

std::string mixed_answer(size_t size) {
  std::string s;
  for (int i = 0; s.size() < size; ++i) s += mixed_block(i);
  return s;
}

std::string repeat_to(const std::string& unit, size_t size) {
  std::string s;
  s.reserve(size + unit.size());
  while (s.size() < size) s += unit;
  return s;
}

std::string tool_cards_then_outputs(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += "\U0001F527 Read\n";
  for (size_t i = 0; i < n; ++i) s += kOut + "ok" + kOutEnd;
  return s;
}

void run_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto segs = parse_segments(text);
    benchmark::DoNotOptimize(segs.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_parse_mixed(benchmark::State& state) {
  run_parse(state, mixed_answer(static_cast<size_t>(state.range(0))));
}

void BM_parse_unclosed_think(benchmark::State& state) {
  run_parse(state, repeat_to(kThink, static_cast<size_t>(state.range(0))));
}

void BM_parse_pipe_lines(benchmark::State& state) {
  // 50,000 lines per MB: "|" lines whose next line is never a separator.
  run_parse(state, repeat_to("a | b | c | d | e | f | g |\n| 1 | 2 | x |\n", static_cast<size_t>(state.range(0))));
}

void BM_parse_tool_storm(benchmark::State& state) {
  // A card line and its output take about 40 bytes.
  run_parse(state, tool_cards_then_outputs(static_cast<size_t>(state.range(0)) / 40));
}

// A fixed count of cards, all before their outputs (3.8 MB for 100,000).
void BM_parse_tool_cards(benchmark::State& state) {
  run_parse(state, tool_cards_then_outputs(static_cast<size_t>(state.range(0))));
}

void BM_parse_status_tags(benchmark::State& state) {
  // Many distinct bookkeeping tag names, each opened and closed once.
  std::string s;
  for (int i = 0; s.size() < static_cast<size_t>(state.range(0)); ++i) {
    const std::string name = "t" + std::to_string(i) + "_status";
    s += "<" + name + ">x</" + name + "> ";
  }
  run_parse(state, s);
}

void BM_parse_open_brackets(benchmark::State& state) {
  run_parse(state, repeat_to("[", static_cast<size_t>(state.range(0))));
}

void BM_markdown_unclosed(benchmark::State& state, const char* unit) {
  const std::string text = repeat_to(unit, static_cast<size_t>(state.range(0)));
  const TextPalette palette{};
  for (auto _ : state) {
    auto r = markdown_display(text, palette);
    benchmark::DoNotOptimize(r.display.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// The view's path on every tick of a streamed reply: the text grew, so its hash misses,
// it is parsed and inserted. Measured at the given size, with the cache holding the
// earlier steps as it would.
void BM_stream_step(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string full = mixed_answer(size + 200);
  SegmentsCache cache(kSegmentsCacheCapacity);
  for (size_t n = 200; n < size; n += 200) cached_segments(cache, std::string_view(full).substr(0, n));
  uint64_t round = 0;
  std::string text;
  for (auto _ : state) {
    // The reply as the view copies it from the stream buffer; a round number at its end
    // makes every step a miss, as a grown reply is.
    text.assign(full, 0, size);
    text += std::to_string(round++);
    auto segs = cached_segments(cache, text);
    benchmark::DoNotOptimize(segs.get());
  }
}

void BM_markdown_mixed(benchmark::State& state) {
  const std::string text = mixed_answer(static_cast<size_t>(state.range(0)));
  const TextPalette palette{};
  for (auto _ : state) {
    auto r = markdown_display(text, palette);
    benchmark::DoNotOptimize(r.display.data());
  }
}

void BM_text_render_hit(benchmark::State& state) {
  const std::string text = mixed_answer(static_cast<size_t>(state.range(0)));
  RenderedTextsCache cache(kRenderedTextsCacheCapacity);
  cached_text_render(cache, text);
  for (auto _ : state) {
    auto r = cached_text_render(cache, text);
    benchmark::DoNotOptimize(r.get());
  }
}

void BM_text_key(benchmark::State& state) {
  const std::string text = mixed_answer(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(text_key(text));
}

void BM_table_display(benchmark::State& state) {
  const size_t rows_n = static_cast<size_t>(state.range(0));
  std::vector<std::string> header{"이름", "종류", "크기", "**상태**", "경로", "비고"};
  std::vector<std::vector<std::string>> rows;
  for (size_t r = 0; r < rows_n; ++r) {
    rows.push_back({"file" + std::to_string(r) + ".cpp", "source", std::to_string(r * 37), "`ok`",
                    "src/module/file" + std::to_string(r), "변경 없음"});
  }
  for (auto _ : state) {
    auto t = table_display(header, rows);
    benchmark::DoNotOptimize(t.data());
  }
}

// An insertion into a full cache whose entries were all used since the last sweep:
// the sweep visits every entry and removes none, the worst case per insertion.
void BM_gen_cache_insert_with_sweep(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  auto value = std::make_shared<const int>(1);
  uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    GenCache<int> cache(capacity);
    for (size_t i = 0; i < capacity; ++i) cache.insert(text_key(std::to_string(next++)), value);
    state.ResumeTiming();
    cache.insert(text_key(std::to_string(next++)), value);
    benchmark::DoNotOptimize(cache.size());
    state.PauseTiming();
    cache.clear();
    state.ResumeTiming();
  }
}

void BM_gen_cache_lookup(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  GenCache<int> cache(capacity);
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < capacity; ++i) {
    keys.push_back(text_key(std::to_string(i)));
    cache.insert(keys.back(), std::make_shared<const int>(static_cast<int>(i)));
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cache.lookup(keys[i++ % keys.size()]).get());
}

}  // namespace

int main(int argc, char** argv) {
  const bool q = quick();
  const int64_t mb = q ? 64 << 10 : 1 << 20;
  const int64_t kib32 = 32 << 10;

  auto sizes = [&](benchmark::internal::Benchmark* b) {
    b->Arg(mb);
    if (!q) b->Arg(2 * mb);  // linear: about twice the time
    b->Unit(benchmark::kMillisecond);
  };
  sizes(benchmark::RegisterBenchmark("parse_segments/mixed", BM_parse_mixed));
  sizes(benchmark::RegisterBenchmark("parse_segments/unclosed_think", BM_parse_unclosed_think));
  sizes(benchmark::RegisterBenchmark("parse_segments/pipe_lines", BM_parse_pipe_lines));
  sizes(benchmark::RegisterBenchmark("parse_segments/tool_storm", BM_parse_tool_storm));
  benchmark::RegisterBenchmark("parse_segments/tool_cards_then_outputs", BM_parse_tool_cards)
      ->Arg(q ? 2000 : 100000)
      ->Unit(benchmark::kMillisecond);
  sizes(benchmark::RegisterBenchmark("parse_segments/status_tags", BM_parse_status_tags));
  sizes(benchmark::RegisterBenchmark("parse_segments/open_brackets", BM_parse_open_brackets));
  sizes(benchmark::RegisterBenchmark("markdown_display/open_brackets", BM_markdown_unclosed, "["));
  sizes(benchmark::RegisterBenchmark("markdown_display/open_bold", BM_markdown_unclosed, "**"));
  sizes(benchmark::RegisterBenchmark("markdown_display/open_ticks", BM_markdown_unclosed, "`"));
  sizes(benchmark::RegisterBenchmark("markdown_display/open_link_target", BM_markdown_unclosed, "[a]("));
  benchmark::RegisterBenchmark("stream_step", BM_stream_step)
      ->Arg(q ? 4096 : kib32)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(q ? 1 : 5)
      ->ReportAggregatesOnly(!q);
  benchmark::RegisterBenchmark("markdown_display/mixed", BM_markdown_mixed)->Arg(kib32)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("cached_text_render/hit", BM_text_render_hit)->Arg(12 << 10)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("text_key", BM_text_key)->Arg(12 << 10)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("table_display", BM_table_display)->Arg(q ? 20 : 200)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("gen_cache/insert_with_sweep", BM_gen_cache_insert_with_sweep)
      ->Arg(q ? 256 : 4096)
      ->Unit(benchmark::kMicrosecond)
      ->Iterations(q ? 3 : 200);
  benchmark::RegisterBenchmark("gen_cache/lookup", BM_gen_cache_lookup)->Arg(4096)->Unit(benchmark::kNanosecond);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
