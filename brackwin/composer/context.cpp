/*
 * Builds the messages an agent's history starts from and takes over the summary a finished
 * compaction left. A summary accepted by take_compaction_summary is the one pane_context then
 * prefers to the stored one.
 */
#include "brackwin/composer/context.h"

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "agent/send_prep.h"
#include "brackwin/panes/focus.h"
#include "brackwin_core/chat_session.h"

namespace brackwin {

std::vector<agent::Message> pane_context(PaneWindow& w, size_t pane) {
  ensure_pane_state(w);
  if (pane >= w.panes.panes.size()) return {};
  const PaneState& record = w.panes.panes[pane];
  // The focused pane's conversation is read from the model, the others' from their records.
  const brackwin_core::state::Conversation whole =
      pane == w.model.active_pane ? w.model.whole_conversation() : record.messages;
  std::optional<brackwin_core::state::ConversationSummary> summary = record.summary;
  if (!summary) {
    if (const auto key = session_of(w, pane)) summary = brackwin_core::session::stored_summary(key->project, key->label, whole);
  }
  return agent::context_messages(whole, summary);
}

bool take_compaction_summary(PaneWindow& w, size_t pane) {
  if (pane >= w.panes.panes.size()) return false;
  PaneState& record = w.panes.panes[pane];
  // Both halves are taken out even if refused below, so a leftover cannot pair with a later
  // compaction.
  const auto compacting = std::exchange(record.compacting, std::nullopt);
  std::optional<std::string> text;
  {
    std::lock_guard lock(record.shared.agent_history->mu);
    text = std::exchange(record.shared.agent_history->summary, std::nullopt);
  }
  // Begun at epoch 3 with the pane now at 4, the summary belongs to another conversation and is
  // dropped.
  if (!compacting || !text || compacting->epoch != record.conversation_epoch) return false;
  record.summary = brackwin_core::state::ConversationSummary{compacting->folds, compacting->reply, std::move(*text)};
  return true;
}

}  // namespace brackwin
