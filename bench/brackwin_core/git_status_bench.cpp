// The git-status block of the agent's system prompt (five git runs) on a generated
// repository of 5,000 tracked files and 100 commits, warm. BRACKWIN_BENCH_QUICK=1 uses
// 100 files and 3 commits.
//
// Review's changed-file list of a project with many new files: 20,000 untracked text
// files in 20 folders (quick: 200), and a gigabyte sparse untracked file beside a small
// one: the time to list, and the process's peak resident memory (run one at a time
// with --benchmark_filter for a peak of its own).

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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

double peak_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

bool committed_repo(const testsupport::TempDir& repo) {
  if (!git(repo, {"init", "-q", "-b", "main"})) return false;
  testsupport::write_file(repo / "README", "one\n");
  return git(repo, {"add", "-A"}) && git(repo, {"commit", "-q", "-m", "first"});
}

void BM_ReviewManyUntrackedFiles(benchmark::State& state) {
  const int files = quick() ? 200 : 20'000;
  testsupport::TempDir repo;
  if (!committed_repo(repo)) {
    state.SkipWithError("git failed");
    return;
  }
  std::string body;
  for (int line = 0; line < 60; ++line) body += "a line of text in a new file, number " + std::to_string(line) + "\n";
  for (int i = 0; i < files; ++i) {
    testsupport::write_file(repo / ("new" + std::to_string(i % 20) + "/f" + std::to_string(i) + ".txt"), body);
  }
  size_t listed = 0;
  for (auto _ : state) listed = brackwin_core::state::git_review(repo.path()).files.size();
  if (listed != static_cast<size_t>(files)) state.SkipWithError("wrong count");
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_ReviewManyUntrackedFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReviewSparseGigabyte(benchmark::State& state) {
  testsupport::TempDir repo;
  if (!committed_repo(repo)) {
    state.SkipWithError("git failed");
    return;
  }
  {
    std::ofstream out(repo / "huge.txt", std::ios::binary);
    out << "text\n";
  }
  std::filesystem::resize_file(repo / "huge.txt", quick() ? uint64_t{1} << 24 : uint64_t{1} << 30);
  testsupport::write_file(repo / "small.txt", "small\n");
  size_t listed = 0;
  for (auto _ : state) listed = brackwin_core::state::git_review(repo.path()).files.size();
  if (listed != 2) state.SkipWithError("wrong count");
  state.counters["peak_mb"] = peak_mb();
}
BENCHMARK(BM_ReviewSparseGigabyte)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
