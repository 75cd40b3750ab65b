// Stand-in of "Settings modal, help, onboarding and the command palette list". The
// palette rows are drawn in full: the palette is checked through them.

#include <string>

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/stand_ins/stand_ins.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

// Commands 0 to 6; the hint's key ends in ".hint" instead.
constexpr const char* kPaletteKeys[] = {"palette.new_session", "palette.open_project", "palette.toggle_terminal",
                                        "palette.toggle_side", "palette.review",       "palette.settings",
                                        "palette.fork"};

ui::AnyElement palette_row(RootView& v, size_t position, size_t command, size_t selected, RootCx& cx) {
  const bool on = position == selected;
  const std::string key = command < std::size(kPaletteKeys) ? kPaletteKeys[command] : "";
  const auto lang = v.model.lang;
  return ui::div()
      .id(ui::ElementId("palette", static_cast<int64_t>(command)))
      .flex()
      .flex_row()
      .items_center()
      .justify_between()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .border_l(ui::px(2))
      .border_color(theme(on ? 14 : 2))
      .when(on, [](ui::Div& d) { d.bg(theme(4)).text_color(theme(6)); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      // The row ran; nothing under it is clicked as well.
      .on_click(view_click(cx, [position](RootView& view, ui::Window&, RootCx& c) {
        view.model.palette_index = position;
        view.dispatch_palette();
        c.notify();
      }))
      .child(ui::div().text_color(theme(6)).child(std::string(i18n::t(lang, key + ".title"))))
      .child(ui::div().text_color(theme(9)).child(std::string(i18n::t(lang, key + ".hint"))));
}

}  // namespace

void install_settings_view_stand_ins(Neighbours& n) {
  n.render_settings = stand_in_layer("settings");
  n.render_onboarding = stand_in_render("onboarding");
  n.render_help_modes = stand_in_render("help: modes");
  n.render_help_shortcuts = stand_in_render("help: shortcuts");
  n.render_help_rulebook = stand_in_render("help: rulebook");
  n.palette_row = palette_row;
}

}  // namespace brackwin
