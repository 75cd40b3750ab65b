#pragma once
// Driving windows without a person: pointer input at points or at elements found by
// id. Works on any backend; with the headless one nothing needs a display.
//
//   ui::App app(ui::make_headless_platform());
//   ... open a window ...
//   ui::headless::click(*window, "help-btn");
//   app.advance_clock(110);
//   window->save_png("frame.png");

#include <string>

#include "ui/app.h"

namespace ui::headless {

// The centre of the element with this id (or id path), if it was drawn.
std::optional<Point> center_of(const Window& w, const std::string& id);

void move_to(Window& w, Point p, Modifiers m = {});
void click(Window& w, Point p, MouseButton b = MouseButton::Left, Modifiers m = {});
// False when no drawn element has the id.
bool move_to(Window& w, const std::string& id, Modifiers m = {});
bool click(Window& w, const std::string& id, MouseButton b = MouseButton::Left, Modifiers m = {});
void wheel(Window& w, Point p, float dy_lines);

}  // namespace ui::headless
