/*
 * Draws labelled boxes that fill a place in the layout. stand_in_div makes the bordered, centred
 * box, and the others size or position it; the ones returning a Render build it anew on each call,
 * so it takes the theme current at that moment.
 */
#include "brackwin/stand_ins/stand_ins.h"

#include <string>

#include "brackwin_core/theme.h"

namespace brackwin {

ui::AnyElement stand_in_box(std::string_view label) { return stand_in_div(label).w(ui::px(240)).h(ui::px(120)); }

ui::Div stand_in_div(std::string_view label) {
  const auto& c = brackwin_core::theme::current().colors;
  return ui::div()
      .flex()
      .items_center()
      .justify_center()
      .border(ui::px(1))
      .border_color(ui::Rgba{c.border_strong.r, c.border_strong.g, c.border_strong.b, c.border_strong.a})
      .text_color(ui::Rgba{c.text_muted.r, c.text_muted.g, c.text_muted.b, c.text_muted.a})
      .child(std::string(label));
}

Neighbours::Render stand_in_fill(std::string_view label) {
  // The label is copied into a string because the callback may run after the text behind the view
  // is gone.
  return [text = std::string(label)](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div(text).id(text).flex_1().flex_basis(ui::px(0)).min_w(ui::px(0)).min_h(ui::px(0));
  };
}

Neighbours::Render stand_in_layer(std::string_view label) {
  return [text = std::string(label)](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return ui::div().absolute().inset(ui::px(0)).flex().items_center().justify_center().child(stand_in_box(text));
  };
}

Neighbours::Render stand_in_render(std::string_view label) {
  return [text = std::string(label)](RootView&, ui::Window&, RootCx&) { return stand_in_box(text); };
}

}  // namespace brackwin
