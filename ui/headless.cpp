/*
 * Drives a window with made-up pointer input: the calls that take an id resolve it to the centre
 * of the element's bounds and pass that point on, returning false without dispatching when the
 * lookup fails.
 */
#include "ui/headless.h"

namespace ui::headless {

std::optional<Point> center_of(const Window& w, const std::string& id) {
  auto i = w.find(id);
  if (!i) return std::nullopt;
  return i->bounds.center();
}

void move_to(Window& w, Point p, Modifiers m) { w.dispatch_mouse_move(p, 0, m); }

void click(Window& w, Point p, MouseButton b, Modifiers m) {
  // The move comes first so that the window has the pointer at p before the press.
  w.dispatch_mouse_move(p, 0, m);
  w.dispatch_mouse_down(p, b, m);
  w.dispatch_mouse_up(p, b, m);
}

bool move_to(Window& w, const std::string& id, Modifiers m) {
  auto c = center_of(w, id);
  if (!c) return false;
  move_to(w, *c, m);
  return true;
}

bool click(Window& w, const std::string& id, MouseButton b, Modifiers m) {
  auto c = center_of(w, id);
  if (!c) return false;
  click(w, *c, b, m);
  return true;
}

void wheel(Window& w, Point p, float dy_lines) { w.dispatch_wheel(p, 0, dy_lines, false, {}); }

}  // namespace ui::headless
