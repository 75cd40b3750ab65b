#pragma once
// The summary a finished compaction left in a conversation, and its stored form. The
// model works from the summary in place of the conversation's older part; the timeline
// and the session file keep every message. Stored as two optional keys on the message
// the summary was written into ("summary": its text, "folds": how many leading messages
// it stands for), so that readers that know nothing of it read the conversation whole,
// as before.

#include <cstddef>
#include <optional>
#include <string>

#include "base/json.h"
#include "brackwin_core/chat_message.h"

namespace brackwin_core::state {

struct ConversationSummary {
  // How many leading messages of the conversation the summary stands for.
  size_t folds = 0;
  // The position of the message that showed the summary as it was written: part of the
  // timeline, never of what the model is sent.
  size_t reply = 0;
  std::string text;

  bool operator==(const ConversationSummary&) const = default;
};

// Whether `summary` can stand in a conversation of `size` messages: it folds at least one
// message, and its reply comes after what it folds.
bool summary_fits(const ConversationSummary& summary, size_t size);

// Marks the stored list `stored` (as `to_json` writes it) with the summary; nothing when
// it does not fit.
void mark_summary(base::json::Json& stored, const ConversationSummary& summary);

// The summary of a stored list: the last message carrying one that fits; none in a list
// written without one.
std::optional<ConversationSummary> summary_of(const base::json::Json& stored);

// The summary `stored` (read with `stored_messages`) still holds for `conversation`: the
// conversation goes on from the same messages up to and including the summary's reply.
std::optional<ConversationSummary> summary_for(const std::optional<ConversationSummary>& stored,
                                               const Conversation& stored_messages, const Conversation& conversation);

}  // namespace brackwin_core::state
