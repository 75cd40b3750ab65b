// The editor's and the search bar's frames on the headless backend: the first frame of
// a large file and of a long line, a keystroke's frame (and what it keeps) in both, the
// in-file search over a long line, an input-method replace and its offset answer, and
// the search bar over a long terminal history.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>

#include <filesystem>

#include "brackwin/root_view.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/ime_bridge.h"
#include "bench/brackwin_window/bench_sandbox.h"

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;

using bench_window::Sandbox;

struct Window {
  Sandbox sandbox;
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;
  Window() {
    brackwin::RootOptions o;
    o.neighbours = std::make_shared<const brackwin::Neighbours>(brackwin::default_neighbours());
    auto opened = app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    window = *opened;
    update([](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
    });
  }
  void update(const std::function<void(RootView&)>& f) {
    (void)view.update(app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
  }
  void frame() { app.run_until_idle(); }
};

// 10,000 lines, 400,000 bytes (or `lines` lines of 40 bytes).
std::string large_text(int lines = 10000) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(39, 'x');
    text += line + "\n";
  }
  return text;
}

void open_large(RootView& v, const std::string& text) {
  v.model.open_editor(brackwin_core::state::FileEditor::create("big.txt", "/nonexistent/big.txt", text, false));
  v.workbench.editor_list_items = brackwin::kEditorListUnset;
}

void BM_EditorFirstFrame400k(benchmark::State& state) {
  Window w;
  const std::string text = large_text();
  for (auto _ : state) {
    w.update([&](RootView& v) { open_large(v, text); });
    w.frame();
  }
}
BENCHMARK(BM_EditorFirstFrame400k)->Unit(benchmark::kMillisecond);

void BM_EditorKeystrokeFrame400k(benchmark::State& state) {
  Window w;
  const std::string text = large_text();
  w.update([&](RootView& v) { open_large(v, text); });
  w.frame();
  for (auto _ : state) {
    w.window->dispatch_text_input("a");
    w.frame();
  }
}
BENCHMARK(BM_EditorKeystrokeFrame400k)->Unit(benchmark::kMillisecond);

// A keystroke's frame with the caret on the last of 20,000 lines (after cmd+down), the
// view kept on the caret's line.
void BM_EditorKeystrokeFrame20kLinesAtEnd(benchmark::State& state) {
  Window w;
  const std::string text = large_text(20000);
  w.update([&](RootView& v) { open_large(v, text); });
  w.frame();
  ui::KeyDownEvent end;
  end.key = "down";
  end.modifiers.cmd = true;
  w.window->dispatch_key_down(end);
  w.frame();
  for (auto _ : state) {
    w.window->dispatch_text_input("a");
    w.frame();
  }
}
BENCHMARK(BM_EditorKeystrokeFrame20kLinesAtEnd)->Unit(benchmark::kMillisecond);

// The input method's replace in the middle of a 20,000-line file, frame excluded.
void BM_ImeReplace20kLines(benchmark::State& state) {
  Window w;
  const std::string text = large_text(20000);
  w.update([&](RootView& v) {
    open_large(v, text);
    v.model.editor->buffer.move_to(text.size() / 2, false);
  });
  w.frame();
  ui::InputHandler* handler = w.window->active_input_handler();
  for (auto _ : state) handler->replace_text_in_range(std::nullopt, "a");
}
BENCHMARK(BM_ImeReplace20kLines)->Unit(benchmark::kMicrosecond);

// The platform's replace with no range (the marked text or the selection), frame excluded.
void BM_ImeReplace400k(benchmark::State& state) {
  Window w;
  const std::string text = large_text();
  w.update([&](RootView& v) { open_large(v, text); });
  w.frame();
  ui::InputHandler* handler = w.window->active_input_handler();
  for (auto _ : state) handler->replace_text_in_range(std::nullopt, "a");
}
BENCHMARK(BM_ImeReplace400k)->Unit(benchmark::kMicrosecond);

void BM_SelectedTextRangeAtEnd400k(benchmark::State& state) {
  Window w;
  const std::string text = large_text();
  w.update([&](RootView& v) { open_large(v, text); });
  w.frame();
  ui::InputHandler* handler = w.window->active_input_handler();
  for (auto _ : state) benchmark::DoNotOptimize(handler->selected_text_range());
}
BENCHMARK(BM_SelectedTextRangeAtEnd400k)->Unit(benchmark::kMicrosecond);

// One line of 400,000 bytes: words of source-like text, no line feed.
std::string one_line(size_t bytes = 400000) {
  std::string text;
  text.reserve(bytes + 16);
  for (int i = 0; text.size() < bytes; ++i) text += "value_" + std::to_string(i % 1000) + " = needle(x); ";
  text.resize(bytes);
  return text;
}

void open_text(RootView& v, const std::string& text, bool read_only) {
  v.model.open_editor(brackwin_core::state::FileEditor::create("one.txt", "/nonexistent/one.txt", text, read_only));
  v.workbench.editor_list_items = brackwin::kEditorListUnset;
}

// The first frame of a file whose one line is 400 KB (arg 0: text; arg 1: 400,000 NUL
// bytes, as the read-only excerpt of a sparse file shows them). Each round's text starts
// with another number of spaces, so that no row is one the text cache still holds.
void BM_EditorFirstFrameLongLine(benchmark::State& state) {
  Window w;
  const std::string base = state.range(0) == 0 ? one_line() : std::string(400000, '\0');
  size_t round = 0;
  for (auto _ : state) {
    const std::string text = std::string(++round % 500, ' ') + base;
    w.update([&](RootView& v) { open_text(v, text, state.range(0) == 1); });
    w.frame();
  }
}
BENCHMARK(BM_EditorFirstFrameLongLine)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A key typed into the middle of a 400 KB line, with its frame; the counter is the heap
// the keys kept, per key, once the text cache has settled.
void BM_EditorKeystrokeLongLine(benchmark::State& state) {
  Window w;
  const std::string text = one_line();
  w.update([&](RootView& v) {
    open_text(v, text, false);
    v.model.editor->buffer.move_to(text.size() / 2, false);
  });
  w.frame();
  // Past the cache's age limit, so that what stays is what every key keeps.
  for (int i = 0; i < 150; ++i) {
    w.window->dispatch_text_input("a");
    w.frame();
  }
  const size_t before = mallinfo2().uordblks;
  uint64_t keys = 0;
  for (auto _ : state) {
    w.window->dispatch_text_input("a");
    w.frame();
    ++keys;
  }
  const size_t after = mallinfo2().uordblks;
  state.counters["heap_per_key_B"] =
      keys == 0 ? 0.0 : static_cast<double>(after > before ? after - before : 0) / static_cast<double>(keys);
}
BENCHMARK(BM_EditorKeystrokeLongLine)->Unit(benchmark::kMillisecond);

// The in-file search over a 400 KB line with 40,000 hits: the frame after a query is
// typed, which finds the hits, counts them and draws those in sight (the file's own
// first frame is not timed). Each round's text is another, so no row comes from the cache.
void BM_EditorFindLongLine(benchmark::State& state) {
  Window w;
  std::string base;
  while (base.size() < 400000) base += "ab needle ";
  base.resize(400000);
  size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string text = std::string(++round % 500, ' ') + base;
    w.update([&](RootView& v) {
      open_text(v, text, true);
      v.model.search_open = true;
      v.model.search_file = true;
      v.model.search_query.clear();
    });
    w.frame();
    state.ResumeTiming();
    w.update([&](RootView& v) { v.model.search_query = "needle"; });
    w.frame();
  }
  w.update([&](RootView& v) { state.counters["hits"] = static_cast<double>(brackwin::file_search_hits(v).size()); });
}
BENCHMARK(BM_EditorFindLongLine)->Unit(benchmark::kMillisecond);

// The bar's share of a frame in terminal mode over 10,000 history lines: the same frame
// with the bar closed is the baseline (arg 0), with it open over its hits arg 1.
void BM_SearchBarFrameTerminal10k(benchmark::State& state) {
  Window w;
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) lines.push_back("output line " + std::to_string(i) + (i % 100 == 0 ? " needle" : ""));
  const bool open = state.range(0) == 1;
  w.update([&](RootView& v) {
    v.model.composer_focus = false;
    v.model.terminal_open = true;
    v.model.search_open = open;
    v.model.search_terminal = true;
    v.model.search_query = "needle";
    v.workbench.term_search.recompute(v.model.search_query, lines, 24);
  });
  w.frame();
  for (auto _ : state) {
    w.update([](RootView&) {});
    w.frame();
  }
}
BENCHMARK(BM_SearchBarFrameTerminal10k)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
