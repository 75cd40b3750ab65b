#include "brackwin/shell/session_cards.h"

#include <algorithm>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin/workbench/folder_prompt.h"
#include "brackwin_core/project_name.h"

namespace brackwin {

namespace state = brackwin_core::state;

namespace {

// The project names of the panes' folders, in pane order, each once.
std::vector<std::string> pane_projects(const state::AppState& model) {
  std::vector<std::string> names;
  for (const auto& root : model.pane_roots) {
    if (!root) continue;
    std::string name = state::project_name_from_root(*root);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

// Forgets the focused pane's session when it holds no message: its card and any file
// saved for it. Whether it was forgotten.
bool drop_session_if_empty(state::AppState& m) {
  if (!m.messages.empty() || !m.hidden_messages.empty() || m.session_label.empty()) return false;
  if (m.active_pane >= m.pane_roots.size() || !m.pane_roots[m.active_pane]) return false;
  const std::string name = state::project_name_from_root(*m.pane_roots[m.active_pane]);
  for (size_t k = 0; k < m.projects.size(); ++k) {
    if (m.projects[k].name != name) continue;
    const auto& sessions = m.projects[k].sessions;
    const auto it = std::find(sessions.begin(), sessions.end(), m.session_label);
    if (it == sessions.end()) return false;
    m.archive_session(k, static_cast<size_t>(it - sessions.begin()));
    return true;
  }
  return false;
}

}  // namespace

void pane_projects_first(state::AppState& model) {
  const auto names = pane_projects(model);
  auto rank = [&](const state::Project& p) {
    return static_cast<size_t>(std::find(names.begin(), names.end(), p.name) - names.begin());
  };
  std::stable_sort(model.projects.begin(), model.projects.end(),
                   [&](const state::Project& a, const state::Project& b) { return rank(a) < rank(b); });
}

void list_pane_projects(RootView& v) {
  auto& model = v.model;
  const auto names = pane_projects(model);
  for (const auto& name : names) workbench::merge_index_sessions(model, model.ensure_project(name));
  model.prune_orphan_projects();
  pane_projects_first(model);
}

void leave_session(RootView& v) {
  auto& m = v.model;
  const bool built_in = m.active_pane >= v.panes.panes.size() || !v.panes.panes[m.active_pane].cli_conversation;
  if (built_in && m.messages.empty() && m.hidden_messages.empty()) {
    // A save still on its way would write the forgotten file back.
    v.sessions->wait_idle();
    if (drop_session_if_empty(m)) return;
  }
  v.save_session();
}

}  // namespace brackwin
