// Stand-in of "Workspace shell, quick input, rulebooks and todo view".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_workspace_stand_ins(Neighbours& n) {
  n.render_workspace = stand_in_fill("workspace");
  n.add_workspace_item = [](RootView&) {};
  n.workspace_view_rows = [](RootView&, const std::optional<std::string>&, ui::Window&, RootCx&) {
    return std::vector<ui::AnyElement>{};
  };
  n.on_workspace_views_click = [](RootView&, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
