// Stand-in of "Side panel: git review, files tab and file operations".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_side_panel_stand_ins(Neighbours& n) {
  n.render_side_panel = stand_in_render("side panel");
  n.on_file_name_edit_click = [](RootView&, const std::string&, bool, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
