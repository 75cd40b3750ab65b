/*
 * Moves the focus between panes by keeping one live conversation in `w.model` and parking the
 * others in the records of `w.panes.panes`. A focus change stores the live messages, draft, mode
 * and session label in the old pane's record before it loads the next one's, so code that wants a
 * pane's conversation must choose model or record by whether that pane is focused. The remaining
 * functions derive session keys, resume ids and busy states from the same records, and hooks in
 * `w.seams` take the place of system lookups when set.
 */
#include "brackwin/panes/focus.h"
#include "brackwin/panes/awaiting.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>

#include "agent/bridge/discovery.h"
#include "brackwin/panes/cli_asks.h"
#include "brackwin_core/project_name.h"

namespace brackwin {

namespace state = brackwin_core::state;

bool seam_cli_installed(const PaneWindow& w, Provider provider) {
  return w.seams.cli_installed ? w.seams.cli_installed(provider) : agent::bridge::cli_installed(provider);
}

// Unlike `seam_cli_installed`, this can come back empty when no hook is set, so a caller must
// handle "not known" apart from "not installed".
std::optional<bool> seam_cli_known(const PaneWindow& w, Provider provider) {
  if (w.seams.cli_installed) return w.seams.cli_installed(provider);
  return agent::bridge::cli_installed_if_known(provider);
}

agent::bridge::CliHost seam_cli_host(const PaneWindow& w) {
  return w.seams.cli_host ? *w.seams.cli_host : agent::bridge::default_cli_host();
}

// A set hook decides alone, even when it gives none. Without it only an unset HOME gives none; a
// HOME set to nothing comes back as an empty string.
std::optional<std::string> seam_home(const PaneWindow& w) {
  if (w.seams.home) return w.seams.home();
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return std::string(home);
}

std::optional<relay::transport::RelayTap> seam_relay_tap(const PaneWindow& w) {
  return w.seams.relay_tap ? w.seams.relay_tap() : relay::transport::RELAY_TAP.get();
}

void show_toast(PaneWindow& w, std::string text) {
  w.toast_text = std::move(text);
  w.toast_ticks = kPaneToastTicks;
}

// Grows the records to one per root, and to one when there are no roots; it never shrinks them.
// Growing can move the records, so a reference to a `PaneState` taken earlier must not be used
// afterwards.
void ensure_pane_state(PaneWindow& w) {
  const size_t n = std::max<size_t>(w.model.pane_roots.size(), 1);
  if (w.panes.panes.size() >= n) return;
  w.panes.panes.resize(n);
  if (w.panes.on_grow) w.panes.on_grow(n);
}

namespace {

// An empty root string counts as no root, as does an index past the list.
std::optional<std::string> root_of(const PaneWindow& w, size_t pane) {
  if (pane >= w.model.pane_roots.size()) return std::nullopt;
  const auto& root = w.model.pane_roots[pane];
  if (!root || root->empty()) return std::nullopt;
  return root;
}

// Steps shared by both focus moves: park the old pane, switch, load the new one.
void move_focus(PaneWindow& w, size_t pos) {
  auto& model = w.model;
  PaneState scratch;  // an active index beyond the records parks nowhere
  auto& old = model.active_pane < w.panes.panes.size() ? w.panes.panes[model.active_pane] : scratch;
  // The older hidden part belongs to the same conversation: parked with it, so that it
  // never shows up (or is saved) under the next pane.
  if (model.hidden_messages.empty()) {
    old.messages = std::move(model.messages);
  } else {
    old.messages = std::move(model.hidden_messages);
    old.messages.insert(old.messages.end(), std::make_move_iterator(model.messages.begin()),
                        std::make_move_iterator(model.messages.end()));
  }
  old.hidden = model.hidden_messages.size();
  old.folded = model.folded;
  model.messages.clear();
  model.hidden_messages.clear();
  model.folded = 0;
  old.draft = std::move(model.draft);
  old.model_mode = model.mode;
  // The session goes with its conversation: the next pane's turns are never saved or
  // titled under this one's.
  old.session_label = std::move(model.session_label);

  model.active_pane = pos;

  const auto& next = w.panes.panes[pos];
  model.mode = next.model_mode;
  model.show_conversation(next.messages, next.hidden);
  // The larger count wins, so the fold parked with the pane is not lowered by what
  // `show_conversation` left in the model.
  model.folded = std::max(model.folded, next.folded);
  model.session_label = next.session_label;
  model.set_draft(next.draft);
  model.suggestions.clear();
}

bool can_focus(const PaneWindow& w, size_t pos) {
  return pos != w.model.active_pane && pos < w.model.pane_roots.size();
}

}  // namespace

void focus_pane(PaneWindow& w, size_t pos) {
  if (!can_focus(w, pos)) return;
  ensure_pane_state(w);
  // The unread set holds bare session ids, so the part up to the first colon is cut off: "x:abc"
  // erases "abc".
  if (const auto& resume = w.panes.panes[pos].resume) {
    if (auto colon = resume->find(':'); colon != std::string::npos) {
      w.panes.unread_cli_sessions.erase(resume->substr(colon + 1));
    }
  }
  move_focus(w, pos);
  // A pane without a root leaves the tree, the project root and the review as they were.
  if (auto root = root_of(w, pos)) {
    w.tree = w.seams.scan_tree ? w.seams.scan_tree(*root) : file_tree::FileTree::scan(*root, kPaneTreeLimit);
    w.project_root = *root;
    w.host.refresh_review();
  }
}

// Switches the conversation only: tree, project root, review and unread marks stay untouched.
void focus_pane_no_scan(PaneWindow& w, size_t pos) {
  if (!can_focus(w, pos)) return;
  ensure_pane_state(w);
  move_focus(w, pos);
}

// The focused pane's record may hold an outdated copy, because loading a pane reads its record
// without emptying it. `pane` is not checked against the records, and the reference stands for
// that pane only until the focus moves or the records grow.
state::Conversation& conversation_of(PaneWindow& w, size_t pane) {
  return pane == w.model.active_pane ? w.model.messages : w.panes.panes[pane].messages;
}

std::string& session_label_of(PaneWindow& w, size_t pane) {
  return pane == w.model.active_pane ? w.model.session_label : w.panes.panes[pane].session_label;
}

std::optional<TurnOrigin> session_of(const PaneWindow& w, size_t pane) {
  if (pane >= w.panes.panes.size()) return std::nullopt;
  const auto& p = w.panes.panes[pane];
  const std::string& label = pane == w.model.active_pane ? w.model.session_label : p.session_label;
  const auto key = brackwin_core::session::session_key_for(pane_mode_word(p.mode), root_of(w, pane), label,
                                                           p.cli_conversation);
  return key;
}

// With `except` empty no index equals it, so every pane having both a record and a root entry is
// compared. A pane for which `session_of` gives none never matches.
std::optional<size_t> pane_showing(const PaneWindow& w, const TurnOrigin& key, std::optional<size_t> except) {
  for (size_t i = 0; i < w.panes.panes.size() && i < w.model.pane_roots.size(); ++i) {
    if (i != except && session_of(w, i) == key) return i;
  }
  return std::nullopt;
}

void conversation_replaced(PaneWindow& w, size_t pane, ConversationOrigin origin) {
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return;
  auto& p = w.panes.panes[pane];
  ++p.conversation_epoch;
  p.hidden = 0;
  p.folded = 0;
  p.summary.reset();
  p.compacting.reset();
  // Whatever the pane showed before is gone for good; a conversation kept aside for the
  // built-in agent belonged to what the pane showed then.
  p.builtin_kept.reset();
  p.recovered_unsaved = false;
  // So is the turn whose reply it held, with what that turn asked.
  p.cli_turn.reset();
  // Goes through the pane's bridge, so an agent that can still be told receives a refusal before
  // its asks vanish.
  end_cli_asks(p, w.model.lang);
  // An origin that is neither of these two leaves the flag as it was.
  if (origin == ConversationOrigin::Cli) p.cli_conversation = true;
  if (origin == ConversationOrigin::BuiltIn) p.cli_conversation = false;
}

// Only the first colon splits the target. For a provider whose word is "x", "x:a:b" gives "a:b",
// while "x:" and a target with another provider's word give none.
std::optional<std::string> pane_resume_for(const std::vector<std::optional<std::string>>& resume_list, size_t pane,
                                           Provider provider) {
  if (pane >= resume_list.size() || !resume_list[pane]) return std::nullopt;
  const std::string& target = *resume_list[pane];
  const size_t colon = target.find(':');
  if (colon == std::string::npos) return std::nullopt;
  if (std::string_view(target).substr(0, colon) != provider_word(provider)) return std::nullopt;
  if (colon + 1 == target.size()) return std::nullopt;
  return target.substr(colon + 1);
}

// Panes without a target keep an empty entry, so that an index here is the pane's index, as
// `pane_resume_for` expects.
std::vector<std::optional<std::string>> resume_list(const PanesState& panes) {
  std::vector<std::optional<std::string>> out;
  out.reserve(panes.panes.size());
  for (const auto& p : panes.panes) out.push_back(p.resume);
  return out;
}

bool pane_busy(const PanesState& panes, size_t pane) {
  if (pane >= panes.panes.size()) return false;
  const auto& p = panes.panes[pane];
  if (p.mode == PaneMode::Brak) return p.shared.running->load();
  // A CLI pane counts as busy only once its bridge has seen output of the turn.
  return p.bridge && p.bridge->turn_output_seen();
}

bool pane_awaits_answer(const PanesState& panes, size_t pane, agent::PermState* built_in) {
  if (!pane_busy(panes, pane)) return false;
  const auto& p = panes.panes[pane];
  if (p.mode != PaneMode::Brak) return p.cli_permission.has_value() || p.cli_question.has_value();
  if (!built_in) return false;
  // `built_in` is one state for all panes, so its pending request counts only for the pane it
  // names.
  const auto pending = agent::pending_numbered(*built_in);
  return pending && pending->pane == pane;
}

}  // namespace brackwin
