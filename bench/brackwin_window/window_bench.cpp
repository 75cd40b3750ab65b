// The window's hot paths on the headless backend: the idle tick, the nudge candidates,
// the construction over a large tree and conversation, and the UI-thread part of the
// session save.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/stand_ins/stand_ins.h"
#include "bench/brackwin_window/sandbox.h"
#include "brackwin_core/calendar.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/session.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using bench_window::Sandbox;
using brackwin::RootView;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;

struct Window {
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;
  explicit Window(std::shared_ptr<const brackwin::Neighbours> neighbours = nullptr) {
    brackwin::RootOptions o;
    o.neighbours = neighbours ? std::move(neighbours)
                              : std::make_shared<const brackwin::Neighbours>(brackwin::default_neighbours());
    auto opened = app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    window = *opened;
    app.run_until_idle();
  }
};

void BM_IdleTickFourPanes(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
    v.nb().ensure_pane_state(v);
  });
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx& cx) { v.tick(cx); });
  }
}
BENCHMARK(BM_IdleTickFourPanes)->Unit(benchmark::kMicrosecond);

void BM_TodayNudgeItems10k(benchmark::State& state) {
  std::vector<brackwin_core::workspace_store::CalendarEvent> events;
  for (int i = 0; i < 10'000; ++i) {
    events.push_back({i % 3 == 0 ? "2030-01-02" : "2030-01-03",
                      std::string(i % 5 == 0 ? "9:7" : "10:30"), "event " + std::to_string(i), std::nullopt});
  }
  const brackwin_core::workspace::Ymd today{2030, 1, 2};
  for (auto _ : state) benchmark::DoNotOptimize(brackwin_core::calendar::today_nudge_items(events, today));
}
BENCHMARK(BM_TodayNudgeItems10k)->Unit(benchmark::kMicrosecond);

void BM_ConstructionLargeTreeAndConversation(benchmark::State& state) {
  Sandbox sandbox;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 50; ++f) testsupport::write_file(fs::current_path() / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), "x");
  }
  brackwin_core::state::Conversation messages;
  for (int i = 0; i < 1'000; ++i) messages.push_back(ChatMessage{i % 2 ? ChatRole::Assistant : ChatRole::User, "message " + std::to_string(i)});
  (void)brackwin_core::session::save_panes(brackwin_core::session::default_sessions_file(), {messages});
  for (auto _ : state) {
    Window w;
    benchmark::DoNotOptimize(w.view.read().model.messages.size());
  }
}
BENCHMARK(BM_ConstructionLargeTreeAndConversation)->Unit(benchmark::kMillisecond);

void BM_SaveSessionCopies(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
    v.nb().ensure_pane_state(v);
    for (auto& pane : v.panes.panes) {
      for (int i = 0; i < 1'000; ++i) pane.messages.push_back(ChatMessage{ChatRole::User, "short " + std::to_string(i)});
    }
    v.model.messages = v.panes.panes[0].messages;
    // The writer runs elsewhere; its writes are not what is measured here.
    brackwin_core::session::SessionPersistence::Options o;
    v.sessions = std::make_unique<brackwin_core::session::SessionPersistence>(o);
  });
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) { v.save_session(); });
    state.PauseTiming();
    w.view.read().sessions->wait_idle();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveSessionCopies)->Unit(benchmark::kMicrosecond);

// handle_key over a mix of keys reaching every rule, with the layers' entries doing
// nothing; keys that save the settings, open or close windows or quit are left out
// (their cost is the file write or the window, not the dispatch).
void BM_HandleKeyMix(benchmark::State& state) {
  Sandbox sandbox;
  for (int f = 0; f < 200; ++f) testsupport::write_file(fs::current_path() / "src" / ("main" + std::to_string(f) + ".rs"), "x");
  auto quiet = std::make_shared<brackwin::Neighbours>(brackwin::default_neighbours());
  quiet->set_pane_mode = [](RootView&, size_t, brackwin::PaneMode) {};
  quiet->ensure_terminal = [](RootView&) {};
  quiet->open_file_in_viewer = [](RootView&, const std::string&) {};
  Window w(quiet);
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.settings.onboarding = false;
    v.sidebar.tree = file_tree::FileTree::scan(fs::current_path(), brackwin::kProjectTreeLimit);
  });
  struct Press {
    const char* key;
    ui::KeyModifiers m;
  };
  const Press presses[] = {
      {"p", {.cmd = true, .shift = true}}, {"down", {}},        {"up", {}},          {"escape", {}},
      {"f", {.cmd = true}},                {"enter", {}},       {"backspace", {}},   {"escape", {}},
      {"p", {.cmd = true}},                {"down", {}},        {"escape", {}},      {"`", {.ctrl = true}},
      {"`", {.ctrl = true}},               {"tab", {.shift = true}}, {"tab", {}},    {"left", {}},
      {"right", {.alt = true}},            {"home", {}},        {"end", {.shift = true}}, {"a", {.cmd = true}},
      {"z", {.cmd = true}},                {"z", {.cmd = true, .shift = true}}, {"k", {.ctrl = true}},
      {"right", {.cmd = true, .alt = true}}, {"x", {}},         {"c", {.cmd = true}}, {",", {.cmd = true}},
      {"escape", {}},                      {"enter", {.cmd = true}}, {"delete", {}}, {"up", {.cmd = true}},
  };
  std::vector<ui::KeyDownEvent> keys;
  for (size_t i = 0; keys.size() < 1000; ++i) {
    ui::KeyDownEvent e;
    e.key = presses[i % std::size(presses)].key;
    e.modifiers = presses[i % std::size(presses)].m;
    keys.push_back(std::move(e));
  }
  for (auto _ : state) {
    (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx& cx) {
      v.model.set_draft("see @mai");
      for (const auto& k : keys) v.handle_key(k, *w.window, cx);
    });
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(keys.size()));
}
BENCHMARK(BM_HandleKeyMix)->Unit(benchmark::kMicrosecond);

void BM_MentionLookup2000(benchmark::State& state) {
  Sandbox sandbox;
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 50; ++f) testsupport::write_file(fs::current_path() / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".rs"), "x");
  }
  const auto tree = file_tree::FileTree::scan(fs::current_path(), brackwin::kProjectTreeLimit);
  for (auto _ : state) benchmark::DoNotOptimize(tree.search("d3f4", 8));
}
BENCHMARK(BM_MentionLookup2000)->Unit(benchmark::kMicrosecond);

void BM_PaletteMatching(benchmark::State& state) {
  brackwin_core::state::AppState model;
  model.palette_query = "세션";
  for (auto _ : state) benchmark::DoNotOptimize(model.palette_matches());
}
BENCHMARK(BM_PaletteMatching)->Unit(benchmark::kMicrosecond);

}  // namespace

// One full frame (prologue, element build, layout, paint) of a 1440 x 900 workbench
// in the quad layout with the stand-ins, both bars and a toast; or of the workspace.
void frame_bench(benchmark::State& state, bool workspace) {
  Sandbox sandbox;
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.update_info = [](RootView&) { return std::optional<brackwin::UpdateInfo>(brackwin::UpdateInfo{"0.3.0", ""}); };
  n.update_stage = [](RootView&) { return brackwin::UpdateStage(brackwin::update_stage::Downloading{42}); };
  Window w(std::make_shared<const brackwin::Neighbours>(std::move(n)));
  auto setup = [&](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.model.composer_focus = false;
    v.model.shell = workspace ? brackwin_core::state::Shell::Workspace : brackwin_core::state::Shell::Workbench;
    v.model.split_layout = brackwin_core::split::SplitLayout::Quad;
    v.model.terminal_open = true;
    v.settings.update_postponed = true;
    v.post_toast("saved");
  };
  (void)w.view.update(w.app, setup);
  w.app.run_until_idle();
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
    w.app.run_until_idle();
  }
  benchmark::DoNotOptimize(w.window->render_count());
}
void BM_FrameWorkbenchQuad(benchmark::State& state) { frame_bench(state, false); }
void BM_FrameWorkspace(benchmark::State& state) { frame_bench(state, true); }
BENCHMARK(BM_FrameWorkbenchQuad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWorkspace)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The monitor on a frame under 120 ms, and its diagnosis of a 2,000-message
// conversation.
void BM_MonitorShortFrame(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    double t = 0;
    for (auto _ : state) {
      brackwin::monitor_frame(v, t, t + 10);
      t += 16;
    }
  });
}
BENCHMARK(BM_MonitorShortFrame)->Unit(benchmark::kNanosecond);

void BM_DiagnoseSlowFrame2000(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    for (int i = 0; i < 2000; ++i) v.model.messages.push_back(ChatMessage{ChatRole::User, std::string(300 + i % 50, 'x')});
    for (auto _ : state) benchmark::DoNotOptimize(brackwin::diagnose_slow_frame(v));
  });
}
BENCHMARK(BM_DiagnoseSlowFrame2000)->Unit(benchmark::kMicrosecond);

// An idle window presents no frame.
void BM_IdleWindowRendersNothing(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) { v.model.composer_focus = false; });
  w.app.advance_clock(500);
  w.app.run_until_idle();
  const uint64_t before = w.window->render_count();
  for (auto _ : state) {
    w.app.advance_clock(50);
    w.app.run_until_idle();
  }
  state.counters["renders"] = static_cast<double>(w.window->render_count() - before);
}
BENCHMARK(BM_IdleWindowRendersNothing)->Unit(benchmark::kMicrosecond)->Iterations(200);

BENCHMARK_MAIN();
