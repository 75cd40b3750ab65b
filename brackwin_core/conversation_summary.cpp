/*
 * Stores a compaction's summary on the message it was written into, finds it again in the stored
 * list, and decides whether it still applies to a conversation that may have changed since. Each
 * function checks positions through summary_fits, so a marker out of range counts as no summary
 * and not as an error.
 */
#include "brackwin_core/conversation_summary.h"

#include <algorithm>

namespace brackwin_core::state {

namespace json = base::json;

bool summary_fits(const ConversationSummary& summary, size_t size) {
  return summary.folds > 0 && summary.folds <= summary.reply && summary.reply < size && !summary.text.empty();
}

void mark_summary(json::Json& stored, const ConversationSummary& summary) {
  if (!stored.is_array() || !summary_fits(summary, stored.size())) return;
  json::Json& message = stored[summary.reply];
  message["summary"] = summary.text;
  message["folds"] = summary.folds;
}

std::optional<ConversationSummary> summary_of(const json::Json& stored) {
  if (!stored.is_array()) return std::nullopt;
  // Searching from the end lets the latest marker win; an incomplete or unfitting one is passed
  // over for an earlier one.
  for (size_t i = stored.size(); i-- > 0;) {
    auto text = json::get_string(stored[i], "summary");
    auto folds = json::get_count(stored[i], "folds");
    if (!text || !folds) continue;
    ConversationSummary summary{static_cast<size_t>(*folds), i, std::move(*text)};
    if (summary_fits(summary, stored.size())) return summary;
  }
  return std::nullopt;
}

std::optional<ConversationSummary> summary_for(const std::optional<ConversationSummary>& stored,
                                               const Conversation& stored_messages, const Conversation& conversation) {
  if (!stored || !summary_fits(*stored, stored_messages.size()) || !summary_fits(*stored, conversation.size())) {
    return std::nullopt;
  }
  // With reply 4, the first five messages must match. Both lists are that long, since summary_fits
  // required reply < size for each, so std::equal stays in range.
  const auto end = static_cast<ptrdiff_t>(stored->reply + 1);
  if (!std::equal(stored_messages.begin(), stored_messages.begin() + end, conversation.begin())) return std::nullopt;
  return stored;
}

}  // namespace brackwin_core::state
