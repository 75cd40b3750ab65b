// The pane views on the headless backend, 1440 × 900, warm caches: a whole frame of the
// quad layout with four conversations of 1,000 (and 10,000) messages and show-all on,
// a wheel step in the focused pane, and what a frame touches outside memory (the
// views check's file-status calls).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "bench/brackwin_window/bench_sandbox.h"
#include "brackwin/root_view.h"

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using Clock = std::chrono::steady_clock;

// Only the variable's presence counts: an empty value or "0" also turns the quick sizes on.
bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// Even indices become questions and odd ones answers, so n = 4 gives question 0, answer 1,
// question 2, answer 3. The pane number enters only the questions; answers with the same index
// have the same text in every pane.
brackwin_core::state::Conversation conversation(size_t n, size_t pane) {
  brackwin_core::state::Conversation out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 2 == 0) {
      out.push_back({ChatRole::User, fmt::format("pane {} question {}: how does **this** part work?", pane, i)});
    } else {
      out.push_back({ChatRole::Assistant, fmt::format("Answer {} with `code`, a link https://example.com/{} and\n"
                                                      "- a list item\n- another one\n",
                                                      i, i)});
    }
  }
  return out;
}

// Members are built in this order and destroyed in reverse, so the sandbox exists before the app
// starts and outlives both it and the view handle.
struct Quad {
  bench_window::Sandbox sandbox;
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;

  explicit Quad(size_t messages) {
    brackwin::RootOptions o;
    o.neighbours = std::make_shared<const brackwin::Neighbours>(brackwin::default_neighbours());
    o.cli_installed = [](brackwin::Provider) { return false; };
    // The callback fills in `view` while the window is being opened; the updates below depend on
    // it.
    window = *app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    const auto root = fs::current_path() / "proj";
    fs::create_directories(root / ".brackwin");
    update([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.composer_focus = false;
      v.model.split_show_all = true;
      v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
      v.model.pane_roots = {root.string(), root.string(), root.string(), root.string()};
      v.nb().ensure_pane_state(v);
      // Pane 0's conversation goes into the model itself and panes 1 to 3 take theirs from their
      // own slots, so 1,000 messages per pane make 4,000 in the window.
      v.model.messages = conversation(messages, 0);
      for (size_t p = 1; p < 4; ++p) v.panes.panes[p].messages = conversation(messages, p);
    });
    // The fade-ins played, every visible text shaped once.
    for (int i = 0; i < 4; ++i) {
      app.advance_clock(300);
      app.run_until_idle();
    }
  }
  // Applies a state change and asks for a redraw in one update, then drains the app's work after
  // that update has returned.
  void update(const std::function<void(RootView&)>& f) {
    (void)view.update(app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    app.run_until_idle();
  }
  // Asks for a redraw with no state change, so the timed work is that of drawing the same content
  // again.
  void frame() {
    (void)view.update(app, [](RootView&, RootCx& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

// Sorts the caller's samples in place, so their time order is lost. No samples means no counters.
void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  // With 200 samples this is index 190; with 5 it is 475 / 100 = 4, the slowest one.
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void quad_frames(benchmark::State& state, size_t messages) {
  Quad q(messages);
  std::vector<double> ms;
  // Read after the set-up, so the calls made by the warming frames stay out of the average.
  const uint64_t stats_before = q.view.read().pane_views.views_stat_calls;
  uint64_t frames = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    q.frame();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ++frames;
  }
  report(state, ms);
  // Four panes with a folder, four file-status calls each at most.
  state.counters["stat_calls_per_frame"] =
      frames ? static_cast<double>(q.view.read().pane_views.views_stat_calls - stats_before) / frames : 0;
  state.counters["arena_bytes"] = static_cast<double>(q.window->frame_arena_bytes());
}

void BM_QuadFrame1k(benchmark::State& state) { quad_frames(state, quick() ? 200 : 1'000); }
// `quick()` runs here during static initialisation, before main, and again in the body, so the
// variable has to be set before the program starts.
BENCHMARK(BM_QuadFrame1k)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 5 : 200);

void BM_QuadFrame10k(benchmark::State& state) { quad_frames(state, quick() ? 400 : 10'000); }
BENCHMARK(BM_QuadFrame10k)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 5 : 200);

void BM_QuadWheelStep1k(benchmark::State& state) {
  Quad q(quick() ? 200 : 1'000);
  const auto at = q.window->find("chat-timeline");
  const ui::Point centre = at ? at->bounds.center() : ui::Point{500, 300};
  std::vector<double> ms;
  float direction = 1;
  int steps = 0;
  const uint64_t renders_before = q.window->render_count(), paints_before = q.window->paint_count();
  for (auto _ : state) {
    // Steps 1 to 199 go one way, 200 to 399 the other, and step 400 turns again, so a full run of
    // 400 sums to zero. A quick run of 10 never turns.
    if (++steps % 200 == 0) direction = -direction;
    const auto start = Clock::now();
    // No notify is sent here, unlike in `frame()`, so the render and paint counters show what the
    // wheel event itself causes.
    q.window->dispatch_wheel(centre, 0, direction, false, {});
    q.app.run_until_idle();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, ms);
  if (steps > 0) {
    state.counters["renders_per_step"] = static_cast<double>(q.window->render_count() - renders_before) / steps;
    state.counters["paints_per_step"] = static_cast<double>(q.window->paint_count() - paints_before) / steps;
  }
}
BENCHMARK(BM_QuadWheelStep1k)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 10 : 400);

}  // namespace

BENCHMARK_MAIN();
