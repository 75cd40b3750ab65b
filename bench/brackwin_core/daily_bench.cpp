// The daily summary over 1,000 commit subjects of mixed types.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brackwin_core/daily.h"

namespace {

void BM_SummarizeCommits1000(benchmark::State& state) {
  static const char* const kKinds[] = {"feat: ", "fix(ui): ", "docs: ", "chore!: ", "WIP ", "Refactor: "};
  std::vector<std::string> subjects;
  // Six prefixes over 1000 subjects: the first four are used 167 times each and the last two 166
  // times, as 1000 = 6 * 166 + 4. The number keeps each subject distinct.
  for (int i = 0; i < 1000; ++i) subjects.push_back(std::string(kKinds[i % 6]) + "change number " + std::to_string(i));
  for (auto _ : state) benchmark::DoNotOptimize(brackwin_core::daily::summarize_commits(subjects, brackwin_core::i18n::Lang::Korean));
}
BENCHMARK(BM_SummarizeCommits1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
