#pragma once
// The window's frame: the root element with its title bar, the body, the update and
// status bars, the overlay layers in their fixed order, the toast, the shared click
// handlers of the bars, and the frame-time monitor.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "brackwin/root_view.h"
#include "brackwin_core/state.h"
#include "braklog/log_if_error.h"
#include "ui/app.h"

namespace brackwin {

// Runs f on the view, if it still exists, from a handler of its elements.
template <typename F>
void with_view(const ui::WeakEntity<RootView>& self, ui::App& app, F&& f) {
  braklog::log_if_error(self.update(app, std::forward<F>(f)), "brackwin", "view update");
}

// Slot n of the current theme's 25 colours.
ui::Rgba theme(size_t n);

// ---- Click handlers shared by the bars, the update modal and the title bar ----
// Flips the terminal panel; turning it on starts the window's terminal if it has none.
void on_terminal_toggle_click(RootView& v, ui::Window& w, RootCx& cx);
// `restarts`: the button was drawn for a staged update, so the click restarts into it.
void on_update_click(RootView& v, bool restarts, ui::Window& w, RootCx& cx);
void on_update_later_click(RootView& v, ui::Window& w, RootCx& cx);
void on_update_toast_close_click(RootView& v, ui::Window& w, RootCx& cx);
void on_help_click(RootView& v, ui::Window& w, RootCx& cx);

// ---- Pieces of the frame ----
ui::AnyElement render_title_bar(RootView& v, RootCx& cx);
ui::AnyElement render_shell_switch(brackwin_core::state::Shell current, brackwin_core::state::Shell target,
                                   const char* id, std::string label, RootCx& cx);
ui::AnyElement render_body(RootView& v, ui::Window& w, RootCx& cx);
// None while the bar is not shown.
std::optional<ui::AnyElement> render_update_bar(RootView& v, RootCx& cx);
ui::AnyElement render_status_bar(RootView& v, RootCx& cx);
ui::AnyElement render_toast(const std::string& text);

// The overlay layers drawn by the overlay layer of this subsystem; each draws nothing
// until that layer fills it.
ui::AnyElement render_palette(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_file_picker(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_cli_install_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_cli_login_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_update_modal(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_file_name_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_pairing_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_pane_hint(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_help_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_onboarding_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_views_modal(RootView& v, ui::Window& w, RootCx& cx);

// ---- Frame-time monitor ----
struct SlowFrameDiagnosis {
  size_t count = 0;
  size_t largest = 0;
  size_t block = 0;
  std::string_view cause;
  std::string_view suffix;
};

inline constexpr double kStutterMs = 50.0;
inline constexpr double kSlowFrameMs = 120.0;
inline constexpr double kSlowLogGapMs = 2000.0;
inline constexpr size_t kDisplayCapBytes = 12288;
inline constexpr size_t kHugeBlockBytes = 8192;
inline constexpr size_t kManyMessages = 40;

SlowFrameDiagnosis diagnose_slow_frame(const brackwin::RootView& v);
// Hands the frame that started at `start` and ends at `now` (ms on the frame clock)
// to the window's record, stutter mark and slow-frame log.
void monitor_frame(RootView& v, double start, double now);
// The frame clock: the view's seam, else the application's clock.
double frame_now(const RootView& v, ui::App& app);

}  // namespace brackwin
