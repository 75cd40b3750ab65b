// Stand-in of "Settings modal, help, onboarding and the command palette list".

#include <string>

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_settings_view_stand_ins(Neighbours& n) {
  n.render_settings = stand_in_layer("settings");
  n.render_onboarding = stand_in_render("onboarding");
  n.render_help_modes = stand_in_render("help: modes");
  n.render_help_shortcuts = stand_in_render("help: shortcuts");
  n.render_help_rulebook = stand_in_render("help: rulebook");
  n.palette_row = [](RootView&, size_t, size_t command, size_t, RootCx&) {
    return stand_in_box("palette " + std::to_string(command));
  };
}

}  // namespace brackwin
