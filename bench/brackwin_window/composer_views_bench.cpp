// The composer's frames on the headless backend: the stack with (nearly) every row
// shown against the same window without a composer, typing into a long draft (shaped
// text layouts per keystroke and per tick), and a frame with the mention popover over a
// 2,000-file tree.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/approval.h"
#include "bench/brackwin_window/bench_sandbox.h"
#include "brackwin/root_view.h"
#include "brackwin/updates/cli_version_check.h"
#include "file_tree/file_tree.h"

namespace {

namespace fs = std::filesystem;
using brackwin::PaneMode;
using brackwin::RootCx;
using brackwin::RootView;
using bench_window::Sandbox;

struct Window {
  Sandbox sandbox;
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;
  explicit Window(const std::function<void(brackwin::Neighbours&)>& table = nullptr) {
    brackwin::RootOptions o;
    auto n = brackwin::default_neighbours();
    if (table) table(n);
    o.neighbours = std::make_shared<const brackwin::Neighbours>(std::move(n));
    auto opened = app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    window = *opened;
    update([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.composer_focus = false;
    });
  }
  void update(const std::function<void(RootView&)>& f) {
    (void)view.update(app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    app.run_until_idle();
  }
  void frames(benchmark::State& state) {
    for (auto _ : state) {
      (void)view.update(app, [](RootView&, RootCx& cx) { cx.notify(); });
      app.run_until_idle();
    }
  }
};

// Nine CLI slash entries and nine quick replies, as the composer logic would give them.
void cli_answers(brackwin::Neighbours& n) {
  n.cli_slash_matches = [](RootView& v) {
    if (v.model.draft != "/") return std::vector<std::string>{};
    std::vector<std::string> out;
    for (int i = 0; i < 9; ++i) out.push_back("command-" + std::to_string(i));
    return out;
  };
  n.cli_slash_selected = [](RootView&) -> size_t { return 4; };
  n.active_cli_options = [](RootView&) {
    brackwin::Neighbours::Prompts out;
    for (int i = 1; i <= 9; ++i) out.emplace_back(std::to_string(i), "Option number " + std::to_string(i));
    return out;
  };
}

void no_composer(brackwin::Neighbours& n) {
  n.render_composer = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement { return ui::div(); };
}

// A project of `files` files under src/, scanned into the window's tree.
void project(RootView& v, const fs::path& dir, size_t files) {
  for (size_t i = 0; i < files; ++i) {
    const fs::path f = dir / "src" / ("mod" + std::to_string(i / 50)) / ("main_" + std::to_string(i) + ".rs");
    fs::create_directories(f.parent_path());
    std::ofstream(f) << "x";
  }
  v.shell.project_root = dir;
  v.sidebar.tree = file_tree::FileTree::scan(dir, 2000);
}

// Two panes; the focused one built-in with the approval dock, a CLI card, the other
// pane answering, two update offers, a queued prompt, 20 suggestions, 10 attachments
// and the mention popover (8 rows) over the draft.
void builtin_rows(RootView& v) {
  v.model.set_split_layout(brackwin_core::split::SplitLayout::LeftRight);
  v.model.pane_roots = {v.shell.project_root.string(), v.shell.project_root.string()};
  v.nb().ensure_pane_state(v);
  {
    std::lock_guard lock(v.composer.perm->mu);
    v.composer.perm->pending = "cargo test --workspace";
    v.composer.perm->request = 1;
  }
  auto& p = v.panes.panes[0];
  p.cli_permission = agent::bridge::event::PermissionRequest{"r", "Bash", std::string(400, 'x'), "{}"};
  p.queued = "queued\nprompt";
  v.panes.panes[1].shared.running->store(true);
  {
    std::lock_guard lock(v.settings.cli_updates->mutex);
    v.settings.cli_updates->offers = {{agent::bridge::Provider::Claude, "1.0.0", "2.0.0"},
                                      {agent::bridge::Provider::Codex, "0.1.0", "0.2.0"}};
  }
  v.model.suggestions.clear();
  for (int i = 0; i < 20; ++i) v.model.suggestions.push_back("Suggestion number " + std::to_string(i));
  v.model.attachments.clear();
  for (int i = 0; i < 10; ++i) v.model.attachments.push_back("/p/src/file_" + std::to_string(i) + ".rs");
  v.model.set_draft("look at @main");
}

// The same for a Claude pane: card, question dock, 9 quick replies would exclude each
// other, so the quick replies show and the CLI slash popover (9 rows) is open.
void cli_rows(RootView& v) {
  builtin_rows(v);
  v.panes.panes[0].mode = PaneMode::Claude;
  v.model.set_draft("/");
}

// Frames of the window with `table`'s entries over a 400-file project in `rows`'s state.
void frames_of(benchmark::State& state, const std::function<void(brackwin::Neighbours&)>& table,
               void (*rows)(RootView&)) {
  Window w(table);
  w.update([&](RootView& v) {
    project(v, w.sandbox.dir / "work" / "proj", 400);
    rows(v);
  });
  w.frames(state);
}

void BM_FrameComposerBuiltInRows(benchmark::State& state) { frames_of(state, nullptr, builtin_rows); }
BENCHMARK(BM_FrameComposerBuiltInRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FrameComposerCliRows(benchmark::State& state) { frames_of(state, cli_answers, cli_rows); }
BENCHMARK(BM_FrameComposerCliRows)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same window state drawn without a composer: the difference is the composer's.
void BM_FrameWithoutComposer(benchmark::State& state) { frames_of(state, no_composer, builtin_rows); }
BENCHMARK(BM_FrameWithoutComposer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// One typed character into a 10,000-character draft per iteration; the counter gives
// the text layouts shaped per keystroke.
void BM_TypingIntoLongDraft(benchmark::State& state) {
  Window w;
  std::string draft;
  while (draft.size() < 10000) draft += "lorem ipsum ";
  w.update([&](RootView& v) {
    v.model.set_draft(draft);
    v.model.composer_focus = true;
  });
  const uint64_t before = w.window->text_layouts_created();
  uint64_t keys = 0;
  for (auto _ : state) {
    w.update([](RootView& v) { v.model.composer_insert("a"); });
    ++keys;
  }
  state.counters["layouts_per_key"] =
      static_cast<double>(w.window->text_layouts_created() - before) / static_cast<double>(keys);
}
BENCHMARK(BM_TypingIntoLongDraft)->Unit(benchmark::kMillisecond);

// One typed character into a one-megabyte draft of a single line (a pasted log or
// data blob) per iteration: only the part around the caret is shaped.
void BM_TypingIntoMegabyteLine(benchmark::State& state) {
  Window w;
  const std::string draft(1 << 20, 'x');
  w.update([&](RootView& v) {
    v.model.set_draft(draft);
    v.model.composer_focus = true;
  });
  for (auto _ : state) w.update([](RootView& v) { v.model.composer_insert("a"); });
}
BENCHMARK(BM_TypingIntoMegabyteLine)->Unit(benchmark::kMillisecond);

// Caret-blink ticks over the same draft: no text layout at all.
void BM_BlinkTicksOverLongDraft(benchmark::State& state) {
  Window w;
  std::string draft;
  while (draft.size() < 10000) draft += "lorem ipsum ";
  w.update([&](RootView& v) {
    v.model.set_draft(draft);
    v.model.composer_focus = true;
  });
  const uint64_t before = w.window->text_layouts_created();
  for (auto _ : state) {
    (void)w.view.update(w.app, [](RootView& v, RootCx& cx) { v.tick(cx); });
    w.app.run_until_idle();
  }
  state.counters["layouts"] = static_cast<double>(w.window->text_layouts_created() - before);
}
BENCHMARK(BM_BlinkTicksOverLongDraft)->Unit(benchmark::kMillisecond);

// A frame with the mention popover over a 2,000-file tree (the search runs per frame).
void BM_FrameMentionPopover2000(benchmark::State& state) {
  Window w;
  w.update([&](RootView& v) {
    project(v, w.sandbox.dir / "work" / "big", 2000);
    v.model.set_draft("fix @main_19");
  });
  w.frames(state);
}
BENCHMARK(BM_FrameMentionPopover2000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_MentionSearch2000(benchmark::State& state) {
  Window w;
  w.update([&](RootView& v) { project(v, w.sandbox.dir / "work" / "big", 2000); });
  (void)w.view.update(w.app, [&](RootView& v, RootCx&) {
    for (auto _ : state) benchmark::DoNotOptimize(v.sidebar.tree.search("main_19", 8));
  });
}
BENCHMARK(BM_MentionSearch2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
