/*
 * Builds the table of callables through which the shell reaches the other layers. Short lambdas
 * adapt services that are reached through the view (updates, account, login) or the relay node to
 * the table's signatures, while larger groups are filled in by install functions that receive the
 * table. An entry that nothing assigns stays an empty std::function, and calling it throws
 * std::bad_function_call. The pane entries and the composer logic are added last, on top of the
 * finished base table.
 */
#include "brackwin/neighbours.h"

#include "auth/account.h"
#include "auth/sign_in.h"
#include "brackwin/dashboard/view/dashboard_view.h"
#include "brackwin/messages/view/message_views.h"
#include "brackwin/composer_entries.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/panes/view/pane_views.h"
#include "brackwin/panes_entries.h"
#include "brackwin/relay_node/inbox.h"
#include "brackwin/relay_node/pairing.h"
#include "brackwin/relay_node/relay_node.h"
#include "brackwin/planner/calendar_view.h"
#include "brackwin/planner/kanban_view.h"
#include "brackwin/planner/workspace_shell.h"
#include "brackwin/root_view.h"
#include "brackwin/settings/login_gate.h"
#include "brackwin/settings/settings_views.h"
#include "brackwin/shell/frame.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin/workbench/side_panel.h"
#include "brackwin/workbench/sidebar.h"
#include "brackwin/workbench/terminal_panel.h"
#include "brackwin/workbench/entries.h"
#include "relay/transport/relay_tap.h"

namespace brackwin {

// Returns the table by value, so each call gives an independent one and replacing an entry in one
// leaves the others as they were.
Neighbours real_neighbours() {
  Neighbours n;
  // The service is looked up through the view on each call and not captured, so the table can be
  // built before any view exists. `updates` must be set by the time an update entry runs.
  n.update_info = [](RootView& v) { return v.settings.updates->update_info(); };
  n.update_check = [](RootView& v) { return v.settings.updates->check_status(); };
  n.update_stage = [](RootView& v) { return v.settings.updates->update_stage(); };
  n.trigger_update = [](RootView& v) { v.settings.updates->trigger_update(); };
  n.restart_to_apply = [](RootView& v) { v.settings.updates->restart_to_apply(); };
  n.account_status = [](RootView& v) { return v.settings.account->status(); };
  // Both pointers are dereferenced here, so login and account must be non-null before this entry
  // is called.
  n.pick_up_sign_in = [](RootView& v) { return auth::pick_up_sign_in(*v.settings.login, *v.settings.account); };
  n.take_inbox = [](const std::function<bool(const std::string&, const std::string&)>& wanted) {
    return relay_node::take_inbox(wanted);
  };
  n.take_perm_answers = [](const std::string& id) {
    std::vector<uint8_t> decisions;
    // Keeps only the decision of each answer, in the order received: answers with decisions 1 and
    // 0 give {1, 0}, and no answers give an empty vector. The table's header thus needs no relay
    // node type.
    for (const auto& answer : relay_node::take_perm_answers(id)) decisions.push_back(answer.decision);
    return decisions;
  };
  n.register_permission = [](const std::string& session_id) { return relay_node::register_permission(session_id); };
  n.retire_permission = [](const std::string& id) { relay_node::retire_permission(id); };
  n.emit_permission = [](const std::string& session_id, const std::string& id, const std::string& text) {
    // The tap is fetched at each call, so one set after the table was built is still used; with
    // none the prompt is dropped silently.
    if (auto tap = relay::transport::RELAY_TAP.get()) tap->emit_permission(session_id, id, text);
  };

  // ---- Pairing ----
  n.request_pair_code = [](RootView& v) { relay_node::request_pair_code(v.relay.pairing_slot); };
  n.open_pair_panel = [](RootView& v, ui::Window&, RootCx& cx) {
    relay_node::PairPanelCalls calls;
    calls.persist_settings = [&v] { v.persist_settings(); };
    // Not `spawn`: a secondary window or a failed save leaves settings.json saying "off".
    calls.start_node = [] { relay_node::spawn_wanted(); };
    // Goes through the view's own table, so a replaced `request_pair_code` is honoured here too.
    // Both arguments are ignored: the real entry uses the slot held in `v.relay`.
    calls.start_request = [&v](const std::string&, std::shared_ptr<PairingSlot>) { v.nb().request_pair_code(v); };
    // Holds `cx` by reference, so it may run only while that context is alive.
    calls.render = [&cx] { cx.notify(); };
    // Without an account service no code can come: said at once, not after a wait.
    v.relay.pairing_failure.reset();
    // Must follow the reset, which clears the failure left by an earlier opening. The panel opens
    // in either case.
    if (auth::base_from_env().empty()) v.relay.pairing_failure = relay_node::PairFailure::NoService;
    v.relay.pairing_reason.clear();
    v.relay.pairing_cause.reset();
    // Set before the panel opens, so that any callback it makes already sees this attempt's start
    // time and cleared failure fields.
    v.relay.pairing_started_ms = cx.app().now_ms();
    relay_node::open_pair_panel({v.relay.pairing, v.relay.pairing_text, v.relay.pairing_slot, v.model.remote_access},
                                calls);
  };
  n.close_admission = [](RootView&) { relay_node::close_admission(); };

  // ---- Sign-in gate ----
  n.render_login_gate = render_login_gate;
  // ---- Messages ----
  install_message_views(n);

  // ---- Frame ----
  n.on_terminal_toggle_click = on_terminal_toggle_click;
  n.on_update_click = on_update_click;
  n.on_update_later_click = on_update_later_click;
  n.on_update_toast_close_click = on_update_toast_close_click;
  n.on_help_click = on_help_click;

  // ---- Side panel ----
  n.render_side_panel = workbench::render_side_panel;
  n.on_file_name_edit_click = [](RootView& v, const std::string& path, bool rename, ui::Window&, RootCx& cx) {
    workbench::open_file_name_prompt(v, path, rename);
    // The prompt function is given no context, so the redraw has to be requested here.
    cx.notify();
  };
  // ---- File opening and the file picker ----
  workbench::install_file_open(n);
  // ---- Sidebar, rails and the folder prompt ----
  workbench::install_sidebar(n);
  // ---- Pane views ----
  install_pane_views(n);
  // ---- CLI prompts ----
  n.on_cli_install_click = on_cli_install_click;
  n.on_cli_install_dismiss_click = on_cli_install_dismiss_click;
  n.on_cli_login_click = on_cli_login_click;
  n.on_cli_login_later_click = on_cli_login_later_click;
  // ---- Workspace shell ----
  planner::install_workspace_shell(n);
  // ---- Kanban and calendar ----
  n.render_kanban = [](RootView& v, ui::Window&, RootCx& cx) { return planner::render_kanban_body(v, cx); };
  // Assigned directly because it accepts the window argument too; the kanban body does not, hence
  // its wrapper.
  n.render_calendar = planner::render_calendar_body;
  // ---- Terminal ----
  install_terminal_panel(n);

  // ---- Dashboard ----
  install_dashboard(n);
  // ---- Editor, input method and search ----
  install_editor_entries(n);
  // ---- Settings, help, onboarding and the palette's rows ----
  settings_views::install_settings_views(n);
  // ---- Composer views ----
  install_composer_views(n);
  return n;
}

Neighbours default_neighbours() {
  Neighbours n = real_neighbours();
  // Runs after the base table is complete: an entry assigned twice keeps the later value, so these
  // two installers take precedence.
  install_panes(n);
  install_composer_logic(n);
  return n;
}

}  // namespace brackwin
