#pragma once
// A workbench-like window used by the demo program, its screen comparison test and
// the frame benchmarks: title bar, sidebar, four panes of multi-script text, status
// bar, a toast and a modal overlay.

#include "ui/app.h"

namespace ui::demo {

struct DemoOptions {
  int text_rows_per_pane = 12;    // rows of ~50 characters in each pane
  int cards_per_sidebar = 20;     // rounded bordered boxes in the sidebar
  int labelled_cards = 1000;      // how many of them carry a label
  bool dense = false;             // small rows of three text runs (time, author, text)
  bool modal = true;
  bool toast = true;
};

struct DemoView {
  DemoOptions options;
  int help_clicks = 0;
  AnyElement render(Window& window, Context<DemoView>& cx);
};

inline constexpr float kDemoWidth = 1200;
inline constexpr float kDemoHeight = 800;
inline constexpr const char* kDemoTitle = "Brackwin UI demo";

// The application menu of the demo and its application-wide actions.
void install_app_menu(App& app);

}  // namespace ui::demo
