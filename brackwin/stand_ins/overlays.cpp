// Stand-in of "Layers and modal overlays" (the CLI install and login prompts' buttons).

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_overlay_stand_ins(Neighbours& n) {
  n.on_cli_install_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_cli_install_dismiss_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_cli_login_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_cli_login_later_click = [](RootView&, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
