// The frame every modal overlay of the window is drawn in.

#include "brackwin/shell/frame.h"

namespace brackwin {

namespace {

constexpr float kPanelPx = 460;
constexpr size_t kPanelSlot = 1;
constexpr size_t kScrimSlot = 24;

}  // namespace

ui::Div modal_overlay(ui::AnyElement content) {
  // No height limit and no clip: content wider or taller than the panel overflows it,
  // and the frame never scrolls.
  auto panel = ui::div()
                   .id("modal-panel")
                   .w(ui::px(kPanelPx))
                   .flex_shrink_0()
                   .bg(theme(kPanelSlot))
                   .rounded(ui::rem(0.375))
                   .child(std::move(content));
  // The backdrop takes every pointer event of what lies under it and reacts to none
  // itself: what closes an overlay is its own buttons and the key handler.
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

}  // namespace brackwin
