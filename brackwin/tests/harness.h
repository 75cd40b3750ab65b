#pragma once
// Windows of the application on the headless platform, for the tests of the shell and
// of every later view: a temporary working directory, the virtual clock, keys and
// clicks, and for a failing test its windows' pictures and element trees kept in the
// build directory. The neighbour table is a set of recording fakes, so the shell's
// tests do not depend on what a layer does.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "testsupport/testsupport.h"
#include "ui/app.h"
#include "ui/headless.h"

namespace brackwin::testing {

// What the fakes saw, in call order: "send_to_ai 1 q1", "set_pane_mode 0 0", ...
struct Calls {
  std::vector<std::string> log;
  bool dashboard_done_next = false;
  size_t count(std::string_view prefix) const;
};

// A table whose layer entries only record (and keep the pane lists and focus in shape);
// the built services stay real.
Neighbours recording_neighbours(const std::shared_ptr<Calls>& calls);

// The texts drawn inside the element with this id (or id path ending in it), joined, from
// the window's tree dump; "<missing ID>" when no such element was drawn.
std::string drawn_text(const ui::Window& window, const std::string& id);

// The built fixture viewer, tools/bwview/bwview in the build tree.
std::filesystem::path bwview_bin();

// Two colours within 1 % of each other in every channel.
bool near(ui::Rgba a, ui::Rgba b);
// An opaque colour as the painter writes it (through 16 bits per channel, then 8), as
// `ui::Window::pixel` reads it.
uint32_t opaque_pixel(ui::Rgba c);
// Runs git with `args` in `dir`, expecting it to succeed; its output.
std::string git(const std::filesystem::path& dir, std::vector<std::string> args);
// Where the tests on a real X server leave their captures (kept as CI artifacts).
std::filesystem::path xvfb_artifacts();

// How many of the logger's recent lines contain `text` (after braklog::init()).
size_t logged(const std::string& text);

// "ctrl+shift+p" as the UI layer delivers it: the key by its unshifted name, and the
// typed text only without cmd or ctrl. "ctrl+" is the Ctrl key (the command modifier,
// with the ctrl flag a terminal reads); "cmd+" and "super+" the Super key, its alias.
ui::KeyDownEvent key_event(std::string_view text);

// Replaces the view's save facade by one that counts the snapshots it writes.
std::shared_ptr<std::atomic<int>> count_saves(RootView& view);

class WindowHarness {
 public:
  WindowHarness();
  ~WindowHarness();

  ui::App& app() { return *app_; }
  const std::filesystem::path& workdir() const { return work_.path(); }
  std::shared_ptr<Calls> calls = std::make_shared<Calls>();
  // Options every window of this harness gets; `neighbours` defaults to the recorder.
  RootOptions options;

  ui::Window* open_main();
  ui::Window* open_new(const std::optional<std::string>& folder);
  ui::Window* open_restored(const std::string& id, const brackwin_core::window_state::WindowState& saved);
  RootView& view(ui::Window* window);
  // Runs f on the window's view with its context.
  void with_view(ui::Window* window, const std::function<void(RootView&, RootCx&)>& f);

  void advance(double ms);
  void key(ui::Window* window, const std::string& key, ui::KeyModifiers modifiers = {});
  void type(ui::Window* window, const std::string& text);
  bool click(ui::Window* window, const std::string& id);

 private:
  RootOptions effective_options() const;
  ui::Window* track(base::Result<ui::Window*> opened, ui::Entity<RootView>* made);

  testsupport::TempDir work_;
  std::filesystem::path old_cwd_;
  std::unique_ptr<ui::App> app_;
  std::vector<std::pair<ui::Window*, ui::WeakEntity<RootView>>> views_;
};

// A harness and its main window, with the steps a view test takes: change the view and
// let it render, click, read what was drawn. Test fixtures derive from it and open the
// window in their constructor.
struct WindowSteps {
  WindowHarness h;
  ui::Window* w = nullptr;

  // Runs f on the view, asks for a render, and lets 50 ms pass.
  void set(const std::function<void(RootView&)>& f);
  RootView& view() { return h.view(w); }
  bool click(const std::string& id);
  void right_click(const std::string& id);
  std::string text(const std::string& id) { return drawn_text(*w, id); }
  bool has(const std::string& id) { return w->find(id).has_value(); }
  // The element's bounds; a test failure (with the tree) when it was not drawn.
  ui::Bounds at(const std::string& id);
};

}  // namespace brackwin::testing
