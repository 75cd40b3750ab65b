// The session save: copies taken here on the UI thread, every file written by the
// save facade's writer.

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

#include "brackwin/composer/send.h"
#include "brackwin/messages/agent_notes.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin/root_view.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_settings/settings.h"
#include "brackwin_core/project_name.h"
#include "brackwin_core/suggest.h"

namespace brackwin {

namespace session = brackwin_core::session;
namespace window_state = brackwin_core::window_state;
namespace state = brackwin_core::state;

namespace {

// The focused conversation as stored: its part out of view, at least what the last
// compaction folded (brought back into view by loading earlier messages or not), then
// the rest.
std::pair<state::Conversation, state::Conversation> split_for_storage(const state::AppState& model) {
  state::Conversation hidden = model.hidden_messages;
  state::Conversation visible = model.messages;
  const size_t folded = std::min(model.folded, hidden.size() + visible.size());
  if (folded > hidden.size()) {
    const auto end = visible.begin() + static_cast<ptrdiff_t>(folded - hidden.size());
    hidden.insert(hidden.end(), std::make_move_iterator(visible.begin()), std::make_move_iterator(end));
    visible.erase(visible.begin(), end);
  }
  return {std::move(hidden), std::move(visible)};
}

// Where pane `i`'s built-in reply still streams, counted over its whole conversation
// (for the focused pane, its hidden part first); none when no reply of it streams.
std::optional<size_t> streaming_reply(const RootView& v, size_t i) {
  const PaneState& p = v.panes.panes[i];
  if (p.mode != PaneMode::Brak || !p.shared.running->load(std::memory_order_acquire)) return std::nullopt;
  // A reply of a conversation the pane no longer shows is nowhere to be stored.
  if (p.stream_epoch != p.conversation_epoch) return std::nullopt;
  if (p.reply_at) return p.reply_at;
  const auto& shown = i == v.model.active_pane ? v.model.messages : p.messages;
  if (shown.empty()) return std::nullopt;
  const size_t hidden = i == v.model.active_pane ? v.model.hidden_messages.size() : 0;
  return hidden + shown.size() - 1;
}

// The copy of a streaming reply about to be stored carries the cut-off mark: should the
// program end before the turn does, what was saved says it is not the whole reply.
void mark_streaming(state::Conversation& hidden, state::Conversation& shown, size_t at) {
  state::ChatMessage* reply = at < hidden.size() ? &hidden[at] : nullptr;
  if (!reply && at - hidden.size() < shown.size()) reply = &shown[at - hidden.size()];
  if (!reply || reply->role != state::ChatRole::Assistant) return;
  // The suggestion block is split off only when the turn ends; a copy stored before
  // then would keep its markers for good and hide the mark after them.
  reply->text = brackwin_core::suggest::without_partial_block(reply->text) + cut_off_mark();
}

// Pane `i` shows what could be read of a damaged session the user has not continued
// yet: no save writes it to that session, and no record names the session as the
// pane's (a start from such a record would write it at its first save).
bool session_held_back(const RootView& v, size_t i) {
  return i < v.panes.panes.size() && v.panes.panes[i].recovered_unsaved;
}

}  // namespace

session::SessionSnapshot RootView::conversations_for_storage() const {
  session::SessionSnapshot snapshot;
  std::tie(snapshot.hidden, snapshot.visible) = split_for_storage(model);
  snapshot.panes.reserve(panes.panes.size());
  for (const auto& pane : panes.panes) {
    snapshot.panes.push_back(pane.messages);
    // A parked conversation is stored with its split as the focused one is: at least
    // what the last compaction folded stays out of view.
    snapshot.panes_hidden.push_back(
        std::min(std::max(pane.hidden, pane.folded), pane.messages.size()));
  }
  snapshot.active_pane = model.active_pane;
  for (size_t i = 0; i < panes.panes.size() && i < snapshot.panes.size(); ++i) {
    const auto at = streaming_reply(*this, i);
    if (!at) continue;
    if (i == model.active_pane) {
      mark_streaming(snapshot.hidden, snapshot.visible, *at);
      continue;
    }
    state::Conversation none;
    mark_streaming(none, snapshot.panes[i], *at);
  }
  return snapshot;
}

window_state::WindowState RootView::window_state_record() const { return window_state_record(conversations_for_storage()); }

window_state::WindowState RootView::window_state_record(const session::SessionSnapshot& stored) const {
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
    st.pane_perm_mode.push_back(pane.cli_perm ? std::optional<std::string>(cli_perm_word(*pane.cli_perm)) : std::nullopt);
    st.pane_stopped.push_back(pane.mode != PaneMode::Brak && pane.cli_turn && pane.cli_turn->stopped
                                  ? std::optional<std::string>(pane.cli_turn->prompt)
                                  : std::nullopt);
  }
  for (size_t i = 0; i < panes.panes.size(); ++i) {
    auto key = session_held_back(*this, i) ? std::nullopt : pane_session(i);
    st.pane_session.push_back(key ? std::optional<std::string>(key->label) : std::nullopt);
  }
  for (auto tab : model.workspace_tabs_open) st.workspace_tabs.push_back(std::string(state::key(tab)));
  st.workspace_tab = std::string(state::key(model.workspace_tab));
  st.mode = std::string(state::key(model.mode));
  st.active_pane = model.active_pane;
  st.panes_messages = session::panes_for_storage(stored);
  st.panes_hidden = session::panes_hidden_for_storage(stored);
  // Written only when some part is out of view.
  if (std::all_of(st.panes_hidden.begin(), st.panes_hidden.end(), [](size_t n) { return n == 0; })) {
    st.panes_hidden.clear();
  }
  return st;
}

std::optional<session::SessionKey> RootView::pane_session(size_t pane) const {
  if (pane >= panes.panes.size()) return std::nullopt;
  const auto& p = panes.panes[pane];
  const std::string& label = pane == model.active_pane ? model.session_label : p.session_label;
  const std::optional<std::string> root = pane < model.pane_roots.size() ? model.pane_roots[pane] : std::nullopt;
  return session::session_key_for(pane_mode_word(p.mode), root, label, p.cli_conversation);
}

std::optional<session::SessionKey> RootView::shown_session() const {
  if (model.active_pane >= panes.panes.size()) {
    return session::session_key_for(std::nullopt, focused_root(), model.session_label, false);
  }
  return pane_session(model.active_pane);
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

void RootView::restore_pane_conversations(const brackwin_settings::Settings& s, session::RestoredSessions restored) {
  // What each pane will run: a CLI agent only in a pane with a folder (as the agents are
  // brought back), else the built-in one.
  std::vector<session::PaneClaim> claims;
  for (size_t i = 0; i < panes.panes.size(); ++i) {
    session::PaneClaim claim{"brak", i < model.pane_roots.size() ? model.pane_roots[i] : std::nullopt};
    if (i < s.pane_mode.size() && claim.folder && (s.pane_mode[i] == "claude" || s.pane_mode[i] == "codex")) {
      claim.mode = s.pane_mode[i];
    }
    claims.push_back(std::move(claim));
  }
  if (restored.panes_file_lost) {
    session::recover_panes(restored, claims);
    // Nothing came back from the panes' records: the window starts as a first start does.
    const bool any = std::any_of(restored.panes.begin(), restored.panes.end(),
                                 [](const state::Conversation& c) { return !c.empty(); }) ||
                     std::any_of(restored.owners->begin(), restored.owners->end(),
                                 [](const session::PaneOwner& o) { return o.stopped.has_value(); });
    if (!any) return;
  }
  const auto taken = session::match_stored_panes(restored.panes, restored.owners, claims);
  std::vector<bool> used(restored.panes.size(), false);
  // How many leading messages of the focused pane's conversation were out of view.
  size_t active_hidden = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    if (!taken[i]) continue;
    used[*taken[i]] = true;
    if (i == model.active_pane && *taken[i] < restored.hidden.size()) active_hidden = restored.hidden[*taken[i]];
    auto& pane = panes.panes[i];
    pane.messages = restored.panes[*taken[i]];
    pane.hidden = *taken[i] < restored.hidden.size() ? restored.hidden[*taken[i]] : 0;
    pane.folded = 0;
    if (claims[i].mode != "brak") {
      // The stopped turn's mark comes back with the conversation (and onto the agent's
      // transcript once that replaces it).
      if (restored.owners && *taken[i] < restored.owners->size()) {
        if (const auto& stopped = (*restored.owners)[*taken[i]].stopped) pane.cli_turn = PaneState::CliTurn{*stopped, true};
      }
      continue;
    }
    if (restored.owners && *taken[i] < restored.owners->size()) {
      pane.session_label = (*restored.owners)[*taken[i]].label.value_or("");
    } else if (claims[i].folder && i != model.active_pane) {
      // Written without owners: the session holding the same turns, as for the shown
      // pane, so that the pane's next turn goes on in it rather than in a second copy.
      pane.session_label =
          session::label_holding(state::project_name_from_root(*claims[i].folder), pane.messages).value_or("");
    }
  }
  // A session is open in one pane at most: a later pane that names one taken already
  // starts a session of its own with its next turn.
  std::vector<session::SessionKey> open;
  for (size_t i = 0; i < panes.panes.size(); ++i) {
    auto& label = panes.panes[i].session_label;
    if (label.empty() || !claims[i].folder) continue;
    session::SessionKey key{state::project_name_from_root(*claims[i].folder), label};
    if (std::find(open.begin(), open.end(), key) != open.end()) {
      label.clear();
    } else {
      open.push_back(std::move(key));
    }
  }
  // The others stay stored as they are, reachable again from a pane of their own agent
  // and folder; never shown in (or sent from) a pane of another.
  for (size_t e = 0; e < restored.panes.size(); ++e) {
    if (used[e] || restored.panes[e].empty()) continue;
    session::PaneOwner owner;
    if (restored.owners && e < restored.owners->size()) owner = (*restored.owners)[e];
    shell.unclaimed_panes.emplace_back(std::move(owner), std::move(restored.panes[e]));
  }
  if (model.active_pane < panes.panes.size()) {
    const auto& active = panes.panes[model.active_pane];
    // The part that was out of view when saved stays out of view.
    if (!active.messages.empty()) model.show_conversation(active.messages, active_hidden);
    model.session_label = active.session_label;
  }
  find_shown_session();
}

void RootView::save_session() {
  session::SessionSnapshot snapshot = conversations_for_storage();
  snapshot.window = shell.secondary ? session::WindowKind::Secondary : session::WindowKind::Main;
  snapshot.session = session_held_back(*this, model.active_pane) ? std::nullopt : shown_session();
  if (snapshot.session) {
    if (model.active_pane < panes.panes.size()) {
      snapshot.renamed_from = std::exchange(panes.panes[model.active_pane].renamed_from, std::nullopt);
    }
    snapshot.folder = focused_root();
    if (model.active_pane < panes.panes.size()) snapshot.summary = panes.panes[model.active_pane].summary;
  }
  // Every other pane's session is its own: saved from its own conversation.
  for (size_t i = 0; i < panes.panes.size(); ++i) {
    if (i == model.active_pane || session_held_back(*this, i)) continue;
    auto key = pane_session(i);
    if (!key) continue;
    auto& pane = panes.panes[i];
    // The pane's copy taken above, its streaming reply marked.
    snapshot.pane_sessions.push_back(session::SessionSnapshot::PaneSession{
        std::move(*key), snapshot.panes[i], model.pane_roots[i], std::exchange(pane.renamed_from, std::nullopt),
        snapshot.panes_hidden[i], pane.summary});
  }
  // Turns going on in a session their pane no longer shows: each stored under its own
  // session, marked as cut off until the turn has ended; then stored once more unmarked
  // and let go.
  for (auto& pane : panes.panes) {
    if (!pane.detached) continue;
    sync_detached_turn(pane);
    auto& turn = *pane.detached;
    state::Conversation copy = turn.messages;
    if (!turn.finished) {
      state::Conversation none;
      mark_streaming(none, copy, turn.reply);
    }
    snapshot.pane_sessions.push_back(session::SessionSnapshot::PaneSession{
        turn.session, std::move(copy), turn.folder, std::nullopt, turn.hidden, turn.summary});
    if (turn.finished) pane.detached.reset();
  }
  for (auto& pane : panes.panes) pane.reply_unsaved = false;
  if (!shell.secondary) {
    for (size_t i = 0; i < panes.panes.size(); ++i) {
      const auto& pane = panes.panes[i];
      session::PaneOwner owner;
      owner.mode = pane_mode_word(pane.mode);
      if (i < model.pane_roots.size()) owner.folder = model.pane_roots[i];
      if (auto key = session_held_back(*this, i) ? std::nullopt : pane_session(i)) owner.label = key->label;
      if (pane.mode != PaneMode::Brak && pane.cli_turn && pane.cli_turn->stopped) owner.stopped = pane.cli_turn->prompt;
      snapshot.owners.push_back(std::move(owner));
    }
    snapshot.unclaimed = shell.unclaimed_panes;
  }
  if (shell.secondary && shell.window_id) {
    // From the copies just taken: a streaming reply is saved every second, and copying
    // every conversation twice would double the window's share of that.
    snapshot.window_file = session::SessionSnapshot::WindowFile{*shell.window_id, window_state_record(snapshot)};
  }
  sessions->save(std::move(snapshot));
}

}  // namespace brackwin
