// Stand-in of the composer logic's entries not built yet: the built-in slash commands
// and compaction, clearing the agent history, the CLI slash menu, quick replies and the
// CLI permission answer.

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_composer_logic_stand_ins(Neighbours& n) {
  n.apply_brak_slash = [](RootView&) {};
  n.clear_agent_history = [](RootView&) {};
  n.cli_slash_open = [](RootView&) { return false; };
  n.cli_slash_move = [](RootView&, int32_t) {};
  n.cli_slash_apply = [](RootView&) {};
  n.cli_slash_matches = [](RootView&) { return std::vector<std::string>{}; };
  n.cli_slash_selected = [](RootView&) -> size_t { return 0; };
  n.active_cli_options = [](RootView&) { return Neighbours::Prompts{}; };
  // Drops the request unanswered, as a pane without a bridge does.
  n.respond_cli_perm = [](RootView& v, bool) {
    if (v.model.active_pane < v.panes.panes.size()) v.panes.panes[v.model.active_pane].cli_permission.reset();
  };
}

}  // namespace brackwin
