#pragma once
// The part of a window the pane operations work on, borrowed by reference: the
// application model, the panes' records, and the shell's project root, file tree and
// toast (which stay in the shell's state). Services that reach outside the process
// (agent lookup and start, HOME, the tree scan, git, the relay tap) are seams with
// production defaults, so that every operation runs without a window:
//
//   ViewHost host{view};
//   brackwin::PaneWindow w{view.model, view.panes, view.shell.project_root, view.sidebar.tree,
//                          view.shell.toast, view.shell.toast_countdown, host, {}};
//   brackwin::focus_pane(w, 1);
//
// Everything here runs on the UI thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/bridge/cli_bridge.h"
#include "brackwin/panes/pane_state.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/state.h"
#include "file_tree/file_tree.h"
#include "relay/transport/relay_tap.h"

namespace brackwin {

// The window services a pane operation asks for.
class PanesHost {
 public:
  virtual ~PanesHost() = default;
  // Saves the settings with the window's current choices (resume targets among them).
  virtual void persist_settings() = 0;
  // Saves the focused pane's built-in conversation under its session, before a switch
  // to a CLI agent takes it off the screen. Nothing by default (no sessions to save).
  virtual void save_conversation() {}
  // Has Review's changed files of the project shown read again, off this thread; a
  // host without a Review has nothing to read.
  virtual void refresh_review() {}
};

struct PaneSeams {
  // Null: `agent::bridge::cli_installed`.
  std::function<bool(Provider)> cli_installed;
  // None: `agent::bridge::default_cli_host()`.
  std::optional<agent::bridge::CliHost> cli_host;
  // Null: the process's HOME.
  std::function<std::optional<std::string>()> home;
  // Null: `file_tree::FileTree::scan(root, 2000)`.
  std::function<file_tree::FileTree(const std::string& root)> scan_tree;
  // Null: the process-wide relay tap.
  std::function<std::optional<relay::transport::RelayTap>()> relay_tap;
};

struct PaneWindow {
  brackwin_core::state::AppState& model;
  PanesState& panes;
  std::filesystem::path& project_root;
  file_tree::FileTree& tree;
  std::string& toast_text;
  uint32_t& toast_ticks;
  PanesHost& host;
  PaneSeams seams;
};

// The project tree of a newly focused folder holds at most this many rows.
inline constexpr size_t kPaneTreeLimit = 2000;
// The window toast shows for this many ticks.
inline constexpr uint32_t kPaneToastTicks = 40;

// The seams with their defaults filled in.
bool seam_cli_installed(const PaneWindow& w, Provider provider);
// For what is drawn: without waiting for the search path's probe, and none while it is
// still running (neither answer is known yet).
std::optional<bool> seam_cli_known(const PaneWindow& w, Provider provider);
agent::bridge::CliHost seam_cli_host(const PaneWindow& w);
std::optional<std::string> seam_home(const PaneWindow& w);
std::optional<relay::transport::RelayTap> seam_relay_tap(const PaneWindow& w);

void show_toast(PaneWindow& w, std::string text);

}  // namespace brackwin
