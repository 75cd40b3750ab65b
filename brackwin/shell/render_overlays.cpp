// The overlay layers of the window, in the order the root stacks them. The overlay
// layer draws them; until then each is an empty element.

#include "brackwin/shell/frame.h"

namespace brackwin {

namespace {

// An absolute layer at the window's top left that takes no room in the column.
ui::AnyElement layer(const char* id) { return ui::div().id(id).absolute().top(ui::px(0)).left(ui::px(0)); }

}  // namespace

ui::AnyElement render_palette(RootView&, ui::Window&, RootCx&) { return layer("palette-layer"); }
ui::AnyElement render_file_picker(RootView&, ui::Window&, RootCx&) { return layer("file-picker-layer"); }
ui::AnyElement render_cli_install_prompt(RootView&, ui::Window&, RootCx&) { return layer("cli-install-layer"); }
ui::AnyElement render_cli_login_prompt(RootView&, ui::Window&, RootCx&) { return layer("cli-login-layer"); }
ui::AnyElement render_update_modal(RootView&, ui::Window&, RootCx&) { return layer("update-modal-layer"); }
ui::AnyElement render_file_name_prompt(RootView&, ui::Window&, RootCx&) { return layer("file-name-layer"); }
ui::AnyElement render_pairing_overlay(RootView&, ui::Window&, RootCx&) { return layer("pairing-layer"); }
ui::AnyElement render_pane_hint(RootView&, ui::Window&, RootCx&) { return layer("pane-hint-layer"); }
ui::AnyElement render_help_overlay(RootView&, ui::Window&, RootCx&) { return layer("help-layer"); }
ui::AnyElement render_onboarding_overlay(RootView&, ui::Window&, RootCx&) { return layer("onboarding-layer"); }
ui::AnyElement render_views_modal(RootView&, ui::Window&, RootCx&) { return layer("views-modal-layer"); }

}  // namespace brackwin
