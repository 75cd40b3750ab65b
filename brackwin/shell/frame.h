#pragma once
// The window's frame: the root element with its title bar, the body, the update and
// status bars, the overlay layers in their fixed order, the toast, the shared click
// handlers of the bars, and the frame-time monitor.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "auth/http.h"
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

// A click handler that runs f on the view, if it still exists; the click goes no
// further (nothing under or around the element gets it).
ui::ClickHandler view_click(RootCx& cx, std::function<void(RootView&, ui::Window&, RootCx&)> f);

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
// The window part the status bar is (ui::Window::part).
inline constexpr std::string_view kStatusBarPart = "status-bar";
// What the status bar's changing figures read now (sampled health, reachability, the
// number of processes): when it differs from what was drawn, the bar is drawn again.
StatusFigures status_figures(const RootView& v);
ui::AnyElement render_toast(const std::string& text);
// An update label or notice in the interface language.
std::string worded_update_text(brackwin_core::i18n::Lang lang, const UpdateText& t);
// A failure of the account service, as a reason inside a sign-in or pairing message.
std::string worded_service_failure(brackwin_core::i18n::Lang lang, const auth::ServiceFailure& f);

// The window-wide modal frame: a dimmed backdrop over the whole window that swallows
// the pointer, with the content in a 460 px panel centred on it. The same content
// always gives the same frame; it reads only the current theme. The caller names the
// backdrop (its id), so that each overlay keeps its own hover and pointer state.
ui::Div modal_overlay(ui::AnyElement content);
// A press (left or right) on `layer` itself, outside any content that keeps its
// presses, runs `close` and reaches nothing beneath: a menu or a modal closed by a
// click outside it.
ui::Div& press_closes(ui::Div& layer, RootCx& cx, std::function<void(RootView&)> close);
// The invisible layer under an open context menu (the menus are drawn after the rest
// of the window, over it): a press anywhere else closes the menu and does nothing more.
ui::AnyElement menu_backdrop(RootCx& cx);

// The overlays' quiet button (declining, postponing, closing): faint text and no
// background, brighter on hover.
ui::Div quiet_button(const char* id, std::string label);
// The CLI prompts' card: a column on the faint accent fill with an accent border.
ui::Div prompt_card(const char* id);
// The overlays' accepting button: semibold text on the accent.
ui::Div accept_button(const char* id, std::string label);
// A question's row of buttons, and its default answer (the accepting button, which
// shows its hover).
ui::Div question_buttons(const char* id);
ui::Div question_accept(const char* id, std::string label);

// The layers over the body, in the order the root stacks them.
ui::AnyElement render_palette(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_file_picker(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_cli_install_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_cli_login_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_cli_update_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_update_modal(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_file_name_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_unsaved_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_quit_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_planner_quit_prompt(RootView& v, ui::Window& w, RootCx& cx);
// The running-program question's buttons: Quit goes on with what was asked for,
// Cancel (and Escape) keeps everything running.
void answer_quit_prompt(RootView& v, bool quit, RootCx& cx);
ui::AnyElement render_trash_prompt(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_pairing_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_pane_hint(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_help_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_onboarding_overlay(RootView& v, ui::Window& w, RootCx& cx);
ui::AnyElement render_views_modal(RootView& v, ui::Window& w, RootCx& cx);

// Selected position in a list of `count` entries: the stored index, at most the last
// entry; 0 for an empty list.
inline size_t selected_position(size_t stored, size_t count) { return count == 0 ? 0 : std::min(stored, count - 1); }

// ---- The CLI prompts' buttons ----
void on_cli_install_click(RootView& v, ui::Window& w, RootCx& cx);
void on_cli_install_dismiss_click(RootView& v, ui::Window& w, RootCx& cx);
void on_cli_login_click(RootView& v, ui::Window& w, RootCx& cx);
void on_cli_login_later_click(RootView& v, ui::Window& w, RootCx& cx);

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
