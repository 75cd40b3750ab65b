// The window's drawing: what every frame does before and after it builds the tree, the
// root element with the title bar, and the order of everything under the root.

#include "agent/bridge/discovery.h"
#include "brackwin/shell/app_run.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/process_services.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/theme.h"

namespace brackwin {

namespace {

using brackwin_core::state::Shell;
namespace i18n = brackwin_core::i18n;

constexpr float kTitleBarPx = 38;
constexpr float kHelpButtonPx = 22;
constexpr float kMarkPx = 15;
// Measured up from the bottom of the window. The status bar is at least 24 px tall, so a toast's
// lower edge stands 16 px clear of it at ordinary text sizes.
constexpr float kToastBottomPx = 40;
constexpr float kSaveNoticeAbovePx = 36;
// A failed lookup waits this many renders before the next one.
constexpr uint32_t kInstallLookupRenders = 120;

}  // namespace

// Reads the current theme at every call, so a theme change shows at the next render without
// anything to update. An index past the end gives the last slot's colour instead of reading out of
// range: with 18 slots, theme(40) is slot 17.
ui::Rgba theme(size_t n) {
  const auto slots = brackwin_core::theme::current().colors.slots();
  const auto& c = slots[std::min(n, slots.size() - 1)];
  return ui::Rgba{c.r, c.g, c.b, c.a};
}

// One button of the pair in the title bar. `current` only decides the highlight; the click takes
// `target` by value and looks the view up through a weak handle, because it arrives after this
// frame's elements were built and must not keep the view alive.
ui::AnyElement render_shell_switch(Shell current, Shell target, const char* id, std::string label, RootCx& cx) {
  const bool on = current == target;
  return ui::div()
      .id(id)
      .p_x(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .when(on, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
      .when(!on, [](ui::Div& d) { d.text_color(theme(8)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click([self = cx.weak_entity(), target](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        with_view(self, app, [&](RootView& v, RootCx& c) {
          // The model changes before persist_settings, so that what is saved is the new choice;
          // the notify then redraws both buttons and the body.
          v.model.shell = target;
          v.persist_settings();
          c.notify();
        });
      })
      .stop_propagation()
      .child(std::move(label));
}

// Two groups pushed to opposite ends: mark, product name and shell switch on the left, help on the
// right. The chords in the switch labels are looked up at each render, so they follow the view's
// current key bindings.
ui::AnyElement render_title_bar(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  auto left = ui::div()
                  .flex()
                  .flex_row()
                  .items_center()
                  .gap(ui::rem(0.75))
                  .child(ui::div().id("mark").text_size(ui::px(kMarkPx)).text_color(theme(14)).child("\u26A1\uFE0E"))
                  .child(ui::div().id("product").text_color(theme(6)).font_weight(600).child("Brackwin"))
                  .child(ui::div()
                             .id("shell-switch")
                             .flex()
                             .flex_row()
                             .p(ui::rem(0.25))
                             .gap(ui::rem(0.25))
                             .rounded(ui::rem(0.5))
                             .bg(theme(1))
                             .child(render_shell_switch(
                                 v.model.shell, Shell::Workspace, "shell-1",
                                 action_chord(v, brackwin_core::keybind::KeyAction::Workspace) + " " + std::string(i18n::t(lang, "nav.workspace")), cx))
                             .child(render_shell_switch(
                                 v.model.shell, Shell::Workbench, "shell-2",
                                 action_chord(v, brackwin_core::keybind::KeyAction::Workbench) + " " + std::string(i18n::t(lang, "nav.workbench")), cx)));
  auto help = ui::div()
                  .id("help-btn")
                  .w(ui::px(kHelpButtonPx))
                  .h(ui::px(kHelpButtonPx))
                  .flex()
                  .items_center()
                  .justify_center()
                  .rounded(ui::rem(0.375))
                  .text_size(ui::rem(0.875))
                  .text_color(theme(8))
                  .cursor_pointer()
                  .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(6)); })
                  .on_click([self = cx.weak_entity()](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
                    with_view(self, app, [&](RootView& view, RootCx& c) { view.nb().on_help_click(view, w, c); });
                  })
                  .stop_propagation()
                  .child("?");
  // A fixed height that may not shrink: in a short window the body gives way, not the title bar.
  return ui::div()
      .id("title-bar")
      .h(ui::px(kTitleBarPx))
      .flex_shrink_0()
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .p_x(ui::rem(0.75))
      .bg(theme(2))
      .border_b(ui::px(1))
      .border_color(theme(12))
      // The window manager keeps its decorations; this is where the menu bar's items live.
      .on_mouse_down(ui::MouseButton::Right,
                     [](const ui::MouseEvent& e, ui::Window& w, ui::App&) { w.show_app_menu(e.position); })
      .child(left)
      .child(help);
}

// Positioned absolutely, so a toast coming or going never moves the body or the bars. The outer
// row spans the whole width only to centre the pill; when and how long it shows is up to the
// caller.
ui::AnyElement render_toast(const std::string& text) {
  return ui::div()
      .id("toast-row")
      .absolute()
      .left(ui::px(0))
      .right(ui::px(0))
      .bottom(ui::px(kToastBottomPx))
      .flex()
      .flex_row()
      .justify_center()
      .p_x(ui::rem(0.75))
      // A message longer than the window wraps inside it instead of running off both
      // edges with the words that say what happened.
      .child(ui::div()
                 .id("toast")
                 .min_w(ui::px(0))
                 .max_w(ui::pct(100))
                 .p_x(ui::rem(0.75))
                 .p_y(ui::rem(0.25))
                 .rounded(ui::px(9999))
                 .bg(theme(2))
                 .border(ui::px(1))
                 .border_color(theme(11))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(6))
                 .child(text));
}

// The notice of a record that could not be saved: above where toasts show, for as long
// as the record is not on disk.
ui::AnyElement render_save_notice(const std::string& text) {
  // Only the border takes this colour; background and text are the same slots a toast uses.
  const auto warning = brackwin_core::theme::perm_chip(3);
  // Its lower edge is 40 + 36 = 76 px up, which leaves room for a one-line toast below when both
  // show at once.
  return ui::div()
      .id("save-notice-row")
      .absolute()
      .left(ui::px(0))
      .right(ui::px(0))
      .bottom(ui::px(kToastBottomPx + kSaveNoticeAbovePx))
      .flex()
      .flex_row()
      .justify_center()
      .child(ui::div()
                 .id("save-notice")
                 .max_w(ui::rem(40))
                 .p_x(ui::rem(0.75))
                 .p_y(ui::rem(0.25))
                 .rounded(ui::px(6))
                 .bg(theme(2))
                 .border(ui::px(1))
                 .border_color(ui::Rgba{warning.border.r, warning.border.g, warning.border.b, warning.border.a})
                 .text_size(ui::rem(0.75))
                 .text_color(theme(6))
                 .child(text));
}

// Besides building the tree, a render moves state on: it counts down, may look for an installed
// program and records what it drew. Calling it an extra time therefore has effects. The prologue
// comes first because the elements depend on what it sets.
ui::AnyElement RootView::render(ui::Window& window, RootCx& cx) {
  // Prologue.
  if (!shell.focused_once) {
    // Only the first render takes the focus. Doing it every time would pull the keys out of
    // whatever field the user has since moved to.
    shell.focus.focus(window);
    shell.focused_once = true;
  }
  if (shell.focus.is_focused(window)) views_registry().focused(window.id());
  // Every ui::rem length below scales with this: at a font size of 16, the 0.75 rem text of the
  // bars is 12 px.
  window.set_rem_size(shell.font_size);
  // Set before any label is built, since the title bar and the status bar put key chords in their
  // texts.
  chords_in_right_to_left_text(model.lang == brackwin_core::state::Lang::Arabic);
  // Emptied for each frame, so that nothing noted during the previous one outlives it.
  pane_views.installed = {};
  const uint64_t generation = brackwin_core::theme::generation();
  // Cached messages may carry the old theme's colours. Storing the generation makes the clearing
  // happen once per theme change: the first render after 4 becomes 5 clears, the following ones
  // find 5 and keep their caches.
  if (messages.caches_generation != generation) {
    messages.caches.clear();
    messages.caches_generation = generation;
  }
  if (shell.extra_render > 0) --shell.extra_render;
  if (panes.install_wait) {
    auto& wait = *panes.install_wait;
    // Counted in renders, not in time. A lookup that fails sets 120, the next 120 renders bring it
    // down to 0, and the one after that looks again; while nothing is redrawn the wait stands
    // still.
    if (wait.countdown == 0) {
      const Provider provider = wait.provider;
      const bool found =
          options.cli_installed ? options.cli_installed(provider) : agent::bridge::cli_installed(provider);
      // `wait` refers into the optional that reset() empties, so the pane is copied out first, as
      // the provider was above. The wait is gone before the pane changes mode, so one success is
      // acted on once.
      if (found) {
        const size_t pane = wait.pane;
        panes.install_wait.reset();
        nb().set_pane_mode(*this, pane, pane_mode_of(provider));
      } else {
        wait.countdown = kInstallLookupRenders;
      }
    } else {
      --wait.countdown;
    }
  }
  // Taken after the prologue, so a slow program lookup does not count as a slow frame. The
  // epilogue's second reading closes the span, which covers building the tree.
  shell.frame_start = frame_now(*this, cx.app());

  const auto self = cx.weak_entity();
  auto root = ui::div()
                  .id("root")
                  .size_full()
                  .flex()
                  .flex_col()
                  .bg(theme(0))
                  .text_color(theme(7))
                  .text_size(ui::rem(0.875))
                  .track_focus(shell.focus)
                  .on_action(kCloseWindowAction,
                             [self](const ui::Action&, ui::DispatchPhase phase, ui::Window& w, ui::App& app) {
                               // The handler is called for each dispatch phase; acting on Bubble
                               // alone keeps one request from closing twice.
                               if (phase != ui::DispatchPhase::Bubble) return;
                               with_view(self, app, [&](RootView& v, RootCx& c) { v.close_window(w, c); });
                             })
                  .on_key_down([self](const ui::KeyDownEvent& e, ui::DispatchPhase phase, ui::Window& w, ui::App& app) {
                    if (phase != ui::DispatchPhase::Bubble) return;
                    // Redrawn after every key, whether or not a rule took it.
                    with_view(self, app, [&](RootView& v, RootCx& c) {
                      v.handle_key(e, w, c);
                      c.notify();
                    });
                  });

  const auto& n = nb();
  // Asked once here, before the layers, and used for the update modal further down.
  const bool update_available = n.update_info(*this).has_value();
  // The input-method canvas of the composer, the palette and the file picker while one
  // of them can take text: drawn first, so that the canvas of a field drawn later (the
  // editor, the search bar) gives the input method its place.
  if (model.composer_focus || model.palette_open || model.file_picker_open) {
    root.child(n.ime_input_canvas(*this, window, cx));
  }
  root.child(render_title_bar(*this, cx));
  root.child(render_body(*this, window, cx));
  if (auto bar = render_update_bar(*this, cx)) root.child(std::move(*bar));
  // The status bar's figures change on their own (the sampler, the process count): the
  // bar is rendered again alone for them, not the whole window.
  root.child(window.part(std::string(kStatusBarPart), render_status_bar(*this, cx), [self](ui::Window&, ui::App& app) {
    // Stays an empty element when the view is already gone and the closure below has nothing to
    // run on.
    ui::AnyElement bar;
    with_view(self, app, [&](RootView& v, RootCx& c) { bar = render_status_bar(v, c); });
    return bar;
  }));
  // From here on each child is a layer, and a later one is drawn over the earlier ones, so moving
  // a line changes what covers what. One backdrop serves either menu.
  if (sidebar.file_menu || sidebar.project_menu) root.child(menu_backdrop(cx));
  if (model.palette_open) root.child(render_palette(*this, window, cx));
  if (model.file_picker_open) root.child(render_file_picker(*this, window, cx));
  if (model.settings_open) root.child(n.render_settings(*this, window, cx));
  // After the palette, the file picker and the settings, so that it covers them while nobody is
  // signed in.
  if (!settings.signed_in) root.child(n.render_login_gate(*this, window, cx));
  if (panes.install_prompt) root.child(render_cli_install_prompt(*this, window, cx));
  if (panes.login_prompt) root.child(render_cli_login_prompt(*this, window, cx));
  if (panes.update_prompt) root.child(render_cli_update_prompt(*this, window, cx));
  // The modal and the update bar never show together: the bar needs update_postponed set, the
  // modal needs it clear. An open install, login or update prompt holds the modal back, and it
  // appears once they are closed.
  if (update_available && !settings.update_postponed && !settings.update_dismissed && !panes.install_prompt &&
      !panes.login_prompt && !panes.update_prompt) {
    root.child(render_update_modal(*this, window, cx));
  }
  if (relay.pairing) root.child(render_pairing_overlay(*this, window, cx));
  if (settings.pane_hint) root.child(render_pane_hint(*this, window, cx));
  if (settings.help) root.child(render_help_overlay(*this, window, cx));
  // Waits for the sign-in and for the help to close. The flag is left set meanwhile, so the
  // onboarding comes up by itself afterwards.
  if (settings.onboarding && settings.signed_in && !settings.help) {
    root.child(render_onboarding_overlay(*this, window, cx));
  }
  if (planner.views_modal) root.child(render_views_modal(*this, window, cx));
  // The questions, over every other layer: they hold the keys (see `input_layers`).
  if (sidebar.file_name_prompt) root.child(render_file_name_prompt(*this, window, cx));
  // The question is about the open file, so without an editor it is not drawn even if the prompt
  // is still set.
  if (shell.unsaved_prompt && model.editor) root.child(render_unsaved_prompt(*this, window, cx));
  if (shell.quit_prompt) root.child(render_quit_prompt(*this, window, cx));
  if (shell.planner_quit_prompt) root.child(render_planner_quit_prompt(*this, window, cx));
  if (shell.trash_prompt) root.child(render_trash_prompt(*this, window, cx));
  // Kept in the shell and not in a local, so that the text now on screen can be compared later
  // with the current one. An empty result also clears the notice drawn before.
  shell.save_notice_drawn = failed_save_notice();
  if (shell.save_notice_drawn) root.child(render_save_notice(*shell.save_notice_drawn));
  // Last, so a message stays readable over every question and overlay. The countdown is only read
  // here; drawing does not shorten it.
  if (shell.toast_countdown > 0) root.child(render_toast(shell.toast));

  // Epilogue.
  monitor_frame(*this, shell.frame_start, frame_now(*this, cx.app()));
  return root;
}

}  // namespace brackwin
