#pragma once
// One displayed conversation message, and its JSON form shared by every file that
// stores conversations (session files, the panes file, window state files).

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace brackwin_core::state {

enum class ChatRole { User, Assistant };

struct ChatMessage {
  ChatRole role = ChatRole::User;
  std::string text;

  bool operator==(const ChatMessage&) const = default;
};

using Conversation = std::vector<ChatMessage>;

// {"role": "User"|"Assistant", "text": ...}, keys in that order.
base::json::Json to_json(const ChatMessage& message);
base::json::Json to_json(const Conversation& conversation);
// The whole conversation as one list whose first `hidden` messages (the older part a
// window does not show) also carry "hidden": true. Readers that know nothing of the
// mark read the whole conversation.
base::json::Json to_json(const Conversation& conversation, size_t hidden);
// How many messages at the front of a stored list are marked hidden.
size_t hidden_prefix(const base::json::Json& value);

// Both keys required, in any order; unknown keys skipped; any role other than the
// exact words "User" and "Assistant" is invalid. Duplicate keys are rejected by the
// strict parser before a value reaches these readers.
std::optional<ChatMessage> message_from_json(const base::json::Json& value);
// An array of messages; one invalid message makes the whole array invalid.
std::optional<Conversation> conversation_from_json(const base::json::Json& value);

// Parses a whole file's text as one conversation: strict JSON (no duplicate keys,
// nothing but whitespace after the array).
std::optional<Conversation> parse_conversation(std::string_view text);

inline constexpr size_t kAutoTitleChars = 50;

// The title a conversation's session takes from its first user message: that message's
// first line, trimmed, cut to kAutoTitleChars characters with "…". None when there is no
// user message or its first line is blank.
std::optional<std::string> title_of(const Conversation& conversation);

}  // namespace brackwin_core::state
