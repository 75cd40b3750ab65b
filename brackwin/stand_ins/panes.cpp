// Stand-in of "Panes: pane state and focus, pane modes and CLI bridge lifecycle,
// bridge synchronisation, CLI session discovery".

#include "agent/bridge/discovery.h"
#include "brackwin/root_view.h"
#include "brackwin/stand_ins/stand_ins.h"

namespace brackwin {

namespace {

void ensure_panes(RootView& v) {
  // The count covers the layout and the saved roots, and is at least one: a layout of 2 panes with
  // 3 roots gives 3.
  const size_t n = std::max({v.model.split_layout.pane_count(), v.model.pane_roots.size(), size_t{1}});
  // The list only grows, so a pane hidden by a smaller layout keeps its state. Growing can move
  // the elements, so take references to panes after this call, as set_mode does.
  if (v.panes.panes.size() < n) v.panes.panes.resize(n);
}

void set_mode(RootView& v, size_t pane, PaneMode mode) {
  ensure_panes(v);
  if (pane >= v.panes.panes.size()) return;
  auto& p = v.panes.panes[pane];
  if (mode == PaneMode::Brak) {
    // Going back to Brak drops the bridge along with the mode and needs no installed CLI.
    p.bridge.reset();
    p.mode = mode;
    return;
  }
  // Brak has returned above, so each mode but Claude counts as Codex from here on.
  const Provider provider = mode == PaneMode::Claude ? Provider::Claude : Provider::Codex;
  const bool installed =
      v.options.cli_installed ? v.options.cli_installed(provider) : agent::bridge::cli_installed(provider);
  if (!installed) {
    // The pane keeps its present mode and bridge. The prompt remembers the provider and the pane
    // it was asked for, and an earlier wait is cleared.
    v.panes.install_prompt = provider;
    v.panes.install_prompt_pane = pane;
    v.panes.install_wait.reset();
    return;
  }
  std::optional<std::string> resume_id;
  // The prefix ties a saved session to its provider: "codex:42" resumes "42" in Codex mode, while
  // Claude mode starts without a resume id.
  const std::string prefix = provider == Provider::Claude ? "claude:" : "codex:";
  if (p.resume && p.resume->starts_with(prefix)) resume_id = p.resume->substr(prefix.size());
  std::string cwd = v.shell.project_root.string();
  // A pane's own root takes precedence over the project root.
  if (pane < v.model.pane_roots.size() && v.model.pane_roots[pane]) cwd = *v.model.pane_roots[pane];
  const auto perm = provider == Provider::Claude ? agent::bridge::kClaudeDefaultPerm : agent::bridge::kCodexDefaultPerm;
  auto bridge = agent::bridge::CliBridge::spawn(provider, cwd, std::nullopt, perm, resume_id,
                                                v.options.cli_host.value_or(agent::bridge::default_cli_host()));
  // Mode and bridge change together and only after a successful spawn, so a failure leaves the
  // pane as it was.
  if (!bridge) return;
  p.bridge = std::move(*bridge);
  p.mode = mode;
}

}  // namespace

void install_pane_stand_ins(Neighbours& n) {
  n.ensure_pane_state = ensure_panes;
  n.set_pane_mode = set_mode;
  n.restore_cli_panes = [](RootView& v, const std::vector<std::string>& words) {
    // Words and roots are matched by index up to the shorter list. A pane without a root is
    // skipped whatever its word, and a word other than the two names leaves its pane alone.
    for (size_t i = 0; i < words.size() && i < v.model.pane_roots.size(); ++i) {
      if (!v.model.pane_roots[i]) continue;
      // Going through the table instead of calling set_mode uses whichever entry is installed
      // there when the panes are restored.
      if (words[i] == "claude") v.nb().set_pane_mode(v, i, PaneMode::Claude);
      if (words[i] == "codex") v.nb().set_pane_mode(v, i, PaneMode::Codex);
    }
  };
  n.sync_bridges = [](RootView&) { return false; };
  n.focus_pane = [](RootView& v, size_t pane) { v.model.active_pane = pane; };
  n.focus_pane_no_scan = [](RootView& v, size_t pane) { v.model.active_pane = pane; };
  n.cycle_cli_perm = [](RootView&) {};
  n.bridge_send_with_images = [](RootView&, size_t, std::string, std::vector<std::string>) {};
  n.refresh_cli_sessions = [](RootView&) {};
  n.conversation_replaced = [](RootView&, size_t, ConversationOrigin) {};
}

}  // namespace brackwin
