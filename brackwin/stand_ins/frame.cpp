// Stand-in of "Window frame, body and bottom bars".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_frame_stand_ins(Neighbours& n) {
  n.on_terminal_toggle_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_update_click = [](RootView&, bool, ui::Window&, RootCx&) {};
  n.on_update_later_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_update_toast_close_click = [](RootView&, ui::Window&, RootCx&) {};
  n.on_help_click = [](RootView&, ui::Window&, RootCx&) {};
}

}  // namespace brackwin
