// Stand-in of "Settings persistence, login gate and sign-out" (the gate's view).

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_login_gate_stand_ins(Neighbours& n) { n.render_login_gate = stand_in_layer("sign-in"); }

}  // namespace brackwin
