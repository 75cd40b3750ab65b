#include "brackwin/workbench/folder_prompt.h"

#include <algorithm>

#include "base/utf8.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/session_cards.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/project_name.h"

namespace brackwin::workbench {

namespace session = brackwin_core::session;

std::optional<std::string> folder_prompt_start(const std::vector<std::optional<std::string>>& roots, size_t pane) {
  if (pane < roots.size() && roots[pane]) return roots[pane];
  for (const auto& root : roots) {
    if (root) return root;
  }
  return std::nullopt;
}

void open_pane_folder(RootView& v, size_t pane, ui::Window& w, RootCx& cx) {
  ui::App::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.multiple = false;
  options.start_folder = folder_prompt_start(v.model.pane_roots, pane);
  options.prompt = std::string(brackwin_core::i18n::t(v.model.lang, "folder.choose"));
  const auto self = cx.weak_entity();
  cx.app().prompt_for_paths(options, w.id(),
                            [self, pane](base::Result<std::optional<std::string>> answer, ui::App& app) {
                              // A cancel, a chooser error or an empty answer change nothing.
                              if (!answer.ok() || !*answer || (*answer)->empty()) return;
                              const std::string folder = base::utf8::lossy(**answer);
                              with_view(self, app, [&](RootView& view, RootCx& c) {
                                apply_folder_choice(view, pane, folder);
                                c.notify();
                              });
                            });
}

void merge_index_sessions(brackwin_core::state::AppState& model, size_t index) {
  session::maybe_migrate();
  const auto entries = session::load_index();
  if (index >= model.projects.size()) return;
  auto& project = model.projects[index];
  for (const auto& entry : entries) {
    if (entry.project != project.name || entry.msg_count == 0) continue;
    if (std::find(project.sessions.begin(), project.sessions.end(), entry.label) == project.sessions.end()) {
      project.sessions.push_back(entry.label);
    }
  }
}

void apply_folder_choice(RootView& v, size_t pane, const std::string& folder, FolderSession) {
  auto& m = v.model;
  const bool changed = !(pane < m.pane_roots.size() && m.pane_roots[pane] && *m.pane_roots[pane] == folder);
  v.save_session();
  v.nb().focus_pane(v, pane);
  const bool cli = pane < v.panes.panes.size() && v.panes.panes[pane].mode != PaneMode::Brak;
  // The pane leaves its session for one in the new folder; an empty one is not kept.
  if (changed) leave_session(v);
  m.set_pane_root(pane, folder);
  v.rescan_project(folder);
  v.refresh_review();
  const size_t k = m.ensure_project(brackwin_core::state::project_name_from_root(folder));
  merge_index_sessions(m, k);
  m.prune_orphan_projects();
  pane_projects_first(m);
  if (changed) {
    // A turn still running would go on writing into the conversation being replaced.
    v.nb().stop_agent(v);
    if (cli) {
      // A CLI pane's conversation is its agent's: a built-in session would stay listed
      // empty. One is made when the pane goes back to the built-in agent.
      m.messages.clear();
      m.hidden_messages.clear();
    } else {
      // No label yet: the pane's first turn claims one, so that a folder given to a pane
      // lists no empty session.
      m.new_session();
    }
    v.nb().conversation_replaced(v, pane, cli ? ConversationOrigin::Cli : ConversationOrigin::BuiltIn);
    v.nb().clear_agent_history(v);
    if (cli) {
      auto& p = v.panes.panes[pane];
      p.resume.reset();
      p.bridge.reset();
      // The agent of the old folder is gone with its turn; nothing of the new one was
      // stopped.
      p.cli_interrupted = false;
      v.nb().set_pane_mode(v, pane, p.mode);
    }
  }
  // The refusal said the pane had no folder; it has one now.
  if (pane < v.panes.panes.size()) v.panes.panes[pane].send_refused.reset();
  v.persist_settings();
  v.save_session();
}

}  // namespace brackwin::workbench
