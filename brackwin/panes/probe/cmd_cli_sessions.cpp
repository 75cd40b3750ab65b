// bwprobe cli-sessions [--home DIR] ROOT: the project's past CLI sessions as the
// sidebar lists them (pinned first, newest first, at most 30), one per line:
// provider, id, modification time, title and path.
#include <cstdio>
#include <ctime>

#include "brackwin/panes/cli_session_discovery.h"
#include "tools/bwprobe/probe.h"

namespace {

// Runs the window's own session discovery without a window. ROOT becomes the single pane root of a
// temporary model, refresh_cli_sessions fills the pane records through a PaneWindow that borrows
// the locals, and the resulting list is printed in its stored order. The host ignores requests to
// save settings.
class NoHost : public brackwin::PanesHost {
 public:
  void persist_settings() override {}
};

int cli_sessions(const bwprobe::Args& args) {
  std::optional<std::string> home;
  std::optional<std::string> root;
  for (size_t i = 0; i < args.size(); ++i) {
    // A trailing --home without a value is not an option here: it becomes ROOT if none was given
    // yet. A second ROOT clears the first, which ends in the usage text and exit code 2.
    if (args[i] == "--home" && i + 1 < args.size()) {
      home = args[++i];
    } else if (!root) {
      root = args[i];
    } else {
      root.reset();
      break;
    }
  }
  if (!root) {
    std::fprintf(stderr, "usage: bwprobe cli-sessions [--home DIR] ROOT\n");
    return 2;
  }
  brackwin_core::state::AppState model;
  model.pane_roots = {*root};
  brackwin::PanesState panes;
  std::filesystem::path project_root;
  file_tree::FileTree tree;
  std::string toast;
  uint32_t toast_ticks = 0;
  NoHost host;
  brackwin::PaneSeams seams;
  if (home) seams.home = [home] { return home; };
  brackwin::PaneWindow w{model, panes, project_root, tree, toast, toast_ticks, host, seams};
  brackwin::refresh_cli_sessions(w);
  std::printf("root %s: %zu sessions\n", panes.cli_sessions.root.c_str(), panes.cli_sessions.items.size());
  for (const auto& item : panes.cli_sessions.items) {
    // An unreadable time is stored as (0, 0) and prints as 1970-01-01T00:00:00Z; the dash stays
    // when gmtime_r cannot convert the value.
    char when[32] = "-";
    const time_t seconds = item.modified.tv_sec;
    tm utc{};
    if (gmtime_r(&seconds, &utc)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::printf("%s:%s  %s  %s\n    %s\n", std::string(brackwin::provider_word(item.provider)).c_str(),
                item.id.c_str(), when, item.title.c_str(), item.path.c_str());
  }
  return 0;
}

const bwprobe::Registrar register_cli_sessions("cli-sessions", "[--home DIR] ROOT", &cli_sessions);

}  // namespace
