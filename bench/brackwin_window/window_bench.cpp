// The window's hot paths on the headless backend: the idle tick, the nudge candidates,
// the construction over a large tree and conversation, the UI-thread part of the
// session save, the frame, and the side panel's diff and tree.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "brackwin/relay_node/pair_qr.h"
#include "brackwin/relay_node/relay_node.h"
#include "auth/sign_in.h"
#include "brackwin/planner/rulebooks.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/root_view.h"
#include "brackwin/settings/login_gate.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/startup/feature_track.h"
#include "brackwin/desktop_files.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin_core/git_review.h"
#include "base/process.h"
#include "brackwin_core/calendar.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/session.h"
#include "bench/brackwin_window/bench_sandbox.h"
#include "brackwin/startup/health.h"
#include "brackwin/workbench/terminal_panel.h"
#include "terminal/panel_logic.h"
#include "brackwin_core/theme.h"
#include "testsupport/testsupport.h"

namespace {

using bench_window::Sandbox;

namespace fs = std::filesystem;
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
  // One frame per iteration: a notify and the render it asks for.
  void frames(benchmark::State& state) {
    for (auto _ : state) {
      (void)view.update(app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
      app.run_until_idle();
    }
    benchmark::DoNotOptimize(window->render_count());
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

// The same ticks with the frame each one asks for (none when nothing changed on
// screen): what an idle window costs every 50 ms. The composer is not focused, so no
// caret blinks.
void BM_IdleTickAndFrameFourPanes(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
    v.nb().ensure_pane_state(v);
  });
  w.app.run_until_idle();
  const uint64_t renders = w.window->render_count(), paints = w.window->paint_count();
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx& cx) { v.tick(cx); });
    w.app.run_until_idle();
  }
  const double ticks = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["renders_per_tick"] = static_cast<double>(w.window->render_count() - renders) / ticks;
  state.counters["frames_per_tick"] = static_cast<double>(w.window->paint_count() - paints) / ticks;
}
BENCHMARK(BM_IdleTickAndFrameFourPanes)->Unit(benchmark::kMicrosecond);

// An idle quad window with the composer focused, on the loop's clock: each iteration is
// one 50 ms tick and whatever frame it asks for. The caret blinks every six ticks with
// a paint of its box and no element tree.
void BM_IdleTickFocusedComposerFourPanes(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx& cx) {
    v.model.composer_focus = true;
    v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
    v.nb().ensure_pane_state(v);
    v.shell.health = std::make_shared<brackwin::health::SharedHealth>();
    cx.notify();
  });
  w.app.advance_clock(500);
  const uint64_t renders = w.window->render_count(), paints = w.window->paint_count();
  for (auto _ : state) w.app.advance_clock(50);
  const double ticks = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["renders_per_tick"] = static_cast<double>(w.window->render_count() - renders) / ticks;
  state.counters["frames_per_tick"] = static_cast<double>(w.window->paint_count() - paints) / ticks;
}
BENCHMARK(BM_IdleTickFocusedComposerFourPanes)->Unit(benchmark::kMicrosecond);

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

// A turn's save of a compacted session of 5,000 messages (about 5 MB, most of them in
// the part out of view), all of which is stored: the UI thread takes the copies, the
// writer serialises and writes them while the window goes on drawing frames. Reported:
// the UI thread's part, the longest gap between frame ends while the writer runs, and
// the writer's whole time.
void BM_SaveWholeSession5000Messages(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  const std::string body(1000, 'x');
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    v.nb().ensure_pane_state(v);
    v.model.session_label = "long";
    for (int i = 0; i < 5'000; ++i) {
      auto& into = i < 4'994 ? v.model.hidden_messages : v.model.messages;
      into.push_back(ChatMessage{i % 2 ? ChatRole::Assistant : ChatRole::User, std::to_string(i) + body});
    }
  });
  double longest_gap_ms = 0, writer_ms = 0;
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) { v.save_session(); });
    state.PauseTiming();
    const auto start = std::chrono::steady_clock::now();
    auto last = start;
    // Frames go on while the writer works; the save is done once every save taken has
    // finished.
    while (!brackwin_core::session::SessionPersistence::flush(std::chrono::milliseconds(0))) {
      (void)w.view.update(w.app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
      w.app.run_until_idle();
      const auto now = std::chrono::steady_clock::now();
      longest_gap_ms = std::max(longest_gap_ms, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
    }
    writer_ms = std::max(writer_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    state.ResumeTiming();
  }
  state.counters["longest_frame_gap_ms"] = longest_gap_ms;
  state.counters["writer_ms"] = writer_ms;
}
BENCHMARK(BM_SaveWholeSession5000Messages)->Unit(benchmark::kMillisecond);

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
std::shared_ptr<const brackwin::Neighbours> frame_table() {
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.update_info = [](RootView&) { return std::optional<brackwin::UpdateInfo>(brackwin::UpdateInfo{"0.3.0", ""}); };
  n.update_stage = [](RootView&) { return brackwin::UpdateStage(brackwin::update_stage::Downloading{42}); };
  return std::make_shared<const brackwin::Neighbours>(std::move(n));
}

void frame_state(Window& w, bool workspace) {
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = false;
    v.model.shell = workspace ? brackwin_core::state::Shell::Workspace : brackwin_core::state::Shell::Workbench;
    v.model.split_layout = brackwin_core::split::SplitLayout::Quad;
    v.model.terminal_open = true;
    v.settings.update_postponed = true;
    v.post_toast("saved");
  });
  w.app.run_until_idle();
}

void frame_bench(benchmark::State& state, bool workspace) {
  Sandbox sandbox;
  Window w(frame_table());
  frame_state(w, workspace);
  w.frames(state);
}
void BM_FrameWorkbenchQuad(benchmark::State& state) { frame_bench(state, false); }
void BM_FrameWorkspace(benchmark::State& state) { frame_bench(state, true); }
BENCHMARK(BM_FrameWorkbenchQuad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_FrameWorkspace)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One full frame of the 1440 x 900 workbench with the settings modal open on General
// (the theme and language chips and the nine switches), text cache warm.
void BM_FrameSettingsGeneral(benchmark::State& state) {
  Sandbox sandbox;
  Window w(frame_table());
  frame_state(w, false);
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx& cx) {
    v.model.settings_open = true;
    v.model.settings_page = brackwin::settings_views::kTabGeneral;
    cx.notify();
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameSettingsGeneral)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A theme click with four windows open: the theme set, every window's caches marked
// stale and asked to redraw, the settings saved (the redraws themselves not included).
void BM_ThemeClickFourWindows(benchmark::State& state) {
  Sandbox sandbox;
  Window main_window;
  std::vector<ui::Entity<RootView>> others;
  for (int i = 0; i < 3; ++i) {
    auto opened = main_window.app.open_window<RootView>(
        brackwin::standard_window_options(main_window.app), [&](ui::Window& win, ui::App& a) {
          others.push_back(RootView::create_new_window(a, win, fs::current_path().string()));
          return others.back();
        });
    benchmark::DoNotOptimize(opened);
  }
  main_window.app.run_until_idle();
  size_t index = 0;
  for (auto _ : state) {
    (void)main_window.view.update(main_window.app, [&](RootView& v, brackwin::RootCx& cx) {
      brackwin::settings_views::choose_theme(v, index, cx);
    });
    index = (index + 1) % brackwin_core::theme::kThemeCount;
  }
  brackwin_core::theme::set_theme("dark");
}
BENCHMARK(BM_ThemeClickFourWindows)->Unit(benchmark::kMicrosecond);

// The same workbench frame's element build alone (the view's render with its prologue, no
// layout or paint); the 95th percentile of the iterations is the "p95_ms" counter.
void BM_ElementBuildWorkbenchQuad(benchmark::State& state) {
  Sandbox sandbox;
  Window w(frame_table());
  frame_state(w, false);
  std::vector<double> ms;
  ms.reserve(1 << 16);
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx& cx) {
    for (auto _ : state) {
      const auto t0 = std::chrono::steady_clock::now();
      auto tree = v.render(*w.window, cx);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      benchmark::DoNotOptimize(tree);
    }
  });
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}
BENCHMARK(BM_ElementBuildWorkbenchQuad)->Unit(benchmark::kMicrosecond);
// The workspace shell on the todo tab over a store of n todos (a third done, mixed
// priorities and due dates): one whole frame, the copy, sort and rows included.
void BM_FrameTodoBody(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  const auto n = static_cast<size_t>(state.range(0));
  (void)w.view.update(w.app, [n](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.model.shell = brackwin_core::state::Shell::Workspace;
    v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Todo;
    std::lock_guard lock(v.planner.store->mutex);
    auto& todos = v.planner.store->store.todos;
    for (size_t i = 0; i < n; ++i) {
      todos.push_back({"todo number " + std::to_string(i), i % 3 == 0,
                       i % 4 == 0 ? std::optional<std::string>("2025-03-0" + std::to_string(1 + i % 9)) : std::nullopt,
                       i % 5 == 0 ? std::optional<uint8_t>(static_cast<uint8_t>(i % 6)) : std::nullopt,
                       static_cast<uint8_t>(i % 4)});
    }
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameTodoBody)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The calendar tab over 10,000 events spread over twenty years around today (about 40
// in the current month) and 5,000 todos with due dates: one whole frame.
void BM_FrameCalendarBody(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.model.shell = brackwin_core::state::Shell::Workspace;
    v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Calendar;
    const auto today = brackwin_core::workspace::today_ymd();
    std::lock_guard lock(v.planner.store->mutex);
    auto& store = v.planner.store->store;
    for (int i = 0; i < 10'000; ++i) {
      // 240 months from ten years back: the current month is month 120.
      const int offset = i % 240 - 120 + static_cast<int>(today.month) - 1;
      const int year = today.year + (offset >= 0 ? offset / 12 : (offset - 11) / 12);
      const int month = ((offset % 12) + 12) % 12 + 1;
      store.events.push_back({fmt::format("{:04}-{:02}-{:02}", year, month, 1 + i % 28),
                              i % 2 ? std::optional<std::string>(fmt::format("{:02}:00", i % 24)) : std::nullopt,
                              "event " + std::to_string(i), std::nullopt});
    }
    for (int i = 0; i < 5'000; ++i) {
      store.todos.push_back({"todo " + std::to_string(i), i % 3 == 0,
                             fmt::format("{:04}-{:02}-{:02}", today.year, 1 + i % 12, 1 + i % 28), std::nullopt, 0});
    }
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameCalendarBody)->Unit(benchmark::kMillisecond);

// The kanban tab with 2,000 cards over the three default columns, every sixth labelled:
// one whole frame of plain columns.
void BM_FrameKanbanBody(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.model.shell = brackwin_core::state::Shell::Workspace;
    v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Kanban;
    std::lock_guard lock(v.planner.store->mutex);
    auto& board = v.planner.store->store.kanban;
    for (int i = 0; i < 2'000; ++i) {
      board.columns[static_cast<size_t>(i % 3)].cards.push_back(
          {board.next_id++, "card number " + std::to_string(i),
           i % 6 == 0 ? std::optional<uint8_t>(static_cast<uint8_t>(i % 5)) : std::nullopt});
    }
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameKanbanBody)->Unit(benchmark::kMillisecond);

// Enter on the todo tab: one line read and appended, the draft cleared.
void BM_AddWorkspaceItem(benchmark::State& state) {
  Sandbox sandbox;
  brackwin::feature_track::set_sender([](const base::json::Json&) {});
  Window w;
  (void)w.view.update(w.app, [&state](RootView& v, brackwin::RootCx&) {
    v.model.workspace_tab = brackwin_core::state::WorkspaceTab::Todo;
    for (auto _ : state) {
      v.model.set_draft("pay rent @2025-02-01 morning");
      v.nb().add_workspace_item(v);
    }
  });
  brackwin::feature_track::set_sender(nullptr);
}
BENCHMARK(BM_AddWorkspaceItem)->Unit(benchmark::kMicrosecond);

// The rulebook bar's per-frame question: does the active view's rulebook exist?
void BM_RulebookStatusQuery(benchmark::State& state) {
  Sandbox sandbox;
  const std::string root = (sandbox.dir / "proj").string();
  brackwin::planner::write_view_rulebook(root, brackwin_core::state::WorkspaceTab::Kanban);
  for (auto _ : state) {
    benchmark::DoNotOptimize(brackwin::planner::rulebook_exists(root, brackwin_core::state::WorkspaceTab::Kanban));
  }
}
BENCHMARK(BM_RulebookStatusQuery)->Unit(benchmark::kMicrosecond);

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

// ---- Side panel ----

// A repository whose one file changed on all of its `lines` lines (32 bytes each).
// The workbench with the side panel on its Review tab, signed in, nothing in front.
void show_review_tab(RootView& v) {
  v.settings.signed_in = true;
  v.settings.onboarding = false;
  v.model.composer_focus = false;
  v.model.shell = brackwin_core::state::Shell::Workbench;
  v.model.side_panel_open = true;
  v.model.review_open = true;
}

struct BigDiffRepo {
  testsupport::TempDir dir;
  explicit BigDiffRepo(int lines = 50000) {
    auto git = [&](std::vector<std::string> args) {
      std::vector<std::string> argv = {"git", "-c", "user.name=b", "-c", "user.email=b@example.invalid", "-C",
                                       dir.path().string()};
      argv.insert(argv.end(), args.begin(), args.end());
      (void)base::process::run(base::process::Command(argv));
    };
    git({"init", "-q"});
    std::string before, after;
    for (int i = 0; i < lines; ++i) {
      before += fmt::format("line {:07} of the old text\n", i);
      after += fmt::format("line {:07} of the new text\n", i);
    }
    testsupport::write_file(dir / "big.txt", before);
    git({"add", "-A"});
    git({"commit", "-q", "-m", "one"});
    testsupport::write_file(dir / "big.txt", after);
  }
};

void BM_GitFileDiff50k(benchmark::State& state) {
  BigDiffRepo repo;
  size_t lines = 0;
  for (auto _ : state) lines = brackwin_core::state::git_file_diff(repo.dir.path(), {"big.txt"}).lines.size();
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GitFileDiff50k)->Unit(benchmark::kMillisecond)->Iterations(3);

// Review of a repository with a 100 MB changed file, as a window shows it: the list
// and then the file's diff are asked for, and frames (a tick and a render each, 10 ms
// apart) are drawn until each answer is on screen. "max_frame_ms" is the longest the
// window's thread was busy with one frame meanwhile (git runs off it); "sync_list_ms"
// and "sync_diff_ms" are what the same readings cost a thread that waits for git.
void BM_FramesWhileReviewLoads100MB(benchmark::State& state) {
  Sandbox sandbox;
  BigDiffRepo repo(3'300'000);
  const auto ms_since = [](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
  };
  auto t0 = std::chrono::steady_clock::now();
  const auto list = brackwin_core::state::git_review(repo.dir.path());
  state.counters["sync_list_ms"] = ms_since(t0);
  if (list.files.empty()) {
    state.SkipWithError(list.failure ? ("git failed (kind " + std::to_string(int(list.failure->kind)) + "): " + list.failure->message).c_str() : "git listed no change");
    return;
  }
  t0 = std::chrono::steady_clock::now();
  (void)brackwin_core::state::git_file_diff(repo.dir.path(), list.files.at(0));
  state.counters["sync_diff_ms"] = ms_since(t0);

  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    show_review_tab(v);
    v.rescan_project(repo.dir.path().string());
    v.refresh_review();
    v.settle_review();
  });
  double max_frame = 0, frames = 0;
  // Frames until `waiting` is false, after `ask`.
  auto frames_until = [&](const std::function<void(RootView&)>& ask, bool brackwin::ReviewState::*waiting) {
    (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) { ask(v); });
    for (bool loading = true; loading;) {
      const auto start = std::chrono::steady_clock::now();
      (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx& cx) {
        v.tick(cx);
        cx.notify();
        loading = v.sidebar.review.*waiting;
      });
      w.app.run_until_idle();
      max_frame = std::max(max_frame, ms_since(start));
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  for (auto _ : state) {
    frames_until([](RootView& v) { v.refresh_review(); }, &brackwin::ReviewState::list_loading);
    frames_until([](RootView& v) { brackwin::workbench::on_review_row_click(v, 0); },
                 &brackwin::ReviewState::diff_loading);
    (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) { v.sidebar.review.selected.reset(); });
  }
  state.counters["max_frame_ms"] = max_frame;
  state.counters["frames"] = frames;
}
BENCHMARK(BM_FramesWhileReviewLoads100MB)->Unit(benchmark::kMillisecond)->Iterations(1);

// A frame of the 50,000-line diff, unified (0) or split (1).
void BM_FrameDiffView50k(benchmark::State& state) {
  Sandbox sandbox;
  BigDiffRepo repo;
  auto diff = brackwin_core::state::git_file_diff(repo.dir.path(), {"big.txt"});
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    show_review_tab(v);
    v.model.review_files = {{"big.txt", 50000, 50000}};
    v.options.file_diff = [diff](const fs::path&, const brackwin_core::state::ReviewFile&) { return diff; };
    v.sidebar.review.reader.reset();  // made again with this diff
    brackwin::workbench::on_review_row_click(v, 0);
    v.settle_review();
    v.sidebar.review.split = state.range(0) == 1;
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameDiffView50k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A frame of the Files tab with 2,000 visible rows; "declared" counts the times the
// list's items were given anew (once).
void BM_FrameTree2000(benchmark::State& state) {
  Sandbox sandbox;
  testsupport::TempDir project;
  for (int i = 0; i < 2000; ++i) testsupport::write_file(project / ("f" + std::to_string(10000 + i) + ".txt"), "");
  Window w;
  size_t declared = 0;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = false;
    v.model.shell = brackwin_core::state::Shell::Workbench;
    v.model.side_panel_open = true;
    v.model.review_open = false;
    v.shell.project_root = project.path();
    v.sidebar.tree = file_tree::FileTree::scan(project.path(), brackwin::kProjectTreeLimit);
  });
  w.app.run_until_idle();
  size_t last = 0;
  for (auto _ : state) {
    (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx& cx) {
      if (v.sidebar.files_count != last) ++declared;
      last = v.sidebar.files_count;
      cx.notify();
    });
    w.app.run_until_idle();
  }
  state.counters["declared"] = static_cast<double>(declared);
}
BENCHMARK(BM_FrameTree2000)->Unit(benchmark::kMillisecond);

// The open menu's look-up of the five editors on PATH.
void BM_InstalledEditors(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(brackwin::desktop::installed_editors());
}
BENCHMARK(BM_InstalledEditors)->Unit(benchmark::kMicrosecond);

// ---- Overlays ----

// A frame of the quad workbench (1440 x 900, stand-ins) under one overlay state.
void overlay_frame(benchmark::State& state, brackwin::Neighbours n, const std::function<void(RootView&)>& open) {
  Window w(std::make_shared<const brackwin::Neighbours>(std::move(n)));
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = false;
    v.model.shell = brackwin_core::state::Shell::Workbench;
    v.model.split_layout = brackwin_core::split::SplitLayout::Quad;
    open(v);
  });
  w.app.run_until_idle();  // warms the text cache
  w.frames(state);
}

void BM_FramePaletteOverQuad(benchmark::State& state) {
  Sandbox sandbox;
  overlay_frame(state, brackwin::default_neighbours(), [](RootView& v) { v.model.palette_open = true; });
}
BENCHMARK(BM_FramePaletteOverQuad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// A project of 2,000 files in 40 folders.
file_tree::FileTree tree_of_2000() {
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 50; ++f) {
      testsupport::write_file(fs::current_path() / ("dir" + std::to_string(d)) / ("file" + std::to_string(f) + ".cpp"), "x");
    }
  }
  return file_tree::FileTree::scan(fs::current_path(), brackwin::kProjectTreeLimit);
}

// The picker's matches as every frame computes them: the tree's fuzzy search, limit 30.
void BM_FilePickerMatches2000(benchmark::State& state) {
  Sandbox sandbox;
  const auto tree = tree_of_2000();
  for (auto _ : state) benchmark::DoNotOptimize(tree.search("file1", 30));
}
BENCHMARK(BM_FilePickerMatches2000)->Unit(benchmark::kMicrosecond);

void BM_FramePickerThirtyRows(benchmark::State& state) {
  Sandbox sandbox;
  auto tree = std::make_shared<const file_tree::FileTree>(tree_of_2000());
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.file_picker_matches = [tree](RootView& v) {
    std::vector<std::string> paths;
    for (const auto* node : tree->search(v.model.file_picker_query, 30)) paths.push_back(node->rel);
    return paths;
  };
  overlay_frame(state, std::move(n), [](RootView& v) {
    v.model.file_picker_open = true;
    v.model.file_picker_query = "file1";
  });
}
BENCHMARK(BM_FramePickerThirtyRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The pairing overlay with a full payload (code, node id, four addresses) whose matrix
// the cache already holds.
void BM_FramePairingOverQuad(benchmark::State& state) {
  Sandbox sandbox;
  const std::string node(64, 'a');
  (void)brackwin::relay_node::NODE_ID.set(node);
  testsupport::write_file(brackwin::relay_node::addr_file(brackwin_core::session::data_dir()),
                          R"({"node":")" + node +
                              R"(","addrs":["192.168.1.20:4433","10.0.0.7:4433","172.16.5.9:4433","[fd00::1]:4433"]})");
  const auto& qr = brackwin::relay_node::pair_qr("K7Q2XW");
  state.counters["modules"] = qr.matrix ? qr.matrix->width : 0;
  state.counters["payload_bytes"] = static_cast<double>(qr.payload.size());
  overlay_frame(state, brackwin::default_neighbours(), [](RootView& v) {
    v.relay.pairing = true;
    v.relay.pairing_text = "K7Q2XW";
  });
}
BENCHMARK(BM_FramePairingOverQuad)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The cost of the modal frame itself: a view whose frame holds `range(0)` framed
// overlays of an empty box (the difference per overlay against 0).
// overlays of an empty box (the difference per overlay against 0). Most of it is the
// painting of a translucent layer over the whole window; `plain` draws that layer
// and the panel without the frame, to tell the frame's own share from it.
struct FramedOverlays {
  int count = 0;
  bool plain = false;
  ui::AnyElement render(ui::Window&, ui::Context<FramedOverlays>&) {
    auto root = ui::div().size_full().flex().flex_col();
    for (int i = 0; i < count; ++i) {
      auto content = ui::div().h(ui::px(40));
      if (plain) {
        root.child(ui::div().id(ui::ElementId("m", i)).absolute().inset(ui::px(0)).bg(brackwin::theme(24)).child(
            ui::div().w(ui::px(460)).bg(brackwin::theme(1)).child(content)));
      } else {
        root.child(brackwin::modal_overlay(content).id(ui::ElementId("m", i)));
      }
    }
    return root;
  }
};

void overlay_frames(benchmark::State& state, bool plain) {
  ui::App app(ui::make_headless_platform());
  ui::Entity<FramedOverlays> view;
  (void)app.open_window<FramedOverlays>(app.default_window_options(), [&](ui::Window&, ui::App& a) {
    view = a.new_entity<FramedOverlays>(FramedOverlays{static_cast<int>(state.range(0)), plain});
    return view;
  });
  app.run_until_idle();
  for (auto _ : state) {
    (void)view.update(app, [](FramedOverlays&, ui::Context<FramedOverlays>& cx) { cx.notify(); });
    app.run_until_idle();
  }
}
void BM_ModalOverlayFrames(benchmark::State& state) { overlay_frames(state, false); }
void BM_PlainScrimFrames(benchmark::State& state) { overlay_frames(state, true); }
BENCHMARK(BM_ModalOverlayFrames)->Arg(0)->Arg(10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainScrimFrames)->Arg(10)->Unit(benchmark::kMicrosecond);

// ---- The terminal panel: its build from a full coloured screen, a whole frame while
// `yes` floods the session (with the time the UI thread waits for the screen), copying
// 14 selected rows, and the key mapping. ----

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The session's shell for these benchmarks: a script in the sandbox.
void use_script_shell(const Sandbox& sandbox, const std::string& script) {
  const fs::path path = sandbox.dir / "shell.sh";
  testsupport::write_file(path, "#!/bin/sh\n" + script);
  fs::permissions(path, fs::perms::owner_all);
  setenv("SHELL", path.c_str(), 1);
}

// Thirteen full rows of 80 cells, each with eight colour changes, then the cursor's row.
std::string coloured_screen_script() {
  std::string lines;
  for (int r = 0; r < 13; ++r) {
    for (int k = 0; k < 8; ++k) lines += fmt::format("\\033[38;5;{}m{:010}", 16 + r * 8 + k, r * 8 + k);
    lines += "\\033[0m\\n";
  }
  return "printf '" + lines + "'\nexec sleep 600\n";
}

// A workbench window with the panel shown and its session started.
struct PanelWindow : Window {
  explicit PanelWindow(brackwin::Neighbours n) : Window(std::make_shared<const brackwin::Neighbours>(std::move(n))) {
    (void)view.update(app, [](RootView& v, brackwin::RootCx&) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.composer_focus = false;
      v.model.terminal_open = true;
      v.nb().ensure_terminal(v);
    });
    app.run_until_idle();
  }
  terminal::PtyTerminal& term() {
    terminal::PtyTerminal* t = nullptr;
    (void)view.update(app, [&](RootView& v, brackwin::RootCx&) { t = &*v.workbench.terminal; });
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
    (void)view.update(app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
    app.run_until_idle();
  }
};

// The panel's element build alone (snapshot, runs, 14 rows), timed inside the window's
// render; also checks that a row with k colour changes makes at most k + 1 texts.
void BM_PanelBuild(benchmark::State& state) {
  Sandbox sandbox;
  use_script_shell(sandbox, coloured_screen_script());
  auto spent = std::make_shared<double>(0);
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.render_terminal = [spent](RootView& v, ui::Window& w, brackwin::RootCx& cx) {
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
  Sandbox sandbox;
  use_script_shell(sandbox, "exec yes\n");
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
  Sandbox sandbox;
  use_script_shell(sandbox, coloured_screen_script());
  PanelWindow w(brackwin::default_neighbours());
  w.wait_rows(13);
  for (auto _ : state) {
    (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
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

// One whole workbench frame with the sidebar showing 200 expanded projects of 50 sessions
// each (the text caches warm after the first frame).
void BM_FrameSidebar200x50(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [](RootView& v, brackwin::RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    v.model.composer_focus = false;
    v.model.shell = brackwin_core::state::Shell::Workbench;
    v.model.left_panel_open = true;
    v.model.projects.clear();
    for (int i = 0; i < 200; ++i) {
      brackwin_core::state::Project p{fmt::format("project-{}", i), {}, true};
      for (int j = 0; j < 50; ++j) p.sessions.push_back(fmt::format("session {} of project {}", j, i));
      v.model.projects.push_back(std::move(p));
    }
    v.sidebar.clock = [] { return 0.0; };
    v.sidebar.sidebar_refreshed_at = 0;
  });
  w.app.run_until_idle();
  w.frames(state);
}
BENCHMARK(BM_FrameSidebar200x50)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The picker's matches over a tree of 2,000 entries, as every render while it is open.
void BM_FilePickerMatches2000(benchmark::State& state) {
  Sandbox sandbox;
  const fs::path root = fs::current_path() / "tree";
  for (int d = 0; d < 40; ++d) {
    for (int f = 0; f < 49; ++f) testsupport::write_file(root / fmt::format("dir{}/file_{}_main.txt", d, f), "x");
  }
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.sidebar.tree = file_tree::FileTree::scan(root, brackwin::kProjectTreeLimit);
    v.model.file_picker_query = "main";
    for (auto _ : state) benchmark::DoNotOptimize(brackwin::workbench::file_picker_matches(v));
  });
}
BENCHMARK(BM_FilePickerMatches2000)->Unit(benchmark::kMicrosecond);

// Opening a 400 KB file (arg 0) and a 2 GiB sparse one (arg 1) in the editor.
void BM_OpenFileInViewer(benchmark::State& state) {
  Sandbox sandbox;
  const fs::path root = fs::current_path() / "open";
  testsupport::write_file(root / "small.txt", std::string(400000, 'a'));
  testsupport::write_file(root / "huge.txt", "head\n");
  if (::truncate((root / "huge.txt").c_str(), 2LL << 30) != 0) state.SkipWithError("truncate");
  const std::string name = state.range(0) == 0 ? "small.txt" : "huge.txt";
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.shell.project_root = root;
    for (auto _ : state) brackwin::workbench::open_file_in_viewer(v, name);
  });
}
BENCHMARK(BM_OpenFileInViewer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Saving a window's preferences on the UI thread: four panes, 500 archived and 500
// pinned ids, every action overridden.
void BM_PersistSettingsLarge(benchmark::State& state) {
  Sandbox sandbox;
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    v.model.set_split_layout(brackwin_core::split::SplitLayout::Quad);
    v.nb().ensure_pane_state(v);
    for (int i = 0; i < 500; ++i) {
      v.panes.archived_cli_sessions.insert("claude:archived-" + std::to_string(i));
      v.panes.pinned_cli_sessions.insert("codex:pinned-" + std::to_string(i));
    }
    for (auto action : brackwin_core::keybind::KeyAction::all()) {
      v.shell.key_overrides[action] = brackwin_core::keybind::Chord{"k", true, true, true};
    }
    for (auto _ : state) v.persist_settings();
  });
}
BENCHMARK(BM_PersistSettingsLarge)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

namespace {

// Counts every use of the keyring and of the account service.
struct Touches {
  std::atomic<int> keychain{0};
  std::atomic<int> requests{0};
};
struct CountingKeychain : auth::Keychain {
  std::shared_ptr<Touches> t;
  std::optional<std::pair<std::string, std::string>> tokens;  // what a lookup finds
  explicit CountingKeychain(std::shared_ptr<Touches> t) : t(std::move(t)) {}
  std::optional<std::pair<std::string, std::string>> load() override {
    ++t->keychain;
    return tokens;
  }
  bool store(const std::string&, const std::string&) override {
    ++t->keychain;
    return false;
  }
  void remove() override { ++t->keychain; }
  bool store_given_up() const override { return false; }
};
struct CountingHttp : auth::Http {
  std::shared_ptr<Touches> t;
  explicit CountingHttp(std::shared_ptr<Touches> t) : t(std::move(t)) {}
  base::Result<base::json::Json> get_json(const std::string&, const std::optional<std::string>&) override {
    ++t->requests;
    return base::Error("no service");
  }
  base::Result<base::json::Json> post_json(const std::string&, const base::json::Json&,
                                           const std::optional<std::string>&) override {
    ++t->requests;
    return base::Error("no service");
  }
};

}  // namespace

// Building the sign-in gate's element tree (waiting body with code and link), timed on
// its own inside the frame; it reads only the window's sign-in record.
void BM_LoginGateElementTree(benchmark::State& state) {
  Sandbox sandbox;
  auto touches = std::make_shared<Touches>();
  auto spent = std::make_shared<double>(0);
  brackwin::Neighbours n = brackwin::default_neighbours();
  n.render_login_gate = [spent](RootView& v, ui::Window& win, brackwin::RootCx& cx) {
    const auto t0 = std::chrono::steady_clock::now();
    auto e = brackwin::render_login_gate(v, win, cx);
    *spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return e;
  };
  Window w(std::make_shared<const brackwin::Neighbours>(std::move(n)));
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    auth::Account::Options o;
    o.keychain = std::make_shared<CountingKeychain>(touches);
    v.settings.account = std::make_shared<auth::Account>(sandbox.dir / "account.json", "http://127.0.0.1:9",
                                                         std::make_shared<CountingHttp>(touches), o);
    v.settings.signed_in = false;
    std::lock_guard lock(v.settings.login->mutex);
    v.settings.login->ui = {"WXYZ-1234", "https://account.example.test/device?c=WXYZ-1234", "pending", "", true, "", ""};
  });
  w.app.run_until_idle();
  for (auto _ : state) {
    *spent = 0;
    (void)w.view.update(w.app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
    w.app.run_until_idle();
    state.SetIterationTime(*spent);
  }
  state.counters["keychain"] = touches->keychain.load();
  state.counters["requests"] = touches->requests.load();
}
BENCHMARK(BM_LoginGateElementTree)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// 100 frames of the settings' Account tab drawn 45 ms apart (4.5 s in all, on the
// account's own clock): the window's account keeps its 5 s read cache, so the keyring,
// where the tokens are, is looked up once per 100 frames (the "keychain" counter).
void BM_AccountTabHundredFrames(benchmark::State& state) {
  Sandbox sandbox;
  const char* no_keychain = std::getenv("BRACKWIN_NO_KEYCHAIN");
  const std::optional<std::string> kept = no_keychain ? std::optional<std::string>(no_keychain) : std::nullopt;
  unsetenv("BRACKWIN_NO_KEYCHAIN");
  auto touches = std::make_shared<Touches>();
  auto keychain = std::make_shared<CountingKeychain>(touches);
  keychain->tokens.emplace("h.eyJzdWIiOiJ1MSIsImVtYWlsIjoiYUBiLmMifQ.sig", "refresh");
  // The tokens live in the keyring; the file keeps the rest of the record.
  testsupport::write_file(sandbox.dir / "account.json",
                          R"({"access":"","refresh":"","expiresAt":4102444800000,"userId":"u1"})");
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  Window w(frame_table());
  frame_state(w, false);
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx& cx) {
    auth::Account::Options o;
    o.keychain = keychain;
    o.monotonic = [clock] { return *clock; };
    v.settings.account = std::make_shared<auth::Account>(sandbox.dir / "account.json", "http://127.0.0.1:9",
                                                         std::make_shared<CountingHttp>(touches), o);
    v.model.settings_open = true;
    v.model.settings_page = brackwin::settings_views::kTabAccount;
    cx.notify();
  });
  w.app.run_until_idle();
  touches->keychain = 0;  // the setting-up frame's read
  int64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    *clock += std::chrono::seconds(6);  // the previous round's cache has run out
    state.ResumeTiming();
    for (int i = 0; i < 100; ++i) {
      (void)w.view.update(w.app, [](RootView&, brackwin::RootCx& cx) { cx.notify(); });
      w.app.run_until_idle();
      *clock += std::chrono::milliseconds(45);
    }
    frames += 100;
  }
  benchmark::DoNotOptimize(w.window->render_count());
  state.counters["keychain"] = benchmark::Counter(static_cast<double>(touches->keychain.load()) * 100 /
                                                  static_cast<double>(std::max<int64_t>(frames, 1)));
  state.counters["requests"] = touches->requests.load();
  if (kept) setenv("BRACKWIN_NO_KEYCHAIN", kept->c_str(), 1);
}
BENCHMARK(BM_AccountTabHundredFrames)->Unit(benchmark::kMillisecond)->Iterations(20);

// Starting a sign-in on the UI thread: the lock and the thread's start. The attempt
// runs against a closed loopback port and ends at once.
void BM_StartLogin(benchmark::State& state) {
  Sandbox sandbox;
  setenv("BRACKWIN_BILLING", "http://127.0.0.1:9", 1);
  setenv("BRACKWIN_NO_KEYCHAIN", "1", 1);
  Window w;
  (void)w.view.update(w.app, [&](RootView& v, brackwin::RootCx&) {
    v.model.composer_focus = false;
    for (auto _ : state) {
      v.start_login();
      state.PauseTiming();
      while (v.settings.login->snapshot().busy) std::this_thread::sleep_for(std::chrono::microseconds(200));
      state.ResumeTiming();
    }
  });
  unsetenv("BRACKWIN_BILLING");
}
BENCHMARK(BM_StartLogin)->Unit(benchmark::kMicrosecond)->Iterations(200)->Repetitions(5)->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
