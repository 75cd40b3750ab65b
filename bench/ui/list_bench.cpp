// Virtual lists on the headless backend: a frame of the list area at growing item
// counts (targets: no growth with the count, at most 3 ms), reset and splice on
// 100,000 items (at most 1 ms), reveal and wheel steps before layout (at most 10 us),
// and hit tests on a wrapped 12 KiB text (at most 20 us).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "ui/app.h"
#include "ui/list.h"

namespace {

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// Heights run from 20 to 60 px and repeat every 41 items, since 37 and 41 share no factor: item 1
// gives 57, item 2 gives 20 + 74 % 41 = 53. With uneven rows an offset does not follow from the
// index by one multiplication.
float height_of(size_t i) { return 20.0f + static_cast<float>((i * 37) % 41); }

struct ListView {
  ui::ListState state;
  std::string labels[8] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  ui::AnyElement render(ui::Window& w, ui::Context<ListView>&) {
    w.set_rem_size(15);
    return ui::div().size_full().child(ui::div().h(ui::px(600)).w(ui::px(500)).flex_col().child(
        ui::list(state, [this](size_t i, ui::Window&, ui::App&) -> ui::AnyElement {
          // Labels cycle through eight strings, so the variety of text is the same for 1,000 items
          // as for 1,000,000.
          return ui::div().h(ui::px(height_of(i))).child(ui::text(labels[i % 8]));
        }).flex_1().min_h(ui::px(0))));
  }
};

struct ListSetup {
  ui::App app{ui::make_headless_platform()};
  ui::Window* window = nullptr;
  ui::Entity<ListView> view;
  explicit ListSetup(size_t count) {
    ui::WindowOptions o;
    o.bounds = ui::Bounds{0, 0, 800, 700};
    auto r = app.open_window<ListView>(o, [&](ui::Window&, ui::App& a) {
      view = a.new_entity<ListView>(ListView{ui::ListState(count, ui::ListAlignment::Top, 800)});
      return view;
    });
    window = *r;
    app.run_until_idle();
  }
  void frame() {
    (void)view.update(app, [](ListView&, ui::Context<ListView>& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

void BM_ListFrame(benchmark::State& st) {
  ListSetup s(static_cast<size_t>(st.range(0)));
  ui::ListState l = s.view.read().state;
  // Jumps to the middle, item 500,000 of 1,000,000, and the untimed frame after it absorbs the
  // jump.
  l.scroll_to_reveal_item(static_cast<size_t>(st.range(0)) / 2);
  s.frame();
  for (auto _ : st) s.frame();
}
BENCHMARK(BM_ListFrame)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_ListReset(benchmark::State& st) {
  ui::ListState l(100000);
  for (auto _ : st) l.reset(100000);
}
BENCHMARK(BM_ListReset)->Unit(benchmark::kMicrosecond);

void BM_ListSplice(benchmark::State& st) {
  ui::ListState l(100000);
  for (auto _ : st) {
    // The empty range 500 to 500 makes this a pure insert, to 100,020 items; the second call
    // removes the same 20. Each iteration therefore starts from 100,000 items, and its time covers
    // two splices.
    l.splice(500, 500, 20);
    l.splice(500, 520, 0);
  }
}
BENCHMARK(BM_ListSplice)->Unit(benchmark::kMicrosecond);

void BM_ListRevealAndWheel(benchmark::State& st) {
  ListSetup s(100000);
  ui::ListState l = s.view.read().state;
  size_t i = 0;
  for (auto _ : st) {
    // 7919 shares no factor with 100,000, so the targets jump about and none repeats within
    // 100,000 steps: 0, 7919, 15838, and at step 13 it wraps to 2947. No frame runs inside the
    // loop.
    l.scroll_to_reveal_item((i * 7919) % 100000);
    benchmark::DoNotOptimize(l.scroll_by(i % 2 ? 20.0f : -20.0f));
    ++i;
  }
}
BENCHMARK(BM_ListRevealAndWheel);

struct TextView {
  std::string s;
  ui::TextLayout layout;
  ui::AnyElement render(ui::Window& w, ui::Context<TextView>&) {
    w.set_rem_size(15);
    ui::Text t = ui::text(s);
    layout = t.layout();
    return ui::div().size_full().child(ui::div().w(ui::px(700)).child(t));
  }
};

void BM_IndexForPoint(benchmark::State& st) {
  ui::App app{ui::make_headless_platform()};
  ui::WindowOptions o;
  o.bounds = ui::Bounds{0, 0, 800, 2000};
  std::string s;
  while (s.size() < 12288) s += "lorem ipsum 한국어 dolor sit amet, consectetur ";
  // The phrase takes 50 bytes in UTF-8, so 246 copies make 12,300 and the cut drops the last 12,
  // "consectetur " with its space. It falls between ASCII characters; a changed phrase or size
  // could split a Korean one.
  s.resize(12288);
  ui::Entity<TextView> view;
  auto r = app.open_window<TextView>(o, [&](ui::Window&, ui::App& a) {
    view = a.new_entity<TextView>(TextView{s, {}});
    return view;
  });
  app.run_until_idle();
  ui::Window* w = *r;
  ui::TextLayout l = view.read().layout;
  // Read after the first frame, so that the reshapes counter holds only layouts created during the
  // hit tests.
  uint64_t created = w->text_layouts_created();
  float y = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(l.index_for_point({350, y}));
    // Walks down the text in 13 px steps and returns to 0 after 1508, the first step past 1500.
    y = y > 1500 ? 0 : y + 13;
  }
  st.counters["reshapes"] = static_cast<double>(w->text_layouts_created() - created);
}
BENCHMARK(BM_IndexForPoint)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  (void)quick;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
