#include "brackwin_core/cli_sessions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "base/utf8.h"

namespace brackwin_core::cli_sessions {

namespace json = base::json;
using state::ChatMessage;
using state::ChatRole;
using state::Conversation;

namespace {

// Calls `fn(line)` for every line: split at line feeds, one carriage return at the end
// of a line dropped, the empty piece after a final line feed not a line. `fn` returns
// false to stop.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(line)) return;
    start = next;
  }
}

// One JSON record per line; a line that does not parse counts as no record.
std::optional<json::Json> parse_line(std::string_view line) {
  if (line.empty()) return std::nullopt;
  auto parsed = json::parse(line, json::Duplicates::Allow);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

bool is_blank(std::string_view text) { return base::utf8::trim(text).empty(); }

std::string first_chars(std::string_view text, size_t n) {
  return std::string(text.substr(0, base::utf8::offset_of_char(text, n)));
}

// "/message/role" of a Claude record, empty when absent or not a text.
std::string claude_role(const json::Json& record) {
  const json::Json* message = json::get_object(record, "message");
  if (message == nullptr) return {};
  return json::get_string(*message, "role").value_or(std::string());
}

const json::Json* claude_content(const json::Json& record) {
  const json::Json* message = json::get_object(record, "message");
  return message == nullptr ? nullptr : json::member(*message, "content");
}

// The text of a Claude user record that counts as something the user typed: none when
// blank or injected context.
std::optional<std::string> real_user_text(const json::Json& record) {
  if (claude_role(record) != "user") return std::nullopt;
  auto text = user_text(record);
  if (!text || is_blank(*text) || is_synthetic(*text)) return std::nullopt;
  return text;
}

bool is_response_item(const json::Json& record) {
  return json::get_string(record, "type") == std::optional<std::string>("response_item");
}

}  // namespace

std::string claude_dir_name(std::string_view project_path) {
  std::string out(project_path);
  std::replace(out.begin(), out.end(), '/', '-');
  return out;
}

bool is_synthetic(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "<environment_context>", "<permissions", "<user_instructions>", "<system",
      "<turn_aborted>",        "<ide_",        "<command-",           "<local-command-"};
  const std::string_view rest = base::utf8::trim_start(text);
  for (std::string_view prefix : kPrefixes) {
    if (rest.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

std::optional<std::string> user_text(const json::Json& record) {
  const json::Json* content = claude_content(record);
  if (content == nullptr) return std::nullopt;
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& block : *content) {
    if (json::get_string(block, "type") != std::optional<std::string>("text")) continue;
    if (auto text = json::get_string(block, "text")) joined += *text;
  }
  if (is_blank(joined)) return std::nullopt;
  return joined;
}

std::optional<std::string> title_from_transcript(std::string_view text) {
  std::optional<std::string> title;
  for_each_line(text, [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record) return true;
    auto user = real_user_text(*record);
    if (!user) return true;
    title = first_chars(base::utf8::trim(*user), kTitleChars);
    return false;
  });
  return title;
}

Conversation messages_from_transcript(std::string_view text) {
  Conversation out;
  for_each_line(text, [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record) return true;
    const std::string role = claude_role(*record);
    if (role == "user") {
      if (auto user = real_user_text(*record)) out.push_back(ChatMessage{ChatRole::User, std::move(*user)});
      return true;
    }
    if (role != "assistant") return true;
    const json::Json* content = claude_content(*record);
    if (content == nullptr || !content->is_array()) return true;
    std::string built;
    for (const auto& block : *content) {
      const auto type = json::get_string(block, "type");
      if (type == std::optional<std::string>("text")) {
        if (auto t = json::get_string(block, "text")) built += *t;
      } else if (type == std::optional<std::string>("tool_use")) {
        built += "\n🔧 ";
        built += json::get_string(block, "name").value_or("tool");
        built += '\n';
      }
    }
    const std::string_view trimmed = base::utf8::trim(built);
    if (trimmed.empty()) return true;
    // Consecutive assistant records form one message, grown in place.
    if (!out.empty() && out.back().role == ChatRole::Assistant) {
      out.back().text += '\n';
      out.back().text += trimmed;
    } else {
      out.push_back(ChatMessage{ChatRole::Assistant, std::string(trimmed)});
    }
    return true;
  });
  return out;
}

std::optional<CodexMeta> codex_meta(std::string_view text) {
  std::optional<CodexMeta> meta;
  for_each_line(text, [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record || json::get_string(*record, "type") != std::optional<std::string>("session_meta")) return false;
    const json::Json* payload = json::get_object(*record, "payload");
    if (payload == nullptr) return false;
    auto id = json::get_string(*payload, "id");
    auto cwd = json::get_string(*payload, "cwd");
    if (id && cwd) meta = CodexMeta{std::move(*id), std::move(*cwd)};
    return false;  // only the first line counts
  });
  return meta;
}

std::string codex_block_text(const json::Json& content) {
  std::string out;
  if (!content.is_array()) return out;
  for (const auto& part : content) {
    const auto type = json::get_string(part, "type");
    if (!type || (*type != "text" && *type != "output_text" && *type != "input_text")) continue;
    if (auto text = json::get_string(part, "text")) out += *text;
  }
  return out;
}

std::optional<std::string> codex_title(std::string_view text) {
  std::optional<std::string> title;
  for_each_line(text, [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record || !is_response_item(*record)) return true;
    const json::Json* payload = json::get_object(*record, "payload");
    if (payload == nullptr || json::get_string(*payload, "role") != std::optional<std::string>("user")) return true;
    const json::Json* content = json::member(*payload, "content");
    if (content == nullptr) return true;
    const std::string joined = codex_block_text(*content);
    const std::string_view trimmed = base::utf8::trim(joined);
    if (trimmed.empty() || is_synthetic(trimmed)) return true;
    title = first_chars(trimmed, kTitleChars);
    return false;
  });
  return title;
}

Conversation codex_messages_from_transcript(std::string_view text) {
  Conversation out;
  for_each_line(text, [&](std::string_view line) {
    auto record = parse_line(line);
    if (!record || !is_response_item(*record)) return true;
    const json::Json* payload = json::get_object(*record, "payload");
    if (payload == nullptr || json::get_string(*payload, "type") != std::optional<std::string>("message")) {
      return true;
    }
    const json::Json* content = json::member(*payload, "content");
    const std::string joined = content == nullptr ? std::string() : codex_block_text(*content);
    const std::string_view trimmed = base::utf8::trim(joined);
    if (trimmed.empty()) return true;
    const auto role = json::get_string(*payload, "role");
    if (role == std::optional<std::string>("user")) {
      if (!is_synthetic(trimmed)) out.push_back(ChatMessage{ChatRole::User, std::string(trimmed)});
    } else if (role == std::optional<std::string>("assistant")) {
      out.push_back(ChatMessage{ChatRole::Assistant, std::string(trimmed)});
    }
    return true;
  });
  return out;
}

std::optional<std::vector<std::string>> codex_model_slugs(std::string_view text) {
  auto parsed = json::parse(text, json::Duplicates::Allow);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const json::Json* models = json::get_array(*parsed, "models");
  if (models == nullptr) return std::nullopt;
  std::vector<std::pair<int64_t, std::string>> listed;
  for (const auto& model : *models) {
    if (!model.is_object()) continue;
    if (json::get_string(model, "visibility") != std::optional<std::string>("list")) continue;
    auto slug = json::get_string(model, "slug");
    if (!slug) continue;
    // A missing, fractional or out-of-range priority sorts last.
    const int64_t priority = json::get_int(model, "priority").value_or(std::numeric_limits<int64_t>::max());
    listed.emplace_back(priority, std::move(*slug));
  }
  if (listed.empty()) return std::nullopt;
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> out;
  out.reserve(listed.size());
  for (auto& [priority, slug] : listed) out.push_back(std::move(slug));
  return out;
}

}  // namespace brackwin_core::cli_sessions
