// The git-status block of the agent's system prompt (five git runs) on a generated
// repository of 5,000 tracked files and 100 commits, warm. BRACKWIN_BENCH_QUICK=1 uses
// 100 files and 3 commits.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/process.h"
#include "brackwin_core/git_review.h"
#include "testsupport/testsupport.h"

namespace {

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

bool git(const testsupport::TempDir& repo, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", repo.path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto r = base::process::run(base::process::Command(argv));
  return r.ok() && r->status.success();
}

void BM_CaptureGitStatus(benchmark::State& state) {
  const int files = quick() ? 100 : 5000;
  const int commits = quick() ? 3 : 100;
  testsupport::TempDir repo;
  if (!git(repo, {"init", "-q", "-b", "main"})) {
    state.SkipWithError("git init failed");
    return;
  }
  for (int i = 0; i < files; ++i) {
    testsupport::write_file(repo / ("src/d" + std::to_string(i % 50) + "/f" + std::to_string(i) + ".txt"),
                            "line " + std::to_string(i) + "\n");
  }
  for (int c = 0; c < commits; ++c) {
    if (c > 0) testsupport::write_file(repo / ("src/d0/f" + std::to_string(c % files) + ".txt"), "changed " + std::to_string(c) + "\n");
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "-m", "commit " + std::to_string(c)});
  }
  testsupport::write_file(repo / "src/d1/f1.txt", "uncommitted\n");
  brackwin_core::state::capture_git_status(repo.path());  // warm the index and caches
  for (auto _ : state) {
    const std::string text = brackwin_core::state::capture_git_status(repo.path());
    if (text.empty()) state.SkipWithError("empty status");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_CaptureGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
