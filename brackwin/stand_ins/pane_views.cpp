// Stand-in of "Pane views: pane view, split-layout chooser and prompts, CLI session
// rows, CLI chips and question dock".

#include <string>

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_pane_view_stand_ins(Neighbours& n) {
  n.render_pane = [](RootView&, size_t pane, ui::Window&, RootCx&) {
    return stand_in_box("pane " + std::to_string(pane));
  };
  n.split_layout_choices = [](RootView&, brackwin_core::split::SplitLayout layout, RootCx&) {
    return stand_in_box(layout.key());
  };
  n.on_pane_views_click = [](RootView&, size_t, ui::Window&, RootCx&) {};
  n.render_cli_session_row = [](RootView&, size_t row, ui::Window&, RootCx&) {
    return stand_in_box("cli session " + std::to_string(row));
  };
}

}  // namespace brackwin
