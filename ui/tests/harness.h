/*
 * Runs a real App on the headless platform with one window, whose root view calls a function
 * supplied by the test. The constructor opens the window and runs the app until idle, so element
 * bounds can be read at once. Tests then change their own state and call rerender, or send pointer
 * input, and read back elements or pixels. The pointer helpers only dispatch events, so a test
 * that needs the resulting frame runs the app until idle itself.
 */
#pragma once
// A headless window whose root view renders what the test gives it.

#include <functional>
#include <gtest/gtest.h>

#include "ui/app.h"

namespace ui::testing {

struct FnView {
  std::function<AnyElement(Window&, Context<FnView>&)> build;
  float rem = 15;
  int renders = 0;
  AnyElement render(Window& w, Context<FnView>& cx) {
    ++renders;
    // Set on each render before build runs, so a value from set_rem applies to the tree being
    // built.
    w.set_rem_size(rem);
    return build(w, cx);
  }
};

struct Harness {
  App app;
  Window* window = nullptr;
  Entity<FnView> view;

  explicit Harness(std::function<AnyElement(Window&, Context<FnView>&)> build, float width = 1440,
                   float height = 900, HeadlessConfig config = {})
      : app(make_headless_platform(config)) {
    WindowOptions o;
    o.bounds = Bounds{0, 0, width, height};
    auto r = app.open_window<FnView>(o, [&](Window&, App& a) {
      view = a.new_entity<FnView>(FnView{std::move(build)});
      return view;
    });
    EXPECT_TRUE(r.ok());
    window = *r;
    app.run_until_idle();
  }
  // Re-renders after a change of the view's state.
  void rerender() {
    (void)view.update(app, [](FnView&, Context<FnView>& cx) { cx.notify(); });
    app.run_until_idle();
  }
  void set_rem(float rem) {
    (void)view.update(app, [rem](FnView& v, Context<FnView>& cx) {
      v.rem = rem;
      cx.notify();
    });
    app.run_until_idle();
  }
  // An unknown id fails the test but does not stop it: the caller gets empty bounds.
  Bounds bounds(const std::string& id) {
    auto i = window->find(id);
    EXPECT_TRUE(i.has_value()) << id;
    return i ? i->bounds : Bounds{};
  }
  void move(Point p) { window->dispatch_mouse_move(p, 0, {}); }
  void click(Point p, Modifiers m = {}) {
    window->dispatch_mouse_move(p, 0, m);
    window->dispatch_mouse_down(p, MouseButton::Left, m);
    window->dispatch_mouse_up(p, MouseButton::Left, m);
  }
  void click(const std::string& id) { click(bounds(id).center()); }
  // Channels of one pixel.
  struct Px {
    int r, g, b, a;
  };
  Px pixel(int x, int y) {
    // The pixel is packed with red in the top byte and alpha in the lowest: 0x3366ffcc gives 51,
    // 102, 255, 204.
    uint32_t v = window->pixel(x, y);
    return {static_cast<int>(v >> 24), static_cast<int>((v >> 16) & 0xff), static_cast<int>((v >> 8) & 0xff),
            static_cast<int>(v & 0xff)};
  }
};

}  // namespace ui::testing
