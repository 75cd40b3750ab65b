// Stand-in of "Dashboard: metrics loader, page markup, refresh and view".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_dashboard_stand_ins(Neighbours& n) {
  n.tick_dashboard = [](RootView&, RootCx&) { return false; };
  n.render_dashboard = stand_in_render("dashboard");
}

}  // namespace brackwin
