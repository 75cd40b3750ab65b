// Stand-in of "Composer logic: send road, reply stream, approvals, queue and stop,
// slash commands and compaction, CLI chips and questions".

#include "agent/approval.h"
#include "agent/pane_state.h"
#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_composer_logic_stand_ins(Neighbours& n) {
  // No send road yet: a draft for a running pane is queued, anything else stays put.
  n.send_to_ai = [](RootView& v) {
    if (v.model.active_pane >= v.panes.panes.size() || v.model.draft.empty()) return;
    auto& pane = v.panes.panes[v.model.active_pane];
    if (!pane.shared.running->load()) return;
    pane.queued = pane.queued ? *pane.queued + "\n" + v.model.draft : v.model.draft;
    v.model.composer_clear();
  };
  n.sync_ai_stream = [](RootView& v) {
    for (size_t i = 0; i < v.panes.panes.size(); ++i) {
      auto& pane = v.panes.panes[i];
      if (pane.mode != PaneMode::Brak) continue;
      auto& conversation = i == v.model.active_pane ? v.model.messages : pane.messages;
      (void)agent::sync_ai_stream(*pane.shared.stream, conversation);
    }
  };
  n.force_send_queued = [](RootView&) {};
  n.cycle_permission_mode = [](RootView&) {};
  n.apply_brak_slash = [](RootView&) {};
  n.resolve_permission = [](RootView& v, bool approve) { agent::resolve_permission(*v.composer.perm, approve); };
  n.stop_agent = [](RootView&) {};
  n.clear_agent_history = [](RootView&) {};
  n.cli_slash_open = [](RootView&) { return false; };
  n.cli_slash_move = [](RootView&, int32_t) {};
  n.cli_slash_apply = [](RootView&) {};
}

}  // namespace brackwin
