/*
 * Connects the neighbour table to the pane operations. Each entry builds a ViewPanes on the spot,
 * passes its window to the operation of the same purpose, and drops it when the call ends, so
 * state that must last lives in the root view. Operations reach back into the view through the
 * Host, which forwards saving and review requests.
 */
#include "brackwin/panes_entries.h"

#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/cli_session_discovery.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/shell/session_cards.h"

namespace brackwin {

namespace {

PaneSeams seams_of(const RootView& v) {
  PaneSeams seams;
  seams.cli_installed = v.options.cli_installed;
  // An agent's output wakes a resting tick, which takes it at once.
  seams.cli_host = v.options.cli_host ? *v.options.cli_host : agent::bridge::default_cli_host();
  // This runs for every ViewPanes built, and the callback is set on the host object behind the
  // pointer. Filling it only when empty keeps a callback that a supplied host brought along.
  if (!seams.cli_host->output_arrived) seams.cli_host->output_arrived = wake_window_ticks;
  return seams;
}

}  // namespace

void ViewPanes::Host::persist_settings() { view_.persist_settings(); }
void ViewPanes::Host::save_conversation() { leave_session(view_); }
void ViewPanes::Host::refresh_review() { view_.refresh_review(); }

// host_ must stay declared before window_ in the class: members are initialised in declaration
// order, and window_ is given host_.
ViewPanes::ViewPanes(RootView& view)
    : host_(view),
      window_{view.model,       view.panes, view.shell.project_root, view.sidebar.tree, view.shell.toast,
              view.shell.toast_countdown, host_, seams_of(view)} {}

void install_panes(Neighbours& n) {
  n.ensure_pane_state = [](RootView& v) { ensure_pane_state(ViewPanes(v).window()); };
  n.set_pane_mode = [](RootView& v, size_t pane, PaneMode mode) { set_pane_mode(ViewPanes(v).window(), pane, mode); };
  n.restore_cli_panes = [](RootView& v, const std::vector<std::string>& modes) {
    // The agents start after the window's first frame (the tick hands them over).
    restore_cli_panes(ViewPanes(v).window(), modes, AgentStart::Later);
  };
  // The one entry that hands its operation's result back to the caller.
  n.sync_bridges = [](RootView& v) { return sync_bridges(ViewPanes(v).window()); };
  n.focus_pane = [](RootView& v, size_t pane) { focus_pane(ViewPanes(v).window(), pane); };
  n.focus_pane_no_scan = [](RootView& v, size_t pane) { focus_pane_no_scan(ViewPanes(v).window(), pane); };
  // The key handler re-renders after every key it takes.
  n.cycle_cli_perm = [](RootView& v) { cycle_cli_perm(ViewPanes(v).window()); };
  n.bridge_send_with_images = [](RootView& v, size_t pane, std::string text, std::vector<std::string> images) {
    bridge_send_with_images(ViewPanes(v).window(), pane, std::move(text), std::move(images));
  };
  n.refresh_cli_sessions = [](RootView& v) { refresh_cli_sessions(ViewPanes(v).window()); };
  n.conversation_replaced = [](RootView& v, size_t pane, ConversationOrigin origin) {
    conversation_replaced(ViewPanes(v).window(), pane, origin);
  };
  n.load_cli_transcript = [](RootView& v, size_t pane, const std::filesystem::path& transcript, Provider provider) {
    load_transcript(ViewPanes(v).window(), pane, transcript, provider);
  };
}

}  // namespace brackwin
