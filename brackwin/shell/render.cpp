// The window's root element. Until the frame, body and bars are drawn, it is the
// focus root with the window-wide handlers and a title bar that opens the menu.

#include "brackwin/root_view.h"
#include "brackwin/shell/process_services.h"
#include "brackwin_core/theme.h"
#include "braklog/log_if_error.h"

namespace brackwin {

namespace {

constexpr float kTitleBarPx = 38;

ui::Rgba slot(const brackwin_core::theme::Rgba& c) { return ui::Rgba{c.r, c.g, c.b, c.a}; }

}  // namespace

ui::AnyElement RootView::render(ui::Window& window, RootCx& cx) {
  if (!shell.focused_once) {
    shell.focus.focus(window);
    shell.focused_once = true;
  }
  if (shell.focus.is_focused(window)) views_registry().focused(window.id());
  window.set_rem_size(shell.font_size);
  const auto& colors = brackwin_core::theme::current().colors;
  const auto self = cx.weak_entity();

  auto title_bar = ui::div()
                       .id("title-bar")
                       .h(ui::px(kTitleBarPx))
                       .w_full()
                       .flex_shrink_0()
                       .flex()
                       .items_center()
                       .justify_center()
                       .bg(slot(colors.surface_alt))
                       .text_color(slot(colors.text))
                       .child("Brackwin")
                       .on_mouse_down(ui::MouseButton::Right, [](const ui::MouseEvent& e, ui::Window& w, ui::App&) {
                         w.show_app_menu(e.position);
                       });

  return ui::div()
      .id("root")
      .size_full()
      .flex()
      .flex_col()
      .bg(slot(colors.bg))
      .track_focus(shell.focus)
      .on_action("brackwin::CloseWindow",
                 [self](const ui::Action&, ui::DispatchPhase phase, ui::Window& w, ui::App& app) {
                   if (phase != ui::DispatchPhase::Bubble) return;
                   braklog::log_if_error(self.update(app, [&](RootView& v, RootCx& c) { v.close_window(w, c); }),
                                         "brackwin", "view update");
                 })
      .on_key_down([self](const ui::KeyDownEvent& e, ui::DispatchPhase phase, ui::Window& w, ui::App& app) {
        if (phase != ui::DispatchPhase::Bubble) return;
        // Redrawn after every key, whether or not a rule took it.
        braklog::log_if_error(self.update(app,
                                          [&](RootView& v, RootCx& c) {
                                            v.handle_key(e, w, c);
                                            c.notify();
                                          }),
                              "brackwin", "view update");
      })
      .child(title_bar)
      .child(ui::div().id("body").flex_1().min_h(ui::px(0)))
      .child(nb().ime_input_canvas(*this, window, cx));
}

}  // namespace brackwin
