/*
 * Reads JSON-lines transcripts of the Claude and Codex command-line agents and turns them into
 * conversations, titles and a few facts about a session. Text is cut into lines, and for titles
 * and messages each line goes through a line reader that tries the flat reader first and falls
 * back to the full JSON parser. Both routes end in the same small line structure, so a change to
 * what one extracts has to be made in the other too. The filter for injected context then decides
 * which user texts count as typed. Titles and messages skip a line that cannot be read, so a
 * half-written record costs only itself.
 */
#include "brackwin_core/cli_sessions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "base/utf8.h"
#include "brackwin_core/detail/transcript_line.h"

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
  // "a\r\n\nb\n" gives "a", "" and "b": an empty line in the middle is still passed on, so
  // callbacks must cope with it.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Adding 1 to npos would wrap to 0 and start the text over, so a last line without a line feed
    // moves on to the end of the text instead.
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
  // A repeated key does not make the record unreadable.
  auto parsed = json::parse(line, json::Duplicates::Allow);
  if (!parsed.ok()) return std::nullopt;
  return std::move(*parsed);
}

bool is_blank(std::string_view text) { return base::utf8::trim(text).empty(); }

// Cuts by characters, not bytes, so a multi-byte character at the limit is never split.
std::string first_chars(std::string_view text, size_t n) {
  return std::string(text.substr(0, base::utf8::offset_of_char(text, n)));
}

// "/message/role" of a Claude record, empty when absent or not a text.
std::string claude_role(const json::Json& record) {
  const json::Json* message = json::get_object(record, "message");
  if (message == nullptr) return {};
  return json::get_string(*message, "role").value_or(std::string());
}

// The pointer leads into `record` and is valid only while that lives. Null when "message" is not
// an object or has no "content".
const json::Json* claude_content(const json::Json& record) {
  const json::Json* message = json::get_object(record, "message");
  return message == nullptr ? nullptr : json::member(*message, "content");
}

// A user text that counts as something the user typed: not blank, not injected context.
bool is_real_user_text(std::string_view text) { return !is_blank(text) && !is_synthetic(text); }

}  // namespace

// "/home/a.b" becomes "-home-a-b". The mapping cannot be reversed, since "a.b" and "a_b" give the
// same name.
std::string claude_dir_name(std::string_view project_path) {
  // The agent keeps ASCII letters and digits and writes "-" for every other UTF-16 code
  // unit of the path, so ".", "_" and spaces become "-" as well as "/", and a character
  // outside the Basic Multilingual Plane becomes two.
  std::string out;
  // Enough for the whole result: a byte gives at most one character, and a four-byte sequence
  // gives two.
  out.reserve(project_path.size());
  for (size_t i = 0; i < project_path.size();) {
    const char c = project_path[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += c;
      ++i;
      continue;
    }
    size_t len = 1;
    const char32_t cp = static_cast<unsigned char>(c) < 0x80 ? char32_t(c) : base::utf8::decode_at(project_path, i, &len);
    out += cp >= 0x10000 ? "--" : "-";
    // Moves on by at least one byte even if decoding reports a length of 0, so the loop always
    // ends.
    i += std::max<size_t>(len, 1);
  }
  return out;
}

// Looks only at the start of the text, after leading whitespace; a tag further in does not count.
// Entries without a closing ">" match a whole family, so "<command-" also covers "<command-name>".
bool is_synthetic(std::string_view text) {
  // The size must equal the number of entries: a slot left over would be an empty view, which is a
  // prefix of every text, and all user input would count as injected.
  static constexpr std::array<std::string_view, 8> kPrefixes = {
      "<environment_context>", "<permissions", "<user_instructions>", "<system",
      "<turn_aborted>",        "<ide_",        "<command-",           "<local-command-"};
  const std::string_view rest = base::utf8::trim_start(text);
  for (std::string_view prefix : kPrefixes) {
    if (rest.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

// Text given as a plain string is returned as it is, even when blank. From an array only the
// "text" blocks are taken, joined without a separator, so a record holding nothing but tool
// results gives none.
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
  detail::JsonLine flat;
  for_each_line(text, [&](std::string_view line) {
    const auto read = detail::read_claude_line(line, flat);
    if (!read || read->role != detail::Role::User || !read->text || !is_real_user_text(*read->text)) return true;
    // Trimmed before cutting, so leading whitespace does not use up the title's characters.
    title = first_chars(base::utf8::trim(*read->text), kTitleChars);
    return false;
  });
  return title;
}

Conversation messages_from_transcript(std::string_view text) {
  TranscriptMessages out(TranscriptMessages::Kind::Claude);
  for_each_line(text, [&](std::string_view line) {
    out.add_line(line);
    return true;
  });
  return out.take();
}

TranscriptMessages::TranscriptMessages(Kind kind) : kind_(kind), flat_(std::make_unique<detail::JsonLine>()) {}
// Defaulted here, where `detail::JsonLine` is a complete type, as destroying the object held by
// `flat_` requires.
TranscriptMessages::~TranscriptMessages() = default;

// User records that are dropped, such as injected context or bare tool results, leave no message
// behind and so do not end a run of assistant records. Assistant "A", a tool result, then an
// assistant call of Bash become one message, "A\n🔧 Bash". Only a user text that is kept starts a
// new assistant message after it.
void TranscriptMessages::add_claude_line(std::string_view line) {
  auto read = detail::read_claude_line(line, *flat_);
  if (!read || !read->text) return;
  if (read->role == detail::Role::User) {
    if (is_real_user_text(*read->text)) out_.push_back(ChatMessage{ChatRole::User, std::move(*read->text)});
    return;
  }
  if (read->role != detail::Role::Assistant) return;
  // A view into `read->text`, so `read` has to outlive its use below.
  const std::string_view trimmed = base::utf8::trim(*read->text);
  if (trimmed.empty()) return;
  // Consecutive assistant records form one message, grown in place.
  if (!out_.empty() && out_.back().role == ChatRole::Assistant) {
    out_.back().text += '\n';
    out_.back().text += trimmed;
  } else {
    out_.push_back(ChatMessage{ChatRole::Assistant, std::string(trimmed)});
  }
}

// Unlike the Claude side, consecutive assistant messages stay separate, and response items that
// are not messages, such as tool calls, leave no trace in the conversation.
void TranscriptMessages::add_codex_line(std::string_view line) {
  const auto read = detail::read_codex_line(line, *flat_);
  if (!read || !read->response_item || !read->message) return;
  const std::string_view trimmed = base::utf8::trim(read->text);
  if (trimmed.empty()) return;
  if (read->role == detail::Role::User) {
    if (!is_synthetic(trimmed)) out_.push_back(ChatMessage{ChatRole::User, std::string(trimmed)});
  } else if (read->role == detail::Role::Assistant) {
    out_.push_back(ChatMessage{ChatRole::Assistant, std::string(trimmed)});
  }
}

void TranscriptMessages::add_line(std::string_view line) {
  // `for_each_line` has already done this for its lines; here it serves callers that hand in lines
  // they split themselves.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (kind_ == Kind::Claude) {
    add_claude_line(line);
  } else {
    add_codex_line(line);
  }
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
    // Both values are needed; with either missing the result is none, not a half-filled record.
    if (id && cwd) meta = CodexMeta{std::move(*id), std::move(*cwd)};
    return false;  // only the first line counts
  });
  return meta;
}

// Parts are joined without a separator, and content that is not an array gives an empty text. The
// flat `codex_line` applies the same list of part types itself, so the two must change together.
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
  detail::JsonLine flat;
  for_each_line(text, [&](std::string_view line) {
    const auto read = detail::read_codex_line(line, flat);
    if (!read || !read->response_item || read->role != detail::Role::User || !read->has_content) return true;
    const std::string_view trimmed = base::utf8::trim(read->text);
    // Injected context comes under the user role as well; passing over it lets the title come from
    // the first text that was typed.
    if (trimmed.empty() || is_synthetic(trimmed)) return true;
    title = first_chars(trimmed, kTitleChars);
    return false;
  });
  return title;
}

Conversation codex_messages_from_transcript(std::string_view text) {
  TranscriptMessages out(TranscriptMessages::Kind::Codex);
  for_each_line(text, [&](std::string_view line) {
    out.add_line(line);
    return true;
  });
  return out.take();
}

// True only when an error was recorded and no answer appears anywhere in the text. An error
// followed by a reply gives false, which is why the scan goes on after an error and needs the
// whole transcript. Reasoning items and messages of other roles count as neither.
bool failed_before_reply(std::string_view whole_text, bool codex) {
  bool failed = false;
  bool replied = false;
  for_each_line(whole_text, [&](std::string_view line) {
    // Uses the full parser because the line readers do not pass on error events or the API error
    // flag.
    auto record = parse_line(line);
    if (!record || !record->is_object()) return true;
    const auto type = json::get_string(*record, "type");
    if (codex) {
      const json::Json* payload = json::get_object(*record, "payload");
      if (payload == nullptr) return true;
      const auto kind = json::get_string(*payload, "type").value_or(std::string());
      if (type == std::optional<std::string>("event_msg") && (kind == "error" || kind == "stream_error")) {
        failed = true;
      } else if (type == std::optional<std::string>("response_item") && kind != "reasoning" &&
                 !(kind == "message" && json::get_string(*payload, "role") != std::optional<std::string>("assistant"))) {
        // An assistant message, a tool call or its output: the agent did answer.
        replied = true;
      }
    } else if (claude_role(*record) == "assistant") {
      // A failed request is stored under the assistant role too, so the flag has to be checked
      // before the record may count as a reply.
      if (json::get_bool(*record, "isApiErrorMessage").value_or(false)) {
        failed = true;
      } else {
        replied = true;
      }
    }
    // Once there is a reply the result is false whatever follows, so reading stops.
    return !replied;
  });
  return failed && !replied;
}

// Never gives an empty list: unreadable text, a missing "models" array and no listed model all
// come back as none.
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
  // Pairs compare by priority and then by slug, so equal priorities come out in a fixed order: (2,
  // b), (1, z), (2, a) gives z, a, b.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> out;
  out.reserve(listed.size());
  for (auto& [priority, slug] : listed) out.push_back(std::move(slug));
  return out;
}

namespace detail {

namespace {

Role role_of(std::string_view role) {
  if (role == "user") return Role::User;
  if (role == "assistant") return Role::Assistant;
  return Role::Other;
}

// A role that is not a string maps to Other, just as the record version gets there through an
// empty string.
Role role_of(const JsonLine& flat, JsonLine::Index role) {
  if (!flat.is_string(role)) return Role::Other;
  if (flat.string_equals(role, "user")) return Role::User;
  if (flat.string_equals(role, "assistant")) return Role::Assistant;
  return Role::Other;
}

ClaudeLine claude_line(const json::Json& record) {
  ClaudeLine out;
  out.role = role_of(claude_role(record));
  if (out.role == Role::User) {
    out.text = user_text(record);
  } else if (out.role == Role::Assistant) {
    // Set before the content is looked at, so an assistant record without a content array has an
    // empty text rather than none; `add_claude_line` drops it later. Text "Hi" followed by a call
    // of Bash gives "Hi\n🔧 Bash\n".
    out.text.emplace();
    const json::Json* content = claude_content(record);
    if (content == nullptr || !content->is_array()) return out;
    for (const auto& block : *content) {
      const auto type = json::get_string(block, "type");
      if (type == std::optional<std::string>("text")) {
        if (auto t = json::get_string(block, "text")) *out.text += *t;
      } else if (type == std::optional<std::string>("tool_use")) {
        *out.text += "\n🔧 ";
        *out.text += json::get_string(block, "name").value_or("tool");
        *out.text += '\n';
      }
    }
  }
  return out;
}

// Has to give the same result as the version for a parsed record, because which of the two runs
// depends only on whether the flat reader took the line.
ClaudeLine claude_line(const JsonLine& flat) {
  ClaudeLine out;
  const JsonLine::Index message = flat.object_member(0, "message");
  out.role = role_of(flat, flat.member(message, "role"));
  if (out.role == Role::Other) return out;
  const JsonLine::Index content = flat.member(message, "content");
  out.text.emplace();
  std::string& text = *out.text;
  // Returned without the blank check below, matching `user_text`, which also passes string content
  // through unchanged.
  if (out.role == Role::User && flat.is_string(content)) {
    flat.append_string(content, text);
    return out;
  }
  if (!flat.is_array(content)) {
    // The text was set above for both roles; a user record without usable content must report
    // none.
    if (out.role == Role::User) out.text.reset();
    return out;
  }
  for (auto block = flat.first_element(content); block != JsonLine::kNone; block = flat.next_element(content, block)) {
    if (flat.member_equals(block, "type", "text")) {
      const JsonLine::Index t = flat.member(block, "text");
      if (flat.is_string(t)) flat.append_string(t, text);
    } else if (out.role == Role::Assistant && flat.member_equals(block, "type", "tool_use")) {
      text += "\n🔧 ";
      const JsonLine::Index name = flat.member(block, "name");
      if (flat.is_string(name)) {
        flat.append_string(name, text);
      } else {
        text += "tool";
      }
      text += '\n';
    }
  }
  if (out.role == Role::User && is_blank(text)) out.text.reset();
  return out;
}

// A readable line of another type gives a default result with `response_item` false, not none, so
// callers have to test that flag before using the other fields.
CodexLine codex_line(const json::Json& record) {
  CodexLine out;
  if (json::get_string(record, "type") != std::optional<std::string>("response_item")) return out;
  const json::Json* payload = json::get_object(record, "payload");
  if (payload == nullptr) return out;
  out.response_item = true;
  out.role = role_of(json::get_string(*payload, "role").value_or(std::string()));
  out.message = json::get_string(*payload, "type") == std::optional<std::string>("message");
  const json::Json* content = json::member(*payload, "content");
  // Records only that the key is there; content of an unexpected type still counts but leaves the
  // text empty.
  out.has_content = content != nullptr;
  if (content != nullptr) out.text = codex_block_text(*content);
  return out;
}

CodexLine codex_line(const JsonLine& flat) {
  CodexLine out;
  if (!flat.member_equals(0, "type", "response_item")) return out;
  const JsonLine::Index payload = flat.object_member(0, "payload");
  if (payload == JsonLine::kNone) return out;
  out.response_item = true;
  out.role = role_of(flat, flat.member(payload, "role"));
  out.message = flat.member_equals(payload, "type", "message");
  const JsonLine::Index content = flat.member(payload, "content");
  out.has_content = content != JsonLine::kNone;
  for (auto part = flat.first_element(content); part != JsonLine::kNone; part = flat.next_element(content, part)) {
    const JsonLine::Index type = flat.member(part, "type");
    if (!flat.is_string(type)) continue;
    if (!flat.string_equals(type, "text") && !flat.string_equals(type, "output_text") &&
        !flat.string_equals(type, "input_text")) {
      continue;
    }
    const JsonLine::Index t = flat.member(part, "text");
    if (flat.is_string(t)) flat.append_string(t, out.text);
  }
  return out;
}

template <typename Line, typename Source>
Line line_from(const Source& source) {
  // Has to be `if constexpr`: the two branches return different types, and the one not chosen must
  // not be compiled for this `Line`. The type of `source` then picks the overload.
  if constexpr (std::is_same_v<Line, ClaudeLine>) {
    return claude_line(source);
  } else {
    return codex_line(source);
  }
}

// Reads one line with `flat` first when the reader allows it, else (or when `flat`
// leaves the line out) with the full parser.
template <typename Line>
std::optional<Line> read_line(std::string_view line, JsonLine& flat, Reader reader) {
  if (line.empty()) return std::nullopt;
  // The line is turned into its own strings before returning, so the same `flat` can be reused for
  // the next line without disturbing earlier results.
  if (reader != Reader::Full && flat.read(line)) return line_from<Line>(flat);
  // With FlatOnly, a line the flat reader leaves out gives none instead of going to the full
  // parser.
  if (reader == Reader::FlatOnly) return std::nullopt;
  auto record = parse_line(line);
  if (!record) return std::nullopt;
  return line_from<Line>(*record);
}

}  // namespace

std::optional<ClaudeLine> read_claude_line(std::string_view line, JsonLine& flat, Reader reader) {
  return read_line<ClaudeLine>(line, flat, reader);
}

std::optional<CodexLine> read_codex_line(std::string_view line, JsonLine& flat, Reader reader) {
  return read_line<CodexLine>(line, flat, reader);
}

}  // namespace detail

}  // namespace brackwin_core::cli_sessions
