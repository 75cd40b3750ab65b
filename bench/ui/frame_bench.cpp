// Whole frames on the headless backend: render + layout + paint of a workbench-like
// window (targets: median at most 8 ms warm; the 1,600-box QR frame at most 3 ms),
// the cold first frame, and upload + present on a real window when a display exists.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "ui/app.h"
#include "ui/demo/demo_view.h"

namespace {

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

ui::demo::DemoOptions big_frame() {
  ui::demo::DemoOptions o;
  // Four panes of 25 visible rows of three runs: 300 text runs on screen.
  o.text_rows_per_pane = quick() ? 5 : 25;
  o.dense = true;
  o.cards_per_sidebar = quick() ? 20 : 200;   // rounded bordered boxes
  o.labelled_cards = 20;
  return o;
}

struct Qr {
  int modules = 40;
  ui::AnyElement render(ui::Window& w, ui::Context<Qr>&) {
    w.set_rem_size(15);
    ui::Div grid = ui::div().w(ui::px(6.0f * modules)).flex().flex_wrap();
    for (int i = 0; i < modules * modules; ++i)
      grid.child(ui::div().w(ui::px(6)).h(ui::px(6)).bg(((i * 7919) % 3) ? ui::rgb(0) : ui::rgb(0xffffff)));
    return ui::div().size_full().flex().items_center().justify_center().bg(ui::rgba(0x000000a6))
        .child(ui::div().p(ui::px(16)).rounded(ui::px(8)).bg(ui::rgb(0xffffff)).child(grid));
  }
};

template <typename V>
struct Setup {
  ui::App app{ui::make_headless_platform()};
  ui::Window* window = nullptr;
  ui::Entity<V> view;
  explicit Setup(V v, std::unique_ptr<ui::Platform> platform = nullptr) : app(platform ? std::move(platform) : ui::make_headless_platform()) {
    ui::WindowOptions o;
    o.bounds = ui::Bounds{0, 0, 1440, 900};
    auto w = app.open_window<V>(o, [&](ui::Window&, ui::App& a) {
      view = a.new_entity<V>(std::move(v));
      return view;
    });
    window = *w;
    app.run_until_idle();
  }
  void frame() {
    (void)view.update(app, [](V&, ui::Context<V>& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

void BM_WorkbenchFrameWarm(benchmark::State& state) {
  Setup<ui::demo::DemoView> s(ui::demo::DemoView{big_frame()});
  s.frame();
  for (auto _ : state) s.frame();
  state.counters["text_layouts"] = static_cast<double>(s.window->text_cache_size());
  state.counters["arena_kib"] = static_cast<double>(s.window->frame_arena_bytes()) / 1024.0;
}
BENCHMARK(BM_WorkbenchFrameWarm)->Unit(benchmark::kMillisecond);

void BM_WorkbenchFrameCold(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh window has an empty text cache: its first frame shapes everything.
    auto s = std::make_unique<Setup<ui::demo::DemoView>>(ui::demo::DemoView{big_frame()});
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkbenchFrameCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_QrOverlayFrame(benchmark::State& state) {
  Setup<Qr> s(Qr{});
  s.frame();
  for (auto _ : state) s.frame();
  state.counters["arena_kib"] = static_cast<double>(s.window->frame_arena_bytes()) / 1024.0;
}
BENCHMARK(BM_QrOverlayFrame)->Unit(benchmark::kMillisecond);

// A modal scrim over the whole window while only a caret under it blinks: the frame
// draws (and fills with the scrim) the caret's box alone. Render and layout of this
// small tree are a few microseconds, so the time is mostly the drawing.
struct ScrimOverCaret {
  bool caret = true;
  ui::AnyElement render(ui::Window& w, ui::Context<ScrimOverCaret>&) {
    w.set_rem_size(15);
    return ui::div().size_full().bg(ui::rgb(0xf0f0f0))
        .child(ui::div().absolute().left(ui::px(700)).top(ui::px(440)).w(ui::px(2)).h(ui::px(18))
                   .when(caret, [](ui::Div& d) { d.bg(ui::rgb(0)); }))
        .child(ui::div().absolute().inset(ui::px(0)).bg(ui::rgba(0x00000080)).flex().items_center().justify_center()
                   .child(ui::div().w(ui::px(460)).h(ui::px(120)).rounded(ui::px(6)).bg(ui::rgb(0xffffff))));
  }
};

void BM_ScrimOverBlinkingCaret(benchmark::State& state) {
  Setup<ScrimOverCaret> s(ScrimOverCaret{});
  double area = 0;
  for (auto _ : state) {
    (void)s.view.update(s.app, [](ScrimOverCaret& v, ui::Context<ScrimOverCaret>& cx) {
      v.caret = !v.caret;
      cx.notify();
    });
    s.app.run_until_idle();
    for (const auto& d : s.window->last_damage()) area += d.width * d.height;
  }
  state.counters["drawn_px_per_frame"] = area / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}
BENCHMARK(BM_ScrimOverBlinkingCaret)->Unit(benchmark::kMicrosecond);

// Upload and present on a real window; only with a display.
void BM_UploadAndPresent(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no DISPLAY: run under Xvfb to measure upload and present");
    return;
  }
  auto platform = ui::make_sdl_platform();
  if (!platform.ok()) {
    state.SkipWithError("no SDL video");
    return;
  }
  Setup<ui::demo::DemoView> s(ui::demo::DemoView{big_frame()}, std::move(platform).value());
  for (auto _ : state) {
    // A repaint of the same tree: paint plus upload and present.
    s.window->repaint_all();
    s.app.run_until_idle();
    s.app.pump();
  }
}
BENCHMARK(BM_UploadAndPresent)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
