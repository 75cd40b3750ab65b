// Stand-in of "Kanban board, calendar, nudge items and daily summary" (the two views'
// bodies).

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_planner_view_stand_ins(Neighbours& n) {
  n.render_kanban = stand_in_render("kanban");
  n.render_calendar = stand_in_render("calendar");
}

}  // namespace brackwin
