// Stand-in of "Pairing and remote access: pair-code request, admission window and QR
// payload".

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_pairing_stand_ins(Neighbours& n) {
  n.open_pair_panel = [](RootView& v, ui::Window&, RootCx&) {
    v.relay.pairing = true;
    v.relay.pairing_text.clear();
    std::lock_guard lock(v.relay.pairing_slot->mutex);
    v.relay.pairing_slot->text.reset();
  };
  n.request_pair_code = [](RootView&) {};
  n.close_admission = [](RootView&) {};
}

}  // namespace brackwin
