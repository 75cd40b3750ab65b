/*
 * Connects the view's table of callbacks to the composer operations. A call such as the send
 * button's reaches a lambda here, which builds a ViewComposer or ViewPanes over the root view,
 * passes its window to the operation and drops it when the call ends. The operations reach back
 * into the view through Host. install_composer_logic has to fill the table before the input row
 * uses these entries.
 */
#include "brackwin/composer_entries.h"

#include "agent/worker_mcp.h"
#include "agent/workspace_tools_adapter.h"
#include "brackwin/composer/cli_chips.h"
#include "brackwin/composer/queue.h"
#include "brackwin/composer/send.h"
#include "brackwin/composer/slash.h"
#include "brackwin/root_view.h"

namespace brackwin {

void ViewComposer::Host::save_session() { view_.save_session(); }
void ViewComposer::Host::persist_settings() { view_.persist_settings(); }
// Goes back through the neighbour table, to an entry that install_composer_logic does not fill.
void ViewComposer::Host::run_in_terminal(const std::string& command) { view_.nb().run_in_terminal(view_, command); }
void ViewComposer::Host::turn_started() { view_.shell.periodic_save_at = view_.loop_now_ms(); }

// The window is built from panes_ and host_, so both must stay declared before window_ in the
// class. The tools adapter and the connector are created anew for each ViewComposer.
ViewComposer::ViewComposer(RootView& view)
    : panes_(view),
      host_(view),
      window_{panes_.window(),
              view.settings.signed_in,
              host_,
              view.composer.perm,
              view.composer.tokens,
              view.composer.crash_recorder,
              view.composer.completion_notice,
              std::make_shared<agent::WorkspaceToolsAdapter>(view.planner.store),
              std::make_shared<agent::ProjectMcpConnector>(),
              {}} {}

// The temporaries last until the end of the full expression, which covers the operation but
// nothing after it. Entries that need only the panes use ViewPanes and skip the host and services.
void install_composer_logic(Neighbours& n) {
  n.send_to_ai = [](RootView& v) { send_to_ai(ViewComposer(v).window()); };
  n.send_prompt = [](RootView& v, size_t pane, PanePrompt prompt) {
    return send_prompt(ViewComposer(v).window(), pane, std::move(prompt));
  };
  n.sync_ai_stream = [](RootView& v) { (void)sync_ai_stream(ViewPanes(v).window()); };
  n.force_send_queued = [](RootView& v) { force_send_queued(ViewComposer(v).window()); };
  n.cycle_permission_mode = [](RootView& v) { cycle_permission_mode(ViewComposer(v).window()); };
  n.resolve_permission = [](RootView& v, bool approve, uint64_t request) {
    (void)resolve_permission(ViewComposer(v).window(), approve, request);
  };
  n.stop_agent = [](RootView& v) { stop_agent(ViewComposer(v).window()); };
  n.detach_running_turn = [](RootView& v, size_t pane) { return detach_running_turn(ViewPanes(v).window(), pane); };
  n.reattach_detached_turn = [](RootView& v, size_t pane, const TurnOrigin& key) {
    return reattach_detached_turn(ViewPanes(v).window(), pane, key);
  };
  n.apply_brak_slash = [](RootView& v) { apply_brak_slash(ViewComposer(v).window()); };
  // The callers focus the pane whose history goes first.
  n.clear_agent_history = [](RootView& v) {
    ViewPanes panes(v);
    clear_agent_history(panes.window(), v.model.active_pane);
  };
  n.cli_slash_open = [](RootView& v) { return cli_slash_open(ViewPanes(v).window()); };
  n.cli_slash_move = [](RootView& v, int32_t delta) { cli_slash_move(ViewPanes(v).window(), delta); };
  n.cli_slash_apply = [](RootView& v) { cli_slash_apply(ViewPanes(v).window()); };
  n.cli_slash_matches = [](RootView& v) { return cli_slash_matches(ViewPanes(v).window()); };
  // Returns the stored position as a copy and unclamped; cli_slash_popover limits it to the
  // current matches.
  n.cli_slash_selected = [](RootView& v) { return ViewPanes(v).window().panes.cli_slash_selected; };
  n.active_cli_options = [](RootView& v) { return active_cli_options(ViewPanes(v).window()); };
  n.respond_cli_perm = [](RootView& v, bool allow) { respond_cli_perm(ViewPanes(v).window(), allow); };
}

}  // namespace brackwin
