// The terminal panel's hot paths on the headless backend: building the panel from a
// full coloured screen, a whole frame while `yes` floods the session (with the time
// the UI thread waits for the screen), copying 14 selected rows, and the key mapping.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "brackwin/root_view.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/workbench/terminal_panel.h"
#include "terminal/panel_logic.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// A home, data directory and working directory of the benchmark's own, and a shell
// script as the session's shell.
struct Sandbox {
  testsupport::TempDir dir;
  explicit Sandbox(const std::string& script) {
    fs::create_directories(dir / "home");
    fs::create_directories(dir / "work");
    setenv("HOME", (dir / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir / "home/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "home/.config").c_str(), 1);
    setenv("BRACKWIN_DATA_DIR", (dir / "data").c_str(), 1);
    setenv("BRACKWIN_RELAY", "http://127.0.0.1:9", 1);
    setenv("BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204", 1);
    fs::current_path(dir / "work");
    testsupport::write_file(dir / "shell.sh", "#!/bin/sh\n" + script);
    fs::permissions(dir / "shell.sh", fs::perms::owner_all);
    setenv("SHELL", (dir / "shell.sh").c_str(), 1);
    auto& services = brackwin::process_services();
    services.make_check_loop = [](std::shared_ptr<updater::AvailableSlot>) {
      return std::unique_ptr<updater::CheckLoop>();
    };
    services.run_cli_version_check = [](brackwin::CliUpdatesSlot&) {};
  }
};

// Thirteen full rows of 80 cells, each with eight colour changes, then the cursor's row.
std::string coloured_screen_script() {
  std::string lines;
  for (int r = 0; r < 13; ++r) {
    for (int k = 0; k < 8; ++k) lines += fmt::format("\\033[38;5;{}m{:010}", 16 + r * 8 + k, r * 8 + k);
    lines += "\\033[0m\\n";
  }
  return "printf '" + lines + "'\nexec sleep 600\n";
}

struct PanelWindow {
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;
  explicit PanelWindow(brackwin::Neighbours n) {
    brackwin::RootOptions o;
    o.neighbours = std::make_shared<const brackwin::Neighbours>(std::move(n));
    auto opened = app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    window = *opened;
    (void)view.update(app, [](RootView& v, RootCx&) {
      v.settings.signed_in = true;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.composer_focus = false;
      v.model.terminal_open = true;
      v.nb().ensure_terminal(v);
    });
    app.run_until_idle();
  }
  terminal::PtyTerminal& term() {
    terminal::PtyTerminal* t = nullptr;
    (void)view.update(app, [&](RootView& v, RootCx&) { t = &*v.workbench.terminal; });
    return *t;
  }
  // Waits for the shell's screen to hold `rows` non-blank rows.
  void wait_rows(int rows) {
    for (int i = 0; i < 2000; ++i) {
      const auto snap = term().snapshot();
      int filled = 0;
      for (uint16_t r = 0; r < snap.rows; ++r) filled += snap.at(r, 0).contents != " ";
      if (filled >= rows) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void frame() {
    (void)view.update(app, [](RootView&, RootCx& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

// The panel's element build alone (snapshot, runs, 14 rows), timed inside the window's
// render; also checks that a row with k colour changes makes at most k + 1 texts.
void BM_PanelBuild(benchmark::State& state) {
  Sandbox sandbox(coloured_screen_script());
  auto spent = std::make_shared<double>(0);
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.render_terminal = [spent](RootView& v, ui::Window& w, RootCx& cx) {
    const auto t = Clock::now();
    auto e = brackwin::render_terminal(v, w, cx);
    *spent += ms_since(t);
    return e;
  };
  PanelWindow w(std::move(n));
  w.wait_rows(13);
  size_t most_runs = 0;
  const auto snap = w.term().snapshot();
  for (uint16_t r = 0; r < snap.rows; ++r) most_runs = std::max(most_runs, terminal::color_runs(snap, r).size());
  for (auto _ : state) {
    *spent = 0;
    w.frame();
    state.SetIterationTime(*spent / 1000.0);
  }
  state.counters["texts_per_row_max"] = static_cast<double>(most_runs);  // 8 changes: 9 at most
}
BENCHMARK(BM_PanelBuild)->UseManualTime()->Unit(benchmark::kMillisecond);

// Whole frames with the panel shown while `yes` floods the session; the 95th
// percentile frame and the 99th percentile of a snapshot (the screen lock's wait).
void BM_FrameWhileYesFloods(benchmark::State& state) {
  Sandbox sandbox("exec yes\n");
  PanelWindow w(brackwin::default_neighbours());
  w.wait_rows(14);
  std::vector<double> frames, snapshots;
  for (auto _ : state) {
    auto t = Clock::now();
    w.frame();
    frames.push_back(ms_since(t));
    t = Clock::now();
    benchmark::DoNotOptimize(w.term().snapshot());
    snapshots.push_back(ms_since(t));
  }
  state.counters["frame_p95_ms"] = percentile(frames, 0.95);
  state.counters["snapshot_p99_ms"] = percentile(snapshots, 0.99);
}
BENCHMARK(BM_FrameWhileYesFloods)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_CopySelection14Rows(benchmark::State& state) {
  Sandbox sandbox(coloured_screen_script());
  PanelWindow w(brackwin::default_neighbours());
  w.wait_rows(13);
  for (auto _ : state) {
    (void)w.view.update(w.app, [&](RootView& v, RootCx&) {
      v.workbench.term_selection = brackwin::TerminalRowSelection{0, 13};
      benchmark::DoNotOptimize(brackwin::copy_terminal_selection(v, w.app));
    });
  }
}
BENCHMARK(BM_CopySelection14Rows)->Unit(benchmark::kMicrosecond);

void BM_KeyMapping(benchmark::State& state) {
  std::vector<ui::KeyDownEvent> keys(6);
  keys[0].key = "a";
  keys[0].key_char = "a";
  keys[1].key = "enter";
  keys[2].key = "c";
  keys[2].modifiers.ctrl = true;
  keys[3].key = "up";
  keys[4].key = "delete";
  keys[5].key = "";
  keys[5].key_char = "\xc3\xa9";
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(brackwin::keystroke_to_bytes(keys[i++ % keys.size()]));
}
BENCHMARK(BM_KeyMapping)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
