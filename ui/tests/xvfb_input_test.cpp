// Real input on an X server of the test's own: keys and typing sent with xdotool, the
// application menu opened with a right-click on the title bar, and the clipboard shared
// with xclip. The window runs on this thread; a driver thread plays the user.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <signal.h>

#include "base/process.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"
#include "ui/app.h"
#include "ui/demo/demo_view.h"
#include "ui/tests/harness.h"
#include "ui/tests/text_field.h"

namespace ui {
namespace {

using testing::Field;
using testing::FnView;
using testsupport::run;
using testsupport::wait_for;
using testsupport::Xvfb;
using Cx = Context<FnView>;

// Key events as the root listener saw them in the bubble phase: "name+flags|char".
class KeyLog {
 public:
  void add(const KeyDownEvent& e) {
    std::lock_guard lock(mutex_);
    entries_.push_back(testing::describe_key(e));
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(entries_, {});
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Runs a real window with `build` as its root view on the test's display. `drive` runs
// on another thread once the window is shown and focused, with the X window id; the
// loop ends when it returns.
void run_window(const std::string& display, const std::string& title, std::function<AnyElement(Window&, Cx&)> build,
                std::function<void(const std::string& wid, App& app, Window& win)> drive,
                std::function<void(App&)> setup = {}, std::function<void(WindowOptions&)> options = {},
                SdlConfig sdl = {}) {
  testsupport::ScopedEnv env("DISPLAY", display);
  auto platform = make_sdl_platform(sdl);
  ASSERT_TRUE(platform.ok()) << platform.error().chain();
  App app(std::move(platform).value());
  std::atomic<bool> shown{false}, done{false};
  std::thread driver, watchdog([&] {
    // A lost event would otherwise hang the test: end the process instead.
    for (int i = 0; i < 1800 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!done) {
      std::fprintf(stderr, "the window loop did not end\n");
      std::_Exit(1);
    }
  });
  app.run([&](App& a) {
    if (setup) setup(a);
    WindowOptions o;
    o.title = title;
    o.bounds = Bounds{0, 0, 600, 300};
    o.resizable = false;
    if (options) options(o);
    auto w = a.open_window<FnView>(o, [&](Window&, App& a2) { return a2.new_entity<FnView>(FnView{build}); });
    ASSERT_TRUE(w.ok());
    Window* win = *w;
    win->on_present([&shown](Window&) { shown = true; });
    driver = std::thread([&, win] {
      wait_for([&] { return shown.load(); });
      std::string wid = run(display, "xdotool search --sync --name '" + title + "'");
      wid = wid.substr(0, wid.find('\n'));
      // No window manager: give the window the keyboard focus and the pointer.
      run(display, "xdotool windowfocus --sync " + wid + " mousemove --window " + wid + " 300 150");
      drive(wid, a, *win);
      a.post([](App& a2) { a2.quit(); });
    });
  });
  done = true;
  if (driver.joinable()) driver.join();
  watchdog.join();
}

// Runs `f` on the UI thread and waits for its result.
template <typename T>
T on_ui(App& app, std::function<T(App&)> f) {
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  app.post([p, f = std::move(f)](App& a) { p->set_value(f(a)); });
  return fut.get();
}

// A root with a key listener; optionally a focused field whose canvas registers the
// input handler.
struct KeyRoot {
  KeyLog* log;
  std::shared_ptr<Field> field;  // null: no field drawn
  FocusHandle root_focus, field_focus;

  AnyElement build(Window& w, Cx& cx) {
    if (!root_focus) {
      root_focus = cx.focus_handle();
      field_focus = cx.focus_handle();
      w.focus(field ? field_focus : root_focus);
    }
    Div root = div().id("root").size_full().track_focus(root_focus).flex_col();
    root.on_key_down([l = log](const KeyDownEvent& e, DispatchPhase phase, Window&, App&) {
      if (phase == DispatchPhase::Bubble) l->add(e);
    });
    if (field) root.child(testing::field_box(w, field_focus, field));
    return root;
  }
};

TEST_F(Xvfb, XdotoolKeysReachTheRootListener) {
  KeyLog log;
  KeyRoot root{&log, nullptr, {}, {}};
  // Each step: what xdotool sends, and what the root sees. A modifier pressed on its
  // own is a key of its own too.
  struct Step {
    std::string keys;
    std::vector<std::string> seen;
  };
  std::vector<Step> steps = {
      {"a", {"a|a"}},
      {"shift+a", {"shift+shift|<none>", "a+shift|A"}},
      {"super+shift+p", {"cmd+cmd|<none>", "shift+cmd+shift|<none>", "p+cmd+shift|<none>"}},
      {"ctrl+grave", {"ctrl+cmd+ctrl|<none>", "`+cmd+ctrl|<none>"}},
      {"Return KP_Enter", {"enter|<none>", "enter|<none>"}},
      {"space", {"space| "}},
      {"BackSpace Tab Escape Up Left Home Delete",
       {"backspace|<none>", "tab|<none>", "escape|<none>", "up|<none>", "left|<none>", "home|<none>",
        "delete|<none>"}},
      {"shift+Tab", {"shift+shift|<none>", "tab+shift|<none>"}},
      {"Super_L", {"cmd+cmd|<none>"}},
      {"Shift_L", {"shift+shift|<none>"}},
      {"super+comma", {"cmd+cmd|<none>", ",+cmd|<none>"}},
      {"alt+b", {"alt+alt|<none>", "b+alt|b"}},
  };
  std::vector<std::vector<std::string>> got;
  std::vector<std::string> cyrillic;
  run_window(
      display_, "xvfb keys", [&](Window& w, Cx& cx) { return root.build(w, cx); },
      [&](const std::string&, App&, Window&) {
        for (auto& s : steps) {
          run(display_, "xdotool key --clearmodifiers " + s.keys);
          wait_for([&] { return log.size() >= s.seen.size(); });
          // Late stragglers of a step would show up in the next one and fail it.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          got.push_back(log.take());
        }
        // A Cyrillic layout: the C key gives "с", and the key name still comes from the
        // physical key.
        if (!run(display_, "setxkbmap ru && echo ok").starts_with("ok")) return;
        run(display_, "xdotool key super+Cyrillic_es");
        wait_for([&] { return log.size() >= 2; });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cyrillic = log.take();
      });
  ASSERT_EQ(got.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(got[i], steps[i].seen) << steps[i].keys;
  if (testsupport::find_program("setxkbmap").empty()) GTEST_SKIP() << "setxkbmap missing: no layout switch";
  EXPECT_EQ(cyrillic, (std::vector<std::string>{"cmd+cmd|<none>", "c+cmd|<none>"}));
}

TEST_F(Xvfb, TitleBarRightClickShowsTheMenuAndQuitDispatches) {
  std::atomic<int> quits{0};
  std::vector<std::string> items;
  run_window(
      display_, "xvfb menu",
      [](Window&, Cx&) {
        return div().id("root").size_full().flex_col().child(
            div().id("title-bar").h(px(38)).w_full().on_mouse_down(
                MouseButton::Right, [](const MouseEvent& e, Window& w, App&) { w.show_app_menu(e.position); }));
      },
      [&](const std::string& wid, App& app, Window& win) {
        run(display_, "xdotool mousemove --window " + wid + " 100 19 click 3");
        ASSERT_TRUE(wait_for([&] { return on_ui<bool>(app, [&](App&) { return win.app_menu_open(); }); }));
        items = on_ui<std::vector<std::string>>(app, [&](App&) {
          // Items and separators by id, each item named by the first label of the
          // menu that follows the previous one in the drawn tree.
          std::vector<std::string> out;
          std::string tree = win.dump_tree();
          size_t from = 0;
          for (int i = 0; i < 6; ++i) {
            if (win.find("app-menu-separator/" + std::to_string(i))) out.push_back("---");
            if (!win.find("app-menu-item/" + std::to_string(i))) continue;
            std::string name = "?";
            size_t best = std::string::npos;
            for (const char* label : {"New Window", "Close Window", "Quit Brackwin"}) {
              size_t at = tree.find(label, from);
              if (at < best) best = at, name = label;
            }
            if (best != std::string::npos) from = best + 1;
            out.push_back(name);
          }
          return out;
        });
        Point quit = on_ui<Point>(app, [&](App&) { return win.find("app-menu-item/3")->bounds.center(); });
        run(display_, "xdotool mousemove --window " + wid + " " + std::to_string(int(quit.x)) + " " +
                          std::to_string(int(quit.y)) + " click 1");
        wait_for([&] { return quits.load() > 0; });
      },
      [&](App& a) {
        demo::install_app_menu(a);
        // Counted instead of quitting, so the test decides when the loop ends.
        a.on_action("brackwin::Quit", [&quits](const Action&, Window&, App&) { ++quits; });
      });
  EXPECT_EQ(items, (std::vector<std::string>{"New Window", "Close Window", "---", "Quit Brackwin"}));
  EXPECT_EQ(quits.load(), 1);
}

// Without a window manager nothing holds a window to its size hints: the platform
// puts a size below the minimum back, and the window reports the minimum.
TEST_F(Xvfb, AWindowResizedBelowItsMinimumComesBackToIt) {
  Size seen;
  std::string geometry;
  run_window(
      display_, "xvfb minimum", [](Window&, Cx&) { return div().id("root").size_full(); },
      [&](const std::string& wid, App& app, Window& win) {
        auto size = [&] { return on_ui<Size>(app, [&](App&) { return win.size(); }); };
        run(display_, "xdotool windowsize " + wid + " 640 420");
        wait_for([&] {
          seen = size();
          geometry = run(display_, "xdotool getwindowgeometry " + wid);
          return seen.width == 960 && geometry.find("960x600") != std::string::npos;
        });
        // A size above the minimum is taken as it is.
        run(display_, "xdotool windowsize " + wid + " 1000 700");
        EXPECT_TRUE(wait_for([&] { return size().width == 1000 && size().height == 700; }));
      },
      {},
      [](WindowOptions& o) {
        o.bounds = Bounds{0, 0, 1200, 800};
        o.resizable = true;
        o.min_size = Size{960, 600};
      });
  EXPECT_EQ(seen.width, 960);
  EXPECT_EQ(seen.height, 600);
  EXPECT_NE(geometry.find("960x600"), std::string::npos) << geometry;
}

TEST_F(Xvfb, ClipboardRoundTripWithXclip) {
  REQUIRE_PEER("xclip");
  testsupport::TempDir dir;
  std::optional<std::string> before;
  bool had_before = true;
  std::string printed;
  std::optional<std::string> read_back;
  run_window(
      display_, "xvfb clipboard", [](Window&, Cx&) { return div().size_full(); },
      [&](const std::string&, App& app, Window&) {
        on_ui<int>(app, [&](App& a) {
          before = a.clipboard().read_text();
          had_before = a.clipboard().has_text();
          a.clipboard().write_text("복사 테스트 ✓");
          return 0;
        });
        // The window keeps answering the selection request while xclip waits.
        printed = run(display_, "timeout 20 xclip -o -selection clipboard");
        auto file = dir / "from-xclip.txt";
        std::ofstream(file) << "xclip가 넣은 글 é";
        // xclip stays in the background serving the selection until the server ends; it
        // must not hold our output open.
        run(display_, "xclip -i -selection clipboard " + file.string() + " >/dev/null 2>&1");
        wait_for([&] {
          read_back = on_ui<std::optional<std::string>>(app, [](App& a) { return a.clipboard().read_text(); });
          return read_back == "xclip가 넣은 글 é";
        });
      });
  EXPECT_EQ(before, std::nullopt);
  EXPECT_FALSE(had_before);
  EXPECT_EQ(printed, "복사 테스트 ✓");
  EXPECT_EQ(read_back, "xclip가 넣은 글 é");
}

// A selection of megabytes comes from another program by the incremental transfer; it
// arrives whole.
TEST_F(Xvfb, ALargeSelectionOfAnotherProgramArrivesWhole) {
  REQUIRE_PEER("xclip");
  testsupport::TempDir dir;
  std::string big;
  big.reserve(10u << 20);
  for (int i = 0; big.size() < (10u << 20); ++i) big += "줄 " + std::to_string(i) + " of the large paste\n";
  big.resize(10u << 20);
  while (!big.empty() && (static_cast<unsigned char>(big.back()) & 0xC0) == 0x80) big.pop_back();
  if (!big.empty() && static_cast<unsigned char>(big.back()) >= 0xC0) big.pop_back();
  const auto file = dir / "big.txt";
  std::ofstream(file, std::ios::binary) << big;
  std::optional<std::string> read_back;
  run_window(
      display_, "xvfb large clipboard", [](Window&, Cx&) { return div().size_full(); },
      [&](const std::string&, App& app, Window&) {
        run(display_, "xclip -i -selection clipboard " + file.string() + " >/dev/null 2>&1");
        wait_for([&] {
          read_back = on_ui<std::optional<std::string>>(app, [](App& a) { return a.clipboard().read_text(); });
          return read_back.has_value();
        });
      });
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->size(), big.size());
  EXPECT_TRUE(*read_back == big);
}

// A selection whose program does not answer is told apart from one that is too large:
// the read says it is unreadable, and that text is there.
TEST_F(Xvfb, ASelectionWhoseProgramDoesNotAnswerIsUnreadable) {
  REQUIRE_PEER("xclip");
  testsupport::TempDir dir;
  const auto file = dir / "held.txt";
  std::ofstream(file) << "held text";
  struct Read {
    std::optional<std::string> text;
    ClipboardReadFailure failure = ClipboardReadFailure::None;
    bool has_text = false;
  };
  Read stopped;
  run_window(
      display_, "xvfb unanswered clipboard", [](Window&, Cx&) { return div().size_full(); },
      [&](const std::string&, App& app, Window&) {
        // In the foreground (-quiet), so that it can be stopped while it owns the selection.
        base::process::Command command({"xclip", "-quiet", "-i", "-selection", "clipboard", file.string()});
        command.env = {{"DISPLAY", display_}};
        command.stdout_mode = base::process::Stdio::Null;
        command.stderr_mode = base::process::Stdio::Null;
        auto xclip = base::process::Child::spawn(command);
        ASSERT_TRUE(xclip.ok()) << xclip.error().chain();
        ASSERT_TRUE(wait_for([&] { return run(display_, "timeout 20 xclip -o -selection clipboard") == "held text"; }));
        xclip->kill_group(SIGSTOP);
        stopped = on_ui<Read>(app, [](App& a) {
          Read r;
          r.text = a.clipboard().read_text();
          r.failure = a.clipboard().last_read_failure();
          r.has_text = a.clipboard().has_text();
          return r;
        });
      },
      {}, {}, SdlConfig{std::chrono::milliseconds(100)});
  EXPECT_EQ(stopped.text, std::nullopt);
  EXPECT_EQ(stopped.failure, ClipboardReadFailure::Unreadable);
  EXPECT_TRUE(stopped.has_text);
}

}  // namespace
}  // namespace ui
