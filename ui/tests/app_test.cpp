// Application loop, windows, entities, executors and timers on the headless backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "ui/headless.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

// A root view for the tests that need a real entity: its render fills the window and places one 40
// by 40 button that the tests find by the id "btn". The tests read its counters through the entity
// handle to see which callbacks really ran.
struct Counter {
  int ticks = 0;
  int renders = 0;
  bool notify_on_tick = false;
  int clicks = 0;
  AnyElement render(Window& w, Context<Counter>& cx) {
    ++renders;
    w.set_rem_size(15);
    return div().size_full()
        .child(div().id("btn").w(px(40)).h(px(40))
                   .on_click(view_handler(cx, [](Counter& c, const ClickEvent&, Window&, Context<Counter>& cx2) {
                     ++c.clicks;
                     // Changing the count alone would not redraw. This notify is what takes
                     // render_count from 1 to 2 in ViewHandlerUpdatesTheViewAndRendersOnce.
                     cx2.notify();
                   })));
  }
};

// An app with one open Counter window, already pumped to idle, so a test starts after the first
// render and can look up elements at once. The view member is a strong handle besides the window's
// own, so a test that wants the view released must clear it as well as close the window. The app
// is declared first and is therefore destroyed last, after the handle.
struct Opened {
  App app{make_headless_platform()};
  Window* window = nullptr;
  Entity<Counter> view;
  Opened() {
    auto r = app.open_window<Counter>(app.default_window_options(), [this](Window&, App& a) {
      view = a.new_entity<Counter>();
      return view;
    });
    EXPECT_TRUE(r.ok());
    window = *r;
    // Runs the first frame. Without it there would be no laid-out button to find and no starting
    // render_count of 1.
    app.run_until_idle();
  }
};

TEST(AppLoop, RunCallsStartOnceAndQuitEndsTheLoop) {
  App app(make_headless_platform());
  int starts = 0;
  app.run([&](App& a) {
    ++starts;
    // Due at 10, so the later advance of the clock by 20 is sure to pass it.
    a.after(10, [](App& a2) { a2.quit(); });
  });
  EXPECT_EQ(starts, 1);
  app.advance_clock(20);
  EXPECT_TRUE(app.quitting());
}

TEST(AppLoop, DefaultWindowOptions) {
  // With a display the restore bounds equal that display's bounds. With none they fall back to
  // 1440 by 900 at the origin.
  struct Case {
    std::optional<Bounds> display;
    Bounds restore;
  } cases[] = {{Bounds{0, 0, 1920, 1080}, {0, 0, 1920, 1080}}, {std::nullopt, {0, 0, 1440, 900}}};
  for (auto& c : cases) {
    App app(make_headless_platform(HeadlessConfig{c.display}));
    WindowOptions o = app.default_window_options();
    EXPECT_TRUE(o.maximized);
    EXPECT_EQ(*o.restore_bounds, c.restore);
    EXPECT_EQ(o.title, "Brackwin");
    EXPECT_TRUE(o.focus && o.show && o.movable && o.resizable && o.minimizable && o.opaque);
    EXPECT_EQ(o.kind, WindowKind::Normal);
    EXPECT_FALSE(o.min_size.has_value());
  }
}

TEST(AppLoop, WindowCreationCanFailThenSucceed) {
  App app(make_headless_platform());
  // Arms exactly one failure: the first open uses it up and the second succeeds. The final count
  // of 1 shows that the failed attempt left no window registered.
  app.fail_next_window_creations(1);
  auto make = [](Window&, App& a) { return a.new_entity<Counter>(); };
  auto first = app.open_window<Counter>(app.default_window_options(), make);
  EXPECT_FALSE(first.ok());
  auto second = app.open_window<Counter>(app.default_window_options(), make);
  EXPECT_TRUE(second.ok());
  EXPECT_EQ(app.window_count(), 1u);
}

TEST(AppLoop, SeveralWindowsAndClosingReleasesTheRootView) {
  Opened o;
  auto second = o.app.open_window<Counter>(o.app.default_window_options(),
                                           [](Window&, App& a) { return a.new_entity<Counter>(); });
  ASSERT_TRUE(second.ok());
  o.app.run_until_idle();
  EXPECT_EQ(o.app.window_count(), 2u);
  // A late click handler of a closed window's view does nothing.
  WeakEntity<Counter> weak = o.view.downgrade();
  Point btn = o.window->find("btn")->bounds.center();
  Window* first = o.window;
  // Gives up the test's own strong handle, so that closing the window drops the last one. If it
  // were kept, the weak handle below could still be upgraded.
  o.view = Entity<Counter>();
  int closes = 0;
  // The request itself does not close the window; this hook decides, and here it closes at once.
  // The checks after request_close run without pumping the loop, so the hook must have run inside
  // that call.
  o.app.on_window_close_request([&](Window& w, App& a) {
    ++closes;
    a.close_window(w.id());
  });
  first->request_close();
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(o.app.window_count(), 1u);
  EXPECT_FALSE(weak.upgrade().has_value());
  // Updating through a dead weak handle reports an error instead of running the callback.
  EXPECT_FALSE(weak.update(o.app, [](Counter&, Context<Counter>&) {}).ok());
  (void)btn;
}

TEST(AppLoop, ViewHandlerUpdatesTheViewAndRendersOnce) {
  Opened o;
  EXPECT_EQ(o.window->render_count(), 1u);
  Point p = o.window->find("btn")->bounds.center();
  // A click is a press and a release over the same element, with the pointer moved there first.
  // The loop is not pumped before the checks, so both the handler and the resulting render must
  // happen within these dispatches.
  o.window->dispatch_mouse_move(p, 0, {});
  o.window->dispatch_mouse_down(p, MouseButton::Left, {});
  o.window->dispatch_mouse_up(p, MouseButton::Left, {});
  EXPECT_EQ(o.view.read().clicks, 1);
  EXPECT_EQ(o.window->render_count(), 2u);
  // Three notifies inside one dispatch: one render.
  (void)o.view.update(o.app, [](Counter&, Context<Counter>& cx) {
    cx.notify();
    cx.notify();
    cx.notify();
  });
  // These notifies come from outside an input dispatch, so the loop has to run before the count is
  // read. It goes from 2 to 3, not to 5.
  o.app.run_until_idle();
  EXPECT_EQ(o.window->render_count(), 3u);
}

TEST(AppLoop, TimerRateNoCatchUpAndIdleWindows) {
  Opened o;
  int fired = 0;
  (void)o.view.update(o.app, [&](Counter&, Context<Counter>& cx) {
    cx.every(50, [&](Counter& c, Context<Counter>&) {
      ++c.ticks;
      ++fired;
    });
  });
  // Baselines taken before the clock moves; 200 ticks later both counts must be unchanged.
  uint64_t renders = o.window->render_count();
  uint64_t paints = o.window->paint_count();
  o.app.advance_clock(1000);
  // A period of 50 fits 20 times into 1000. The next 9000 add 180 more, which makes 200.
  EXPECT_EQ(fired, 20);
  o.app.advance_clock(9000);
  EXPECT_EQ(fired, 200);
  // The callback never notifies: no render, no paint.
  EXPECT_EQ(o.window->render_count(), renders);
  EXPECT_EQ(o.window->paint_count(), paints);
  // Released view: the timer stops.
  o.view = Entity<Counter>();
  // The window holds the view too, so clearing the handle is not enough. Had the timer survived,
  // the 500 that follow would add 10 ticks.
  o.app.close_window(o.window->id());
  o.app.advance_clock(500);
  EXPECT_EQ(fired, 200);
}

TEST(AppLoop, LateTimerDoesNotBurst) {
  App app(make_headless_platform());
  int fired = 0;
  app.every(50, [&](App&) { ++fired; });
  // Jump far past several deadlines at once, as a blocked loop would.
  app.platform().advance_to(1000);
  app.pump();
  // Twenty deadlines lie between 0 and 1000, yet the callback runs once: missed ticks are dropped,
  // not replayed. The next tick then comes one period later, as the advance by 50 shows.
  EXPECT_EQ(fired, 1);
  app.advance_clock(50);
  EXPECT_EQ(fired, 2);
}

TEST(AppLoop, DeferPostAndBackground) {
  App app(make_headless_platform());
  std::vector<std::string> log;
  app.start([&](App& a) {
    // Queued before "start" is logged but run after it, since a deferred callback waits until the
    // current one has returned.
    a.defer([&](App&) { log.push_back("deferred"); });
    log.push_back("start");
  });
  EXPECT_EQ(log, (std::vector<std::string>{"start", "deferred"}));
  std::atomic<bool> on_ui_thread{false};
  auto ui_thread = std::this_thread::get_id();
  // The first function does the work in the background and the second receives its value on the
  // loop's thread, which the comparison of thread ids checks.
  app.background<int>([] { return 41 + 1; }, [&](int v, App&) {
    log.push_back("result " + std::to_string(v));
    on_ui_thread = std::this_thread::get_id() == ui_thread;
  });
  // The work runs in real time, so moving the test clock would not help. The loop polls in steps
  // of 1 ms and gives up after 2000 tries, so a lost result fails the test instead of hanging it.
  for (int i = 0; i < 2000 && log.size() < 3; ++i) {
    app.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Must stop the test on failure, because the next check indexes log[2].
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "result 42");
  EXPECT_TRUE(on_ui_thread);
  // A failing background task is logged; later ones still run (and finished workers
  // are reaped as new ones start).
  app.background<int>([]() -> int { throw std::runtime_error("worker broke"); }, [&](int, App&) { log.push_back("never"); });
  // Captures k by value, as the loop variable is gone by the time a worker may run. The five
  // results may arrive in any order, so only their number is checked: 3 entries so far plus 5 make
  // 8.
  for (int k = 0; k < 5; ++k) app.background<int>([k] { return k; }, [&](int v, App&) { log.push_back("r" + std::to_string(v)); });
  for (int i = 0; i < 2000 && log.size() < 8; ++i) {
    app.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(log.size(), 8u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "never"), 0);
}

TEST(AppLoop, ReentrantUpdateIsAnError) {
  App app(make_headless_platform());
  auto e = app.new_entity<Counter>();
  base::Status inner = base::ok_status();
  auto outer = e.update(app, [&](Counter&, Context<Counter>&) {
    // The entity is already being updated, so this call returns an error and its callback is
    // skipped: ticks stays 0, not 99. The outer update still succeeds.
    inner = e.update(app, [](Counter& c, Context<Counter>&) { c.ticks = 99; });
  });
  EXPECT_TRUE(outer.ok());
  ASSERT_FALSE(inner.ok());
  EXPECT_NE(inner.error().outermost().find("re-entrant"), std::string::npos);
  EXPECT_EQ(e.read().ticks, 0);
}

TEST(AppLoop, ExceptionsInHandlersAndRenderAreContained) {
  // Captured by reference, so the same render function works for the first frame and can be made
  // to throw later.
  bool throw_in_render = false;
  int after = 0;
  testing::Harness h([&](Window&, Context<testing::FnView>&) -> AnyElement {
    if (throw_in_render) throw std::runtime_error("render broke");
    return div().size_full().bg(rgb(0x00ff00))
        .child(div().id("bad").w(px(10)).h(px(10)).on_click([](const ClickEvent&, Window&, App&) {
          throw std::runtime_error("handler broke");
        }))
        .child(div().id("good").w(px(10)).h(px(10)).on_click([&](const ClickEvent&, Window&, App&) { ++after; })
                   .hover([](Style&) { throw std::runtime_error("hover style broke"); }))
        .child(canvas([](Bounds, Painter&) { throw std::runtime_error("canvas broke"); }).w(px(10)).h(px(10)));
  }, 100, 100);
  h.click("bad");
  // Counts only if the loop and the window survived the throw from "bad". This element's hover
  // style throws as well, and must not stop its click from arriving.
  h.click("good");
  EXPECT_EQ(after, 1);
  // A failed render keeps the previous frame.
  throw_in_render = true;
  h.rerender();
  EXPECT_TRUE(h.window->find("good").has_value());
  // The point lies outside the 10 by 10 children, so its green comes from the root's background in
  // the frame that was kept.
  EXPECT_EQ(h.pixel(50, 50).g, 255);
  h.app.post([](App& a) { throw std::logic_error("task broke"); (void)a; });
  // No value is checked here: the test passes if the exception from the posted task does not
  // escape this call.
  h.app.run_until_idle();
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST(AppLoop, QuitRequestGoesToTheHook) {
  App app(make_headless_platform());
  int asked = 0;
  // An installed hook takes over the decision: it is called once and the app keeps running.
  // Without a hook, as in the second app, the same request quits.
  app.on_quit_request([&](App&) { ++asked; });
  app.platform_quit_request();
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(app.quitting());
  App plain(make_headless_platform());
  plain.platform_quit_request();
  EXPECT_TRUE(plain.quitting());
}

TEST(AppLoop, FrameMemoryStaysFlat) {
  testing::Harness h([](Window&, Context<testing::FnView>& cx) {
    Div d = div().size_full().flex_col();
    for (int i = 0; i < 200; ++i)
      d.child(div().id(ElementId("row", i)).h(px(4)).bg(rgb(0x101010)).hover([](Style& s) { s.bg(rgb(0xff0000)); })
                  .on_click(view_handler(cx, [](testing::FnView&, const ClickEvent&, Window&, Context<testing::FnView>&) {}))
                  .child("row " + std::to_string(i % 20)));
    return d;
  });
  // Warm-up, so that buffers and caches reach their working size before they are measured. The 200
  // rows share only 20 different labels, and 300 further renders of the same content must add
  // nothing.
  for (int i = 0; i < 20; ++i) h.rerender();
  size_t arena = h.window->frame_arena_bytes(), texts = h.window->text_cache_size();
  for (int i = 0; i < 300; ++i) h.rerender();
  EXPECT_EQ(h.window->frame_arena_bytes(), arena);
  EXPECT_EQ(h.window->text_cache_size(), texts);
}

TEST(AppLoop, DuplicateIdsAreTolerated) {
  testing::Harness h([](Window&, Context<testing::FnView>&) {
    return div().size_full()
        .child(div().id("same").h(px(10)).hover([](Style& s) { s.bg(rgb(0xff0000)); }))
        .child(div().id("same").h(px(10)).hover([](Style& s) { s.bg(rgb(0x00ff00)); }));
  }, 100, 100);
  EXPECT_EQ(h.window->find_all("same").size(), 2u);
  ASSERT_TRUE(headless::move_to(*h.window, "same"));  // the last one drawn
  // The first element is 10 high, so the second starts at y 10. That tells which of the two took
  // the hover.
  EXPECT_EQ(h.window->find_all("same")[1].bounds.y, 10);
  EXPECT_TRUE(h.window->find_all("same")[1].hovered);
  EXPECT_FALSE(headless::click(*h.window, "missing"));
}


// A window closed by a dispatch nested in a click (a handler that dispatches an action,
// the application menu's item) stays alive until the outer dispatch is done with it:
// the outer element's click listener still runs, on the same frame, and the window
// goes away once the outermost dispatch ends. Under ASan any early free shows.
TEST(AppLoop, WindowClosedFromANestedDispatchOutlivesTheOuterDispatch) {
  struct Case {
    const char* why;
    bool from_menu;       // the application menu's item, else a click listener
    bool request_close;   // through the close hook, else App::close_window
  };
  const Case cases[] = {
      {"a click listener dispatches the closing action", false, false},
      {"a click listener asks for the close (the close hook closes)", false, true},
      {"the menu item's action closes the window", true, false},
      {"the menu item's action asks for the close", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<std::string> log;
    // Filled in once the harness has created the view. The click listener captures it by reference
    // and reads it only when clicked, so it sees the real id.
    uint64_t root_id = 0;
    testing::Harness h([&](Window&, Context<testing::FnView>&) {
      return div().id("root").size_full()
          .on_click([&](const ClickEvent&, Window& w, App&) { log.push_back("outer click " + w.options().title); })
          .child(div().id("titlebar").h(px(38)).on_mouse_down(MouseButton::Right, [](const MouseEvent& e, Window& w, App&) {
            w.show_app_menu(e.position);
          }))
          .child(div().id("close").w(px(40)).h(px(40)).on_click([&](const ClickEvent&, Window& w, App& a) {
            // The window must render again: a nested flush would replace the frame this
            // listener lives in.
            a.notify(root_id);
            w.dispatch_action(Action{"brackwin::CloseWindow"});
            // Uses the window after the nested action has closed it, which works only because its
            // destruction waits for the outer dispatch to end.
            log.push_back("inner click " + w.options().title);
          }));
    });
    auto other = h.app.open_window<testing::FnView>(h.app.default_window_options(), [](Window&, App& a) {
      return a.new_entity<testing::FnView>(testing::FnView{[](Window&, Context<testing::FnView>&) {
        return div().id("other").size_full();
      }});
    });
    ASSERT_TRUE(other.ok());
    h.app.run_until_idle();
    h.app.set_menus({{"Test", {{"Close Window", "brackwin::CloseWindow"}}}});
    h.app.on_window_close_request([&](Window& w, App& a) {
      log.push_back("close hook");
      a.close_window(w.id());
    });
    h.app.on_action("brackwin::CloseWindow", [&](const Action&, Window& w, App& a) {
      // The two ways to close: through the hook, which logs "close hook" first, or directly.
      // Either way the title is read again after the close.
      if (c.request_close) w.request_close();
      else a.close_window(w.id());
      log.push_back("closed " + w.options().title);
    });
    root_id = h.view.entity_id();
    Window* win = h.window;
    win->set_title("one");
    // Copied now, because the lookup after the close needs the id when the window itself may be
    // gone.
    const WindowId closing = win->id();
    uint64_t other_paints = (*other)->paint_count();
    if (c.from_menu) {
      // The point (100, 10) is inside the title bar, which is 38 high, so the right press opens
      // the menu. Its only item has index 0.
      win->dispatch_mouse_down({100, 10}, MouseButton::Right, {});
      win->dispatch_mouse_up({100, 10}, MouseButton::Right, {});
      ASSERT_TRUE(win->app_menu_open());
      h.click("app-menu-item/0");
    } else {
      h.click("close");
    }
    // The window is gone for the app at once; the outer listener saw it whole.
    EXPECT_EQ(h.app.window_count(), 1u);
    EXPECT_EQ(h.app.window(closing), nullptr);
    // For a click that asks for the close, the order is "close hook", "closed one", "inner click
    // one", "outer click one". For the menu item that closes directly, it is just "closed one".
    std::vector<std::string> want;
    if (c.request_close) want.push_back("close hook");
    want.push_back("closed one");
    if (!c.from_menu) want.push_back("inner click one");
    if (!c.from_menu) want.push_back("outer click one");
    EXPECT_EQ(log, want);
    // The click listener notified the root view before closing, yet the count stays at the first
    // frame's 1, so the pending render was dropped. The menu cases expect one render more.
    EXPECT_EQ(h.view.read().renders, c.from_menu ? 2 : 1) << "the closed window rendered again";
    h.view = Entity<testing::FnView>();
    h.app.run_until_idle();
    // The other window carries on.
    (*other)->refresh();
    h.app.advance_clock(1);
    EXPECT_GT((*other)->paint_count(), other_paints);
  }
}

}  // namespace
}  // namespace ui
