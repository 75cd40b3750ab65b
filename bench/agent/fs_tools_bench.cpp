// The built-in tools' hot paths: grep and glob over a generated tree, paging the start
// of a large file, reading and writing a small file, and the shell tool's round trip and
// output collection.
// BRACKWIN_BENCH_QUICK=1 shrinks the fixtures for CTest.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/fs_tools.h"
#include "base/json.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

agent::Json args(const std::string& text) { return *base::json::parse(text); }

// 10,000 files of about 6 KB each (fewer in quick mode).
const fs::path& tree() {
  static testsupport::TempDir dir;
  static bool built = false;
  if (!built) {
    const int files = quick() ? 200 : 10000;
    std::string body;
    for (int line = 0; line < 100; ++line) body += "let value_" + std::to_string(line) + " = compute(input, 42); // x\n";
    for (int i = 0; i < files; ++i) {
      fs::path p = dir / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".rs");
      fs::create_directories(p.parent_path());
      std::ofstream(p) << body << (i % 97 == 0 ? "needle here\n" : "");
    }
    built = true;
  }
  return dir.path();
}

void BM_GrepContent(benchmark::State& state) {
  agent::FsTools tools(tree());
  for (auto _ : state) {
    auto out = tools.run("grep", args(R"({"pattern":"needle","max_results":100000})"));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GrepContent)->Unit(benchmark::kMillisecond);

void BM_GlobStopsAtLimit(benchmark::State& state) {
  agent::FsTools tools(tree());
  for (auto _ : state) {
    auto out = tools.run("glob", args(R"({"pattern":"*.rs","max_results":200})"));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_GlobStopsAtLimit)->Unit(benchmark::kMillisecond);

void BM_ReadFileStartOfLargeFile(benchmark::State& state) {
  static testsupport::TempDir dir;
  const fs::path big = dir / "big.txt";
  if (!fs::exists(big)) {
    std::ofstream out(big);
    std::string line(99, 'x');
    line += '\n';
    const size_t lines = quick() ? 10000 : 10000000;  // 1 GB in full mode
    for (size_t i = 0; i < lines; ++i) out << line;
  }
  agent::FsTools tools(dir.path());
  for (auto _ : state) {
    auto out = tools.run("read_file", args(R"({"path":"big.txt","limit":10})"));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadFileStartOfLargeFile)->Unit(benchmark::kMicrosecond);

// The common case: a small source file a few folders below the root, each call resolving
// its path from the root again.
void BM_ReadFileSmall(benchmark::State& state) {
  static testsupport::TempDir dir;
  const fs::path small = dir / "src" / "module" / "small.rs";
  if (!fs::exists(small)) {
    fs::create_directories(small.parent_path());
    std::ofstream out(small);
    for (int line = 0; line < 40; ++line) out << "let value_" << line << " = compute(input, 42);\n";
  }
  agent::FsTools tools(dir.path());
  for (auto _ : state) {
    auto out = tools.run("read_file", args(R"({"path":"src/module/small.rs"})"));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ReadFileSmall)->Unit(benchmark::kMicrosecond);

// Replacing a small file: a temporary file beside it renamed over it.
void BM_WriteFileSmall(benchmark::State& state) {
  static testsupport::TempDir dir;
  fs::create_directories(dir / "src" / "module");
  agent::FsTools tools(dir.path());
  const agent::Json call = args(R"({"path":"src/module/out.rs","content":"fn main() {}\n"})");
  for (auto _ : state) {
    auto out = tools.run("write_file", call);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_WriteFileSmall)->Unit(benchmark::kMicrosecond);

void BM_BashTrue(benchmark::State& state) {
  // The user's login profile is not what is measured here.
  ::setenv("SHELL", "/bin/sh", 1);
  testsupport::TempDir dir;
  agent::FsTools tools(dir.path());
  for (auto _ : state) {
    auto out = tools.run("bash", args(R"({"command":"true"})"));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_BashTrue)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BashLargeOutput(benchmark::State& state) {
  ::setenv("SHELL", "/bin/sh", 1);
  testsupport::TempDir dir;
  agent::FsTools tools(dir.path());
  const uint64_t bytes = quick() ? 10000000 : 1000000000;
  rusage before{}, after{};
  ::getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    auto out = tools.run("bash", args("{\"command\":\"yes | head -c " + std::to_string(bytes) + "\"}"));
    benchmark::DoNotOptimize(out);
  }
  ::getrusage(RUSAGE_SELF, &after);
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["maxrss_growth_kib"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss);
}
BENCHMARK(BM_BashLargeOutput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
