// The window's ticks while another program rewrites a 20 MB file in the open project 50
// times a second: the watch reports it, the open file is compared with the disk (status,
// then bytes) and followed. Each iteration is one 50 ms tick at the real pace; the time
// is the tick's work on the window's thread, `longest_ms` the longest of them (the
// longest gap between frames the comparison could cause).
//
//   arg 0: the 20 MB file itself is open (a read-only excerpt, followed as it changes);
//   arg 1: a small file with unsaved edits is open and rewritten as 20 MB (told, not read).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "bench/brackwin_window/bench_sandbox.h"
#include "brackwin/root_view.h"
#include "brackwin/workbench/file_open.h"

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;

constexpr size_t k20MB = 20u << 20;

// The file's new bytes: 20 MB of lines, the first naming the round.
void rewrite(const fs::path& file, int round, const std::string& body) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << "round " << round << "\n" << body;
}

bool editor_told(const RootView& v) { return v.model.editor && v.model.editor->external_changed; }

void BM_Rewritten20MBFileTicks(benchmark::State& state) {
  bench_window::Sandbox sandbox;
  // In memory when the machine has it, so that the writer measures no disk.
  std::string made = ((fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : sandbox.dir.path()) / "bw-outside-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) {
    state.SkipWithError("no folder for the project");
    return;
  }
  const fs::path project = made;
  std::string body;
  body.reserve(k20MB);
  for (int i = 0; body.size() < k20MB; ++i) body += "log line " + std::to_string(i) + " ........................................\n";
  const bool big_open = state.range(0) == 0;
  const fs::path file = project / "big.log";
  rewrite(file, 0, body);
  if (!big_open) std::ofstream(project / "small.txt") << "small\n";

  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  brackwin::RootOptions o;
  o.neighbours = std::make_shared<const brackwin::Neighbours>(brackwin::default_neighbours());
  (void)app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
    view = RootView::create(a, w, o);
    return view;
  });
  auto update = [&](const std::function<void(RootView&)>& f) {
    (void)view.update(app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    app.run_until_idle();
  };
  update([&](RootView& v) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.rescan_project(project.string());
    v.sidebar.watch->wait_applied();
    brackwin::workbench::open_file_in_viewer(v, big_open ? "big.log" : "small.txt");
    if (!big_open) v.model.editor->buffer.insert("mine ");
  });
  const fs::path target = big_open ? file : project / "small.txt";

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int round = 1; !stop.load(); ++round) {
      const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
      rewrite(target, round, body);
      std::this_thread::sleep_until(next);
    }
  });
  double longest_ms = 0;
  uint64_t followed = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto& editor = view.read().model.editor;
    const uint64_t before = editor ? editor->disk.hash : 0;
    app.advance_clock(50);
    app.run_until_idle();
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    longest_ms = std::max(longest_ms, took);
    if (editor && editor->disk.hash != before) ++followed;
    state.PauseTiming();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(50));
    state.ResumeTiming();
  }
  stop = true;
  writer.join();
  state.counters["longest_ms"] = longest_ms;
  state.counters["followed"] = static_cast<double>(followed);
  state.counters["told"] = editor_told(view.read()) ? 1 : 0;
  std::error_code ec;
  fs::remove_all(project, ec);
}
BENCHMARK(BM_Rewritten20MBFileTicks)->Arg(0)->Arg(1)->Iterations(60)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
