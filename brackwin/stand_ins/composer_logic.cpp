// Stand-in of the composer logic's entries not built yet: the built-in slash commands
// and compaction, clearing the agent history, and the CLI slash menu.

#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

void install_composer_logic_stand_ins(Neighbours& n) {
  n.apply_brak_slash = [](RootView&) {};
  n.clear_agent_history = [](RootView&) {};
  n.cli_slash_open = [](RootView&) { return false; };
  n.cli_slash_move = [](RootView&, int32_t) {};
  n.cli_slash_apply = [](RootView&) {};
}

}  // namespace brackwin
