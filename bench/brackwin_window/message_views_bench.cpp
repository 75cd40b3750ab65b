// The message views on the headless backend, warm caches unless said: one wheel step
// over a 10,000-message timeline, a streaming last message, a selection drag over a
// 12 KiB text, and copying a selection over 200 messages.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "brackwin/messages/view/message_views.h"
#include "brackwin/root_view.h"
#include "bench/brackwin_window/bench_sandbox.h"

namespace {

namespace fs = std::filesystem;
using brackwin::RootCx;
using brackwin::RootView;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using Clock = std::chrono::steady_clock;

bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// The focused pane as a virtual list of timeline items, the rest of the frame the
// production stand-ins (so the pane is 880 px wide in a 1440 × 900 window).
struct Timeline {
  bench_window::Sandbox sandbox;
  ui::App app{ui::make_headless_platform()};
  ui::Entity<RootView> view;
  ui::Window* window = nullptr;

  Timeline() {
    brackwin::Neighbours n = brackwin::default_neighbours();
    n.render_pane = [](RootView& v, size_t, ui::Window&, RootCx& cx) -> ui::AnyElement {
      return ui::div()
          .id("chat-timeline")
          .flex_1()
          .min_h(ui::px(0))
          .flex()
          .flex_col()
          .p(ui::rem(1))
          .child(ui::list(v.messages.timeline,
                          [self = cx.weak_entity()](size_t i, ui::Window& w, ui::App& a) {
                            ui::AnyElement out;
                            (void)self.update(a, [&](RootView& rv, RootCx& c) {
                              out = brackwin::render_timeline_item(rv, i, std::nullopt, w, c);
                            });
                            return out;
                          })
                     .flex_1()
                     .min_h(ui::px(0)));
    };
    brackwin::RootOptions o;
    o.neighbours = std::make_shared<const brackwin::Neighbours>(std::move(n));
    window = *app.open_window<RootView>(brackwin::standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      view = RootView::create(a, w, o);
      return view;
    });
    update([](RootView& v) {
      v.settings.signed_in = true;
      v.model.composer_focus = false;
      v.model.terminal_open = true;
    });
  }
  void update(const std::function<void(RootView&)>& f) {
    (void)view.update(app, [&](RootView& v, RootCx& cx) {
      f(v);
      cx.notify();
    });
    app.run_until_idle();
  }
  void set(std::vector<ChatMessage> messages) {
    update([&](RootView& v) {
      v.model.messages = std::move(messages);
      v.messages.timeline.reset(v.model.messages.size());
    });
    app.advance_clock(300);
    app.run_until_idle();
  }
  ui::Point centre() {
    auto b = window->find("chat-timeline");
    return b ? b->bounds.center() : ui::Point{720, 300};
  }
};

std::vector<ChatMessage> long_conversation(size_t n) {
  std::vector<ChatMessage> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (i % 10 < 3) {
      out.push_back({ChatRole::User, "질문 " + std::to_string(i) + ": how does **this** part work?"});
      continue;
    }
    switch (i % 4) {
      case 0:
        out.push_back({ChatRole::Assistant, "Paragraph " + std::to_string(i) +
                                                " with **bold**, `code` and https://example.com/p. 한글 문장도 섞여 있다."});
        break;
      case 1:
        out.push_back({ChatRole::Assistant, "Code:\n```\nint f(int x) {\n    return x * " + std::to_string(i) +
                                                ";\n}\n```\n"});
        break;
      case 2:
        out.push_back({ChatRole::Assistant,
                       "| a | b |\n|---|---|\n| " + std::to_string(i) + " | 둘 |\n| three | 4 |\n"});
        break;
      default:
        out.push_back({ChatRole::Assistant, "🔧 Read, Edit\n⟦tool_out⟧ok " + std::to_string(i) + "⟦/tool_out⟧"});
    }
  }
  return out;
}

void report(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
}

void BM_TimelineWheelStep10k(benchmark::State& state) {
  Timeline t;
  auto conversation = long_conversation(quick() ? 500 : 10'000);
  // The first frame over the conversation, every cache empty.
  const auto first = Clock::now();
  t.update([&](RootView& v) {
    v.model.messages = std::move(conversation);
    v.messages.timeline.reset(v.model.messages.size());
  });
  state.counters["cold_first_frame_ms"] =
      std::chrono::duration<double, std::milli>(Clock::now() - first).count();
  t.app.advance_clock(300);
  t.app.run_until_idle();
  // Memory stays flat when these match the figures after the last step.
  state.counters["arena_bytes_first"] = static_cast<double>(t.window->frame_arena_bytes());
  state.counters["styled_entries_first"] = static_cast<double>(t.view.read().messages.caches.styled.size());
  std::vector<double> ms;
  float direction = 1;
  int steps = 0;
  for (auto _ : state) {
    // Up for 500 steps, then down again: the same content stays in play.
    if (++steps % 500 == 0) direction = -direction;
    const auto start = Clock::now();
    t.window->dispatch_wheel(t.centre(), 0, direction, false, {});
    t.app.run_until_idle();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, ms);
  const auto& caches = t.view.read().messages.caches;
  state.counters["arena_bytes"] = static_cast<double>(t.window->frame_arena_bytes());
  state.counters["styled_entries"] = static_cast<double>(caches.styled.size());
  state.counters["segment_entries"] = static_cast<double>(caches.segments.size());
  state.counters["text_cache"] = static_cast<double>(t.window->text_cache_size());
}
BENCHMARK(BM_TimelineWheelStep10k)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 20 : 1000);

// Arguments: the reply's length in KiB around which it streams (0: from empty), and
// whether the session save of a streaming built-in reply runs as the window runs it:
// once a second, every 60th frame at 60 frames a second, its files written on the
// save's own thread while the next frames are drawn. `save_ms` is what a save takes on
// the drawing thread. The reply grows by 32,000 bytes from 16,000 bytes below that
// length, then starts again. `parses_per_frame` counts parses through the segment
// cache: a reply of kGrowingMessageBytes or more is parsed by its pane's GrowingMessage
// instead, at every frame, and only its appended part rendered again.
void BM_StreamingLastMessage(benchmark::State& state) {
  const bool saving = state.range(1) != 0;
  Timeline t;
  auto conversation = long_conversation(200);
  conversation.push_back({ChatRole::Assistant, ""});
  t.set(conversation);
  // 200 bytes per tick, mixed ASCII and Hangul (3 bytes each) with markup.
  std::string chunk = "streamed **words** 한글 ";
  while (chunk.size() < 200) chunk += 'w';
  chunk.resize(200);
  const size_t around = static_cast<size_t>(state.range(0)) * 1024;
  std::string start;
  while (start.size() + chunk.size() <= around - std::min<size_t>(around, 16'000)) start += chunk;
  t.update([&](RootView& v) {
    v.model.messages.back().text = start;
    // The focused pane's built-in turn runs: the save marks its reply's copy.
    if (saving) {
      v.nb().ensure_pane_state(v);
      v.panes.panes[v.model.active_pane].shared.running->store(true);
    }
  });
  std::vector<double> ms;
  std::vector<double> save_ms;
  uint64_t parses = 0, frames = 0;
  for (auto _ : state) {
    const uint64_t misses = t.view.read().messages.caches.segments.stats().misses;
    const auto begin = Clock::now();
    t.update([&](RootView& v) {
      auto& text = v.model.messages.back().text;
      if (text.size() + chunk.size() > start.size() + 32 * 1024) text = start;
      text += chunk;
      v.messages.timeline.remeasure(v.model.messages.size() - 1, v.model.messages.size());
      v.messages.timeline.scroll_to_end();
      if (saving && frames % 60 == 0) {
        const auto save_begin = Clock::now();
        v.save_session();
        save_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - save_begin).count());
      }
    });
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
    parses += t.view.read().messages.caches.segments.stats().misses - misses;
    ++frames;
  }
  report(state, ms);
  if (saving) {
    t.update([](RootView& v) { v.panes.panes[v.model.active_pane].shared.running->store(false); });
    t.view.read().sessions->wait_idle();
    std::sort(save_ms.begin(), save_ms.end());
    if (!save_ms.empty()) state.counters["save_ms"] = save_ms[save_ms.size() / 2];
  }
  state.counters["parses_per_frame"] = frames ? static_cast<double>(parses) / static_cast<double>(frames) : 0;
}
BENCHMARK(BM_StreamingLastMessage)
    ->Args({0, 0})
    ->Args({64, 0})
    ->Args({1024, 0})
    ->Args({64, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(quick() ? 10 : 160);

void BM_SelectionDrag12KiB(benchmark::State& state) {
  Timeline t;
  std::string text;
  while (text.size() < 12 * 1024) text += "selectable words in a long paragraph, 선택 가능한 글자. ";
  t.set({{ChatRole::User, "start"}, {ChatRole::Assistant, text}});
  const auto id = fmt::format("seltext/{}", 1 * 100'000);
  const auto b = t.window->find(id);
  if (!b) {
    state.SkipWithError("text not drawn");
    return;
  }
  // The part of the text inside the timeline's view (the list shows its end).
  const auto view = t.window->find("chat-timeline");
  ui::Bounds box = b->bounds;
  if (view) {
    const float top = std::max(box.y, view->bounds.y + 20), bottom = std::min(box.bottom(), view->bounds.bottom() - 20);
    box.y = top;
    box.height = std::max(1.0f, bottom - top);
  }
  t.window->dispatch_mouse_down({box.x + 2, box.y + 2}, ui::MouseButton::Left, {});
  t.app.run_until_idle();
  std::vector<double> ms;
  const uint64_t layouts = t.window->text_layouts_created();
  const uint64_t renders = t.window->render_count();
  int step = 0;
  for (auto _ : state) {
    const float y = box.y + 2 + static_cast<float>(step++ % 40) * (std::max(1.0f, box.height - 4) / 40);
    const auto start = Clock::now();
    t.window->dispatch_mouse_move({box.x + box.width / 2, y}, ui::button_bit(ui::MouseButton::Left), {});
    t.app.run_until_idle();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  report(state, ms);
  state.counters["renders_per_move"] =
      static_cast<double>(t.window->render_count() - renders) / static_cast<double>(std::max(1, step));
  state.counters["layouts_per_move"] =
      static_cast<double>(t.window->text_layouts_created() - layouts) / static_cast<double>(std::max(1, step));
}
BENCHMARK(BM_SelectionDrag12KiB)->Unit(benchmark::kMillisecond)->Iterations(quick() ? 10 : 80);

void BM_CopySelection200(benchmark::State& state) {
  Timeline t;
  t.set(long_conversation(200));
  t.update([](RootView& v) {
    v.messages.selection = brackwin::MessageSelection{0, {0, brackwin::kUserTextSegment, 0}, {199, 0, 1000}};
  });
  for (auto _ : state) {
    bool copied = false;
    (void)t.view.update(t.app, [&](RootView& v, RootCx&) { copied = brackwin::copy_selection(v, t.app); });
    benchmark::DoNotOptimize(copied);
  }
}
BENCHMARK(BM_CopySelection200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
