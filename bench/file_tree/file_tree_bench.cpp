// Project scans on generated trees (built once per run in a temporary directory, then
// warm in the page cache):
//   - "early": 200,000 entries, none ignored; the 2,000-row cap is reached within the
//     first directories listed;
//   - "adversarial": about 190,000 `.o` files ignored by a root `*.o` rule, spread over
//     directories that each add a few rows, so nearly everything is listed before the
//     cap is reached;
//   - an uncapped walk of both trees with the search configuration, as the agent's
//     glob and grep tools do;
//   - search and the prompt text over a 2,000-row project;
//   - other programs making files in the 200,000-entry tree, 10,000 in one second: the
//     time the window's thread spends taking what the project watch hands over, at one
//     look per 50 ms tick as the window takes it (manual time: only that thread's work);
//   - the file picker's whole-project list: building it from the 200,000-entry tree
//     (on the scan thread), and one keystroke's search over 100,000 paths (on the UI
//     thread), half of them source-like paths and half hash-named corpus files, from
//     nothing and as one more character narrows the previous keystroke's matches.
// BRACKWIN_BENCH_QUICK=1 shrinks every tree a hundredfold.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/walk.h"
#include "file_tree/file_tree.h"
#include "file_tree/project_files.h"
#include "file_tree/project_watch.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

void touch(const std::string& path) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

std::string num(size_t n, int width) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*zu", width, n);
  return buf;
}

struct Fixtures {
  testsupport::TempDir dir;
  fs::path early, adversarial, project;

  Fixtures() {
    const size_t scale = quick() ? 100 : 1;
    early = dir / "early";
    for (size_t d = 0; d < 100; ++d) {
      fs::path sub = early / ("d" + num(d, 3));
      fs::create_directories(sub);
      for (size_t f = 0; f < 2000 / scale; ++f) touch((sub / ("file" + num(f, 4) + ".txt")).string());
    }
    adversarial = dir / "adversarial";
    fs::create_directories(adversarial / ".git");
    testsupport::write_file(adversarial / ".gitignore", "*.o\n");
    for (size_t d = 0; d < 100; ++d) {
      fs::path sub = adversarial / ("d" + num(d, 3));
      fs::create_directories(sub);
      for (size_t f = 0; f < 1900 / scale; ++f) touch((sub / ("obj" + num(f, 4) + ".o")).string());
      for (size_t f = 0; f < 19; ++f) touch((sub / ("src" + num(f, 2) + ".c")).string());
    }
    project = dir / "project";
    const char* kinds[] = {".rs", ".ts", ".md", ".toml", ".c", ".h"};
    for (size_t a = 0; a < 20; ++a) {
      for (size_t b = 0; b < 4; ++b) {
        fs::path sub = project / ("module_" + num(a, 2)) / ("part_" + num(b, 1));
        fs::create_directories(sub);
        for (size_t f = 0; f < 24; ++f) touch((sub / ("item_" + num(f, 2) + kinds[f % 6])).string());
      }
    }
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

void scan(benchmark::State& state, const fs::path& root) {
  size_t rows = 0;
  for (auto _ : state) {
    auto tree = file_tree::FileTree::scan(root, 2000);
    rows = tree.nodes.size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_ScanCappedEarlyRows(benchmark::State& s) { scan(s, fixtures().early); }
void BM_ScanCappedAdversarial(benchmark::State& s) { scan(s, fixtures().adversarial); }

void full_walk(benchmark::State& state, const fs::path& root) {
  size_t files = 0;
  for (auto _ : state) {
    files = 0;
    base::walk(root, base::WalkOptions::search(), [&](const base::WalkEntry& e) {
      files += e.type == base::WalkType::File;
      return true;
    });
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}

void BM_FullSearchWalkEarly(benchmark::State& s) { full_walk(s, fixtures().early); }
void BM_FullSearchWalkAdversarial(benchmark::State& s) { full_walk(s, fixtures().adversarial); }

void BM_Search2000Rows(benchmark::State& state) {
  static const auto tree = file_tree::FileTree::scan(fixtures().project, 2000);
  const char* queries[] = {"", "m", "mod3", "part2item", "zzz"};
  const char* q = queries[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    hits = tree.search(q, 30).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(std::string("query '") + q + "'");
  state.counters["rows"] = static_cast<double>(tree.nodes.size());
}

void BM_PromptTree2000Rows(benchmark::State& state) {
  static const auto tree = file_tree::FileTree::scan(fixtures().project, 2000);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = tree.to_prompt_tree(fixtures().project, 300).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["rows"] = static_cast<double>(tree.nodes.size());
}

void BM_ListProjectFilesEarly(benchmark::State& state) {
  size_t files = 0;
  for (auto _ : state) {
    files = file_tree::list_project_files(fixtures().early, file_tree::kProjectFilesLimit).size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
}

// 100,000 paths in tree order, made in memory: a keystroke never touches the disk.
const file_tree::FileList& picker_list() {
  static const file_tree::FileList list = [] {
    std::vector<std::string> files;
    const char* kinds[] = {".cpp", ".h", ".md", ".txt", ".json", ".cmake"};
    const char* words[] = {"root", "view", "shell", "panes", "render", "files", "tab", "keys", "state", "walk"};
    for (size_t i = 0; i < 50'000; ++i) {
      files.push_back(std::string("module_") + num(i / 2500, 2) + "/" + words[i % 10] + "_" + num(i / 10 % 25, 2) +
                        "/" + words[(i / 7) % 10] + "_" + words[(i / 3) % 10] + num(i % 100, 2) + kinds[i % 6]);
    }
    uint64_t h = 0x9E3779B97F4A7C15u;
    for (size_t i = 0; i < 50'000; ++i) {
      std::string name;
      for (int k = 0; k < 40; ++k) {
        h ^= h << 13;
        h ^= h >> 7;
        h ^= h << 17;
        name += "0123456789abcdef"[h & 15];
      }
      files.push_back("fuzz/corpus/harness_" + num(i % 22, 2) + "/" + name);
    }
    return file_tree::FileList::of("/p", std::move(files));
  }();
  return list;
}

void BM_PickerKeystroke100kPaths(benchmark::State& state) {
  const auto& list = picker_list();
  const char* queries[] = {"r", "ro", "rootview", "root_view.h", "module_07/shell", "3f2a", "zzz"};
  const char* q = queries[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    hits = file_tree::search_files(list, q, 30).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel(std::string("query '") + q + "'");
  state.counters["paths"] = static_cast<double>(list.size());
}

// The keystroke that grows the query by one character, as the picker searches it: the
// shorter query's search (done at the previous keystroke, not timed) is narrowed.
void BM_PickerNextKeystroke100kPaths(benchmark::State& state) {
  static const auto list = std::make_shared<const file_tree::FileList>(picker_list());
  const char* queries[] = {"ro", "roo", "rootview", "3f", "3f2"};
  const std::string q = queries[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    state.PauseTiming();
    file_tree::FileSearch search;
    benchmark::DoNotOptimize(search.find(list, q.substr(0, q.size() - 1), 30));
    state.ResumeTiming();
    hits = search.find(list, q, 30).size();
    benchmark::DoNotOptimize(hits);
  }
  state.SetLabel("query '" + q + "' after '" + q.substr(0, q.size() - 1) + "'");
  state.counters["paths"] = static_cast<double>(list->size());
}

void BM_OutsideTouchesOnTheUiThread(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path root = fixtures().early;
  const size_t touches = quick() ? 1000 : 10000;
  size_t changes = 0;
  size_t trees = 0;
  for (auto _ : state) {
    file_tree::FileTree tree = file_tree::FileTree::scan(root, 2000);
    file_tree::ProjectWatch watch(2000);
    watch.watch(root, tree);
    watch.wait_applied();
    std::atomic<bool> written{false};
    std::thread writer([&] {
      const auto start = Clock::now();
      for (size_t i = 0; i < touches; ++i) {
        touch((root / ("d" + num(i % 100, 3)) / ("touched" + num(i, 5))).string());
        // Spread over one second.
        if (i % 100 == 99) std::this_thread::sleep_until(start + std::chrono::microseconds(1'000'000 * (i + 1) / touches));
      }
      written = true;
    });
    double ui_seconds = 0;
    uint64_t seen = 0;
    std::optional<Clock::time_point> quiet_since;
    while (true) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const auto t0 = Clock::now();
      if (watch.generation() != seen) {
        seen = watch.generation();
        if (auto change = watch.take()) {
          ++changes;
          if (change->tree) {
            auto expanded = std::move(tree.expanded);
            tree = std::move(*change->tree);
            for (const auto& n : tree.nodes) {
              if (n.is_dir && expanded.contains(n.rel)) tree.expanded.insert(n.rel);
            }
            ++trees;
          }
        }
        quiet_since.reset();
      } else if (written && !quiet_since) {
        quiet_since = Clock::now();
      }
      ui_seconds += std::chrono::duration<double>(Clock::now() - t0).count();
      // Done once the writer finished and a whole coalescing window passed quietly.
      if (quiet_since && Clock::now() - *quiet_since > std::chrono::milliseconds(600)) break;
    }
    writer.join();
    state.SetIterationTime(ui_seconds);
    state.PauseTiming();
    for (size_t i = 0; i < touches; ++i) fs::remove(root / ("d" + num(i % 100, 3)) / ("touched" + num(i, 5)));
    state.ResumeTiming();
  }
  state.counters["touches"] = static_cast<double>(touches);
  state.counters["changes"] = benchmark::Counter(static_cast<double>(changes), benchmark::Counter::kAvgIterations);
  state.counters["trees"] = benchmark::Counter(static_cast<double>(trees), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_ScanCappedEarlyRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanCappedAdversarial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSearchWalkEarly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSearchWalkAdversarial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Search2000Rows)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PromptTree2000Rows)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListProjectFilesEarly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutsideTouchesOnTheUiThread)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerKeystroke100kPaths)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickerNextKeystroke100kPaths)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
