// The frame every modal overlay of the window is drawn in.

#include "brackwin/shell/frame.h"

namespace brackwin {

namespace {

constexpr float kPanelPx = 460;
constexpr size_t kPanelSlot = 1;
constexpr size_t kScrimSlot = 24;

}  // namespace

ui::Div modal_overlay(ui::AnyElement content) {
  // No taller than the window: content that is (large text in a small window) scrolls
  // in the panel, so that its title and its buttons can always be reached.
  auto panel = ui::div()
                   .id("modal-panel")
                   .w(ui::px(kPanelPx))
                   .flex_shrink_0()
                   .max_h(ui::pct(100))
                   .overflow_y_scroll()
                   .bg(theme(kPanelSlot))
                   .rounded(ui::rem(0.375))
                   // A press inside the panel is the panel's: it never reaches a
                   // backdrop that closes the overlay on a press outside.
                   .stop_propagation()
                   .child(std::move(content));
  // The backdrop takes every pointer event of what lies under it and reacts to none
  // itself, unless its overlay adds `press_closes`.
  return ui::div()
      .absolute()
      .inset(ui::px(0))
      .size_full()
      .flex()
      .flex_row()
      .items_center()
      .justify_center()
      .bg(theme(kScrimSlot))
      .occlude()
      .child(std::move(panel));
}

ui::Div& press_closes(ui::Div& layer, RootCx& cx, std::function<void(RootView&)> close) {
  auto handler = [self = cx.weak_entity(), close = std::move(close)](const ui::MouseEvent&, ui::Window& w,
                                                                      ui::App& app) {
    w.stop_propagation();
    with_view(self, app, [&](RootView& v, RootCx& c) {
      close(v);
      c.notify();
    });
  };
  return layer.on_mouse_down(ui::MouseButton::Left, handler).on_mouse_down(ui::MouseButton::Right, handler);
}

ui::AnyElement menu_backdrop(RootCx& cx) {
  auto layer = ui::div().id("menu-backdrop").absolute().inset(ui::px(0)).size_full().occlude();
  press_closes(layer, cx, [](RootView& v) {
    v.sidebar.file_menu.reset();
    v.sidebar.project_menu.reset();
  });
  return layer;
}

}  // namespace brackwin
