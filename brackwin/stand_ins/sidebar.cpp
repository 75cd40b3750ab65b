// Stand-in of "Sidebar, project cards, folder prompt, file opening and file picker".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_sidebar_stand_ins(Neighbours& n) {
  n.file_picker_matches = [](RootView&) { return std::vector<std::string>{}; };
  n.file_picker_move = [](RootView&, int32_t) {};
  n.open_file_picker_selection = [](RootView&, ui::Window&) {};
  n.open_file_in_viewer = [](RootView&, const std::string&) {};
  n.file_picker_rows = [](RootView&, size_t, const std::string& path, size_t, RootCx&) -> ui::AnyElement {
    return ui::text(path);
  };
  n.render_sidebar = [](RootView&, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div("sidebar").id("sidebar").w(ui::px(260)).flex_shrink_0();
  };
  n.render_collapsed_rail = [](RootView&, bool right, ui::Window&, RootCx&) -> ui::AnyElement {
    return stand_in_div(right ? "rail right" : "rail left")
        .id(right ? "rail-right" : "rail-left")
        .w(ui::px(40))
        .flex_shrink_0();
  };
  n.open_pane_folder = [](RootView&, size_t, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
