// The session save: copies taken here on the UI thread, every file written by the
// save facade's writer.

#include <utility>

#include "brackwin/root_view.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/project_name.h"

namespace brackwin {

namespace session = brackwin_core::session;
namespace window_state = brackwin_core::window_state;
namespace state = brackwin_core::state;

window_state::WindowState RootView::window_state_record() const {
  window_state::WindowState st;
  st.split_layout = std::string(model.split_layout.key());
  st.pane_roots = model.pane_roots;
  st.split_show_all = model.split_show_all;
  st.left_panel_open = model.left_panel_open;
  st.side_panel_open = model.side_panel_open;
  for (const auto& pane : panes.panes) {
    st.pane_cli_session.push_back(pane.resume);
    st.pane_mode.push_back(pane_mode_word(pane.mode));
    st.pane_model_mode.push_back(std::string(state::key(pane.model_mode)));
  }
  for (auto tab : model.workspace_tabs_open) st.workspace_tabs.push_back(std::string(state::key(tab)));
  st.workspace_tab = std::string(state::key(model.workspace_tab));
  st.mode = std::string(state::key(model.mode));
  st.active_pane = model.active_pane;
  session::SessionSnapshot for_storage;
  for (const auto& pane : panes.panes) for_storage.panes.push_back(pane.messages);
  for_storage.hidden = model.hidden_messages;
  for_storage.visible = model.messages;
  for_storage.active_pane = model.active_pane;
  st.panes_messages = session::panes_for_storage(for_storage);
  if (!model.hidden_messages.empty()) {
    st.panes_hidden.assign(st.panes_messages.size(), 0);
    st.panes_hidden[model.active_pane] = model.hidden_messages.size();
  }
  return st;
}

std::optional<session::SessionKey> RootView::shown_session() const {
  std::optional<std::string> mode;
  bool cli_conversation = false;
  if (model.active_pane < panes.panes.size()) {
    mode = pane_mode_word(panes.panes[model.active_pane].mode);
    cli_conversation = panes.panes[model.active_pane].cli_conversation;
  }
  return session::session_key_for(mode, focused_root(), model.session_label, cli_conversation);
}

void RootView::find_shown_session() {
  if (!model.session_label.empty() || model.messages.empty()) return;
  const auto root = focused_root();
  if (!root) return;
  // Session files hold the whole conversation, the part out of view included.
  if (auto label = session::label_holding(state::project_name_from_root(*root), model.whole_conversation())) {
    model.session_label = std::move(*label);
  }
}

void RootView::save_session() {
  session::SessionSnapshot snapshot;
  snapshot.window = shell.secondary ? session::WindowKind::Secondary : session::WindowKind::Main;
  snapshot.hidden = model.hidden_messages;
  snapshot.visible = model.messages;
  snapshot.panes.reserve(panes.panes.size());
  for (const auto& pane : panes.panes) snapshot.panes.push_back(pane.messages);
  snapshot.active_pane = model.active_pane;
  snapshot.session = shown_session();
  if (snapshot.session) {
    snapshot.renamed_from = std::exchange(shell.renamed_session, std::nullopt);
    snapshot.folder = focused_root();
  }
  if (shell.secondary && shell.window_id) {
    snapshot.window_file = session::SessionSnapshot::WindowFile{*shell.window_id, window_state_record()};
  }
  sessions->save(std::move(snapshot));
}

}  // namespace brackwin
