/*
 * Converts conversations to and from their stored JSON and derives a session title from them.
 * Reading goes from text through the array to each message, and a failure at any step yields no
 * conversation at all. The message readers skip the hidden mark; hidden_prefix recovers it
 * separately from the same JSON.
 */
#include "brackwin_core/chat_message.h"

#include <algorithm>

#include "base/utf8.h"

namespace brackwin_core::state {

namespace json = base::json;

namespace {

// message_from_json accepts exactly these two words, so changing one here alone makes newly stored
// conversations unreadable.
const char* role_word(ChatRole role) { return role == ChatRole::User ? "User" : "Assistant"; }

}  // namespace

json::Json to_json(const ChatMessage& message) {
  json::Json out = json::Json::object();
  out["role"] = role_word(message.role);
  out["text"] = message.text;
  return out;
}

json::Json to_json(const Conversation& conversation) {
  json::Json out = json::Json::array();
  for (const auto& message : conversation) out.push_back(to_json(message));
  return out;
}

json::Json to_json(const Conversation& conversation, size_t hidden) {
  json::Json out = to_json(conversation);
  for (size_t i = 0; i < hidden && i < out.size(); ++i) out[i]["hidden"] = true;
  return out;
}

size_t hidden_prefix(const json::Json& value) {
  if (!value.is_array()) return 0;
  size_t n = 0;
  for (const auto& element : value) {
    // A missing mark ends the count too, so a marked message behind an unmarked one is not
    // counted.
    if (json::get_bool(element, "hidden") != true) break;
    ++n;
  }
  return n;
}

std::optional<ChatMessage> message_from_json(const json::Json& value) {
  auto role = json::get_string(value, "role");
  auto text = json::get_string(value, "text");
  if (!role || !text) return std::nullopt;
  ChatMessage message;
  if (*role == "User") {
    message.role = ChatRole::User;
  } else if (*role == "Assistant") {
    message.role = ChatRole::Assistant;
  } else {
    return std::nullopt;
  }
  message.text = std::move(*text);
  return message;
}

std::optional<Conversation> conversation_from_json(const json::Json& value) {
  // An empty array passes and gives an empty conversation, which is distinct from none.
  if (!value.is_array()) return std::nullopt;
  Conversation out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto message = message_from_json(element);
    if (!message) return std::nullopt;
    out.push_back(std::move(*message));
  }
  return out;
}

std::optional<Conversation> parse_conversation(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Reject);
  if (!parsed.ok()) return std::nullopt;
  return conversation_from_json(*parsed);
}

std::optional<std::string> title_of(const Conversation& conversation) {
  namespace utf8 = base::utf8;
  const auto first = std::find_if(conversation.begin(), conversation.end(),
                                  [](const ChatMessage& m) { return m.role == ChatRole::User; });
  // Only the first user message counts; when it is blank, no later one is tried.
  if (first == conversation.end() || utf8::trim(first->text).empty()) return std::nullopt;
  std::string_view line = first->text;
  if (const size_t nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  line = utf8::trim(line);
  // Reached when the message opens with a blank line but has text further down.
  if (line.empty()) return std::nullopt;
  if (utf8::char_count(line) <= kAutoTitleChars) return std::string(line);
  // Cuts at a character's byte offset, so no multi-byte character is split; 60 characters become
  // 50 plus the ellipsis.
  std::string title(line.substr(0, utf8::offset_of_char(line, kAutoTitleChars)));
  title += "…";
  return title;
}

}  // namespace brackwin_core::state
