// Stand-in of "Side panel: git review, files tab and file operations".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_side_panel_stand_ins(Neighbours& n) {
  n.render_side_panel = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div("side panel").id("side-panel").w(ui::px(300)).flex_shrink_0();
  };
  n.on_file_name_edit_click = [](RootView&, const std::string&, bool, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
