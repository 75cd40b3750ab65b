/*
 * Turns one line of Codex output, a JSON object, into the BridgeEvents it stands for.
 * `parse_codex_event` reads the top-level type and handles session starts, compaction and errors
 * itself. Lines that wrap their content in an `item` or a `payload` go to `parse_item`,
 * `parse_event_msg` or `parse_response_item`, which append to the same vector. Nothing is
 * remembered between lines, so a command's call and its result come from two separate lines. The
 * predicates on plain text classify by searching for fixed phrases, not by any structured field.
 */
#include "agent/bridge/codex_events.h"

#include "agent/bridge/claude_events.h"
#include "agent/bridge/detail/json_path.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

namespace agent::bridge {

using base::json::Json;
using detail::at;
using detail::contains;
using detail::text_at;

namespace {

// How the agent's "error" lines about a connection it is still retrying begin.
constexpr std::string_view kReconnecting = "Reconnecting...";
// How it says that it has given up retrying and waits for the network to come back.
constexpr std::string_view kWaitingForNetwork = "waiting for network";

// Key order is priority: the search stops at the first key found, whatever type of value it holds,
// and later keys are not consulted even if that value turns out to yield no text.
const Json* first_present(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    if (const Json* m = base::json::member(obj, k)) return m;
  }
  return nullptr;
}

// Unlike `codex_pick`, an empty string does not end the search here: with `command` "" and `query`
// "abc" the result is "abc".
std::string first_nonempty_text(const Json& obj, std::initializer_list<std::string_view> keys) {
  for (std::string_view k : keys) {
    const std::string* t = text_at(obj, {k});
    if (t && !t->empty()) return *t;
  }
  return {};
}

std::string compact_member(const Json& obj, std::string_view key) {
  const Json* m = base::json::member(obj, key);
  return m ? compact_json(*m) : std::string();
}

// Shared by both forms in which a finished command is reported. Output is passed on whatever the
// code, and counts as an error only when a code is known and non-zero. A command that failed
// silently still gets a result, such as "exit code 2"; one that printed nothing and returned 0, or
// gave no code, adds no event.
void command_result(std::optional<int64_t> code, std::string output, std::vector<BridgeEvent>& out) {
  if (!output.empty()) {
    out.emplace_back(event::ToolResult{std::move(output), code.has_value() && *code != 0});
  } else if (code && *code != 0) {
    out.emplace_back(event::ToolResult{"exit code " + std::to_string(*code), true});
  }
}

// Handles the `event_msg` wrapper, whose content sits under `payload`. Both failures and
// `task_complete` end the turn; a failure carries the most specific text found, from the nested
// error message down to the whole payload, so the reason is not lost when the shape is unfamiliar.
void parse_event_msg(const Json& obj, std::vector<BridgeEvent>& out) {
  const Json* payload = base::json::member(obj, "payload");
  if (!payload) return;
  const std::string* type = text_at(*payload, {"type"});
  if (!type) return;
  if (*type == "error" || *type == "task_failed") {
    std::string error;
    if (const std::string* m = text_at(*payload, {"error", "message"})) {
      error = *m;
    } else if (const std::string* m2 = text_at(*payload, {"message"})) {
      error = *m2;
    } else {
      error = compact_json(*payload);
    }
    out.emplace_back(event::TurnDone{std::move(error)});
  } else if (*type == "task_complete") {
    out.emplace_back(event::TurnDone{});
  } else if (*type == "exec_command_begin") {
    out.emplace_back(event::ToolCall{"Bash", codex_pick(*payload, {"command", "cmd"})});
  } else if (*type == "exec_command_end") {
    // The code stays unset when neither spelling of the key is there, and `command_result` then
    // does not treat the output as an error.
    std::optional<int64_t> code;
    if (const Json* c = first_present(*payload, {"exit_code", "exitCode"})) code = base::json::as_int(*c);
    command_result(code, codex_pick(*payload, {"output", "aggregated_output", "message"}), out);
  } else {
    BRAKLOG_INFO(kLogTarget, "[Codex] 미처리 event_msg type={}", *type);
  }
}

// Joins the paths of a file change for display: changes to a.cpp and b.h give "a.cpp, b.h". The
// item's own `path` is used only when the list yields nothing, and the result is empty when that
// is missing too.
std::string changed_paths(const Json& item) {
  std::string joined;
  if (const Json* changes = base::json::get_array(item, "changes")) {
    for (const Json& c : *changes) {
      if (!c.is_object()) continue;
      const std::string* path = nullptr;
      if (const Json* p = base::json::member(c, "path")) {
        // A `path` that is present but not a string drops the entry; `file` is tried only when
        // `path` is absent.
        if (!p->is_string()) continue;
        path = &p->get_ref<const std::string&>();
      } else {
        path = text_at(c, {"file"});
      }
      if (!path) continue;
      if (!joined.empty()) joined += ", ";
      joined += *path;
    }
  }
  if (joined.empty()) {
    const std::string* own = text_at(item, {"path"});
    return own ? *own : std::string();
  }
  return joined;
}

// Turns an item's phases into events without reporting it twice. A command gives its ToolCall when
// started and only its ToolResult when completed; the other item types are ignored until
// completion and then give a single event. Updates are dropped for every type.
void parse_item(std::string_view phase, const Json& obj, std::vector<BridgeEvent>& out) {
  const Json* item = base::json::member(obj, "item");
  if (!item) return;
  const std::string* type = text_at(*item, {"type"});
  if (!type || phase == "item.updated") return;
  if (phase == "item.started") {
    if (*type == "command_execution") {
      const std::string* cmd = text_at(*item, {"command"});
      out.emplace_back(event::ToolCall{"Bash", cmd ? *cmd : std::string()});
    }
    return;
  }
  if (*type == "error") {
    // The agent's own account of a failure it works around (a transport it falls back
    // from): its message, not a tool.
    const std::string* m = text_at(*item, {"message"});
    if (m && !m->empty()) out.emplace_back(event::AgentNotice{*m});
  } else if (*type == "command_execution") {
    // A missing exit code counts as 0, so the output is shown as a plain result.
    const int64_t code = base::json::get_int(*item, "exit_code").value_or(0);
    const std::string* output = text_at(*item, {"aggregated_output"});
    command_result(code, output ? *output : std::string(), out);
  } else if (*type == "agent_message") {
    const std::string* t = text_at(*item, {"text"});
    if (t && !t->empty()) out.emplace_back(event::AssistantText{*t, true});
  } else if (*type == "reasoning") {
    const std::string* t = text_at(*item, {"text"});
    if (t && !t->empty()) out.emplace_back(event::Thinking{*t});
  } else if (*type == "web_search") {
    const std::string* q = text_at(*item, {"query"});
    out.emplace_back(event::ToolCall{"WebSearch", q ? *q : std::string()});
  } else if (*type == "file_change") {
    out.emplace_back(event::ToolCall{"Edit", changed_paths(*item)});
  } else if (*type == "mcp_tool_call") {
    const std::string* server = text_at(*item, {"server"});
    const std::string* tool = text_at(*item, {"tool"});
    out.emplace_back(event::ToolCall{(server ? *server : std::string()) + "/" + (tool ? *tool : std::string()),
                                     compact_member(*item, "arguments")});
  } else {
    // An item type not known here is still shown, as a tool named after the type, with the first
    // non-empty of these texts as its input.
    out.emplace_back(event::ToolCall{*type, first_nonempty_text(*item, {"command", "query", "text", "path", "name", "url"})});
  }
}

// Handles the `response_item` wrapper. Only messages with the assistant role become text, so
// messages of other roles are not echoed as the agent's answer. Calls and their outputs arrive as
// separate lines, each mapped on its own.
void parse_response_item(const Json& obj, std::vector<BridgeEvent>& out) {
  const Json* payload = base::json::member(obj, "payload");
  if (!payload) return;
  const std::string* type = text_at(*payload, {"type"});
  if (!type) return;
  if (*type == "message") {
    const std::string* role = text_at(*payload, {"role"});
    const Json* content = base::json::member(*payload, "content");
    if (role && *role == "assistant" && content) {
      std::string text = codex_text(*content);
      if (!text.empty()) out.emplace_back(event::AssistantText{std::move(text), true});
    }
  } else if (*type == "reasoning") {
    if (const Json* v = first_present(*payload, {"content", "summary", "text"})) {
      std::string text = codex_text(*v);
      if (!text.empty()) out.emplace_back(event::Thinking{std::move(text)});
    }
  } else if (*type == "function_call") {
    out.emplace_back(event::ToolCall{codex_pick(*payload, {"name", "tool", "type"}), compact_member(*payload, "arguments")});
  } else if (*type == "custom_tool_call") {
    // The input is taken as it stands when it is a string; otherwise `arguments` is written out as
    // compact JSON.
    std::string input;
    if (const std::string* t = text_at(*payload, {"input"})) {
      input = *t;
    } else {
      input = compact_member(*payload, "arguments");
    }
    out.emplace_back(event::ToolCall{codex_pick(*payload, {"name", "tool", "type"}), std::move(input)});
  } else if (*type == "function_call_output" || *type == "custom_tool_call_output") {
    if (const Json* v = first_present(*payload, {"output", "content"})) {
      std::string text = codex_text(*v);
      if (!text.empty()) {
        // The payload's output is plain text at this point, with no exit code beside it, so
        // failure is judged from the wording. The flag must be computed before `text` is moved
        // into the event.
        const bool is_error = codex_output_is_error(text);
        out.emplace_back(event::ToolResult{std::move(text), is_error});
      }
    }
  } else {
    BRAKLOG_INFO(kLogTarget, "[Codex] 미처리 response_item type={}", *type);
  }
}

}  // namespace

// Returns the first key that holds a string, even an empty one, and skips keys with other value
// types. A value that is not an object gives an empty string.
std::string codex_pick(const Json& value, std::initializer_list<std::string_view> keys) {
  if (!value.is_object()) return {};
  for (std::string_view k : keys) {
    if (const std::string* t = text_at(value, {k})) return *t;
  }
  return {};
}

// Accepts both shapes of content: a bare string, returned unchanged, or an array of typed parts.
// The text parts are joined with no separator, so "ab" and "cd" give "abcd"; parts of other types
// are skipped, and any other value gives an empty string.
std::string codex_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  std::string out;
  if (!value.is_array()) return out;
  for (const Json& part : value) {
    const std::string* type = text_at(part, {"type"});
    if (!type || (*type != "text" && *type != "output_text" && *type != "input_text")) continue;
    if (const std::string* t = text_at(part, {"text"})) out += *t;
  }
  return out;
}

// Guesses from its text whether a tool's output reports a failure. Only the first 400 characters
// are searched, in lower case, so such phrases deeper in a long output do not count. "Exit code:
// 1" is enough for true; "Exit code: 0" does not settle the matter, and the phrases below are
// still tried.
bool codex_output_is_error(std::string_view text) {
  const std::string head = base::utf8::to_lower(text.substr(0, base::utf8::offset_of_char(text, 400)));
  constexpr std::string_view kExit = "exit code:";
  if (size_t at_exit = head.find(kExit); at_exit != std::string::npos) {
    std::string_view rest = std::string_view(head).substr(at_exit + kExit.size());
    // Keeps the word read below from running into a second "exit code:" in the same text.
    rest = rest.substr(0, rest.find(kExit));
    rest = base::utf8::trim_start(rest);
    size_t end = 0;
    while (end < rest.size()) {
      size_t len = 1;
      if (base::utf8::is_whitespace(base::utf8::decode_at(rest, end, &len))) break;
      // `decode_at` sets `len` to the size of the character just read, so the scan moves by whole
      // characters and also stops at non-ASCII white space.
      end += len;
    }
    std::string_view word = rest.substr(0, end);
    // The word must begin with a digit, so "exit code: unknown" is not taken as a failure by this
    // test.
    if (word != "0" && !word.empty() && word.front() >= '0' && word.front() <= '9') return true;
  }
  for (std::string_view marker : {"verification failed", "error:", "failed to", "permission denied", "not permitted"}) {
    if (contains(head, marker)) return true;
  }
  return false;
}

// Matches the phrases anywhere in the text, ignoring case: "Rate limit exceeded" is found through
// "rate limit".
bool is_usage_limit(std::string_view text) {
  const std::string lower = base::utf8::to_lower(text);
  for (std::string_view marker :
       {"usage limit", "rate limit", "rate_limit", "ratelimit", "too many requests", "429", "quota", "resets at",
        "limit reached", "limit will reset", "credit balance", "insufficient credit", "too low to access"}) {
    if (contains(lower, marker)) return true;
  }
  return false;
}

bool is_overloaded(std::string_view text) {
  // "API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}"
  return contains(base::utf8::to_lower(text), "overloaded");
}

// Returns an empty vector for a line that does not parse as an object, has no string `type`, or
// has a type not handled here. Callers therefore need no separate error path for stray output.
std::vector<BridgeEvent> parse_codex_event(std::string_view line) {
  std::vector<BridgeEvent> out;
  auto parsed = detail::parse_object_line(line);
  if (!parsed) return out;
  const Json& obj = *parsed;
  const std::string* type_ptr = text_at(obj, {"type"});
  if (!type_ptr) return out;
  const std::string& type = *type_ptr;
  // Tested first and by substring, so every type whose name contains "compact" becomes the notice,
  // whatever else it carries.
  if (contains(type, "compact")) {
    out.emplace_back(event::AssistantText{compaction_notice("")});
  } else if (type == "thread.started") {
    // The id goes out before the status; without an id the status is still sent.
    if (const std::string* id = text_at(obj, {"thread_id"})) out.emplace_back(event::SessionId{*id});
    out.emplace_back(event::Status{"Codex"});
  } else if (type == "session_meta") {
    if (const std::string* id = text_at(obj, {"payload", "id"})) out.emplace_back(event::SessionId{*id});
    out.emplace_back(event::Status{"Codex"});
  } else if (type == "error" || type == "turn.failed") {
    // The search goes from the nested message to the whole line, so a failure always has some
    // text. An `error` member without a string message is written out whole and takes precedence
    // over a top-level `message`.
    std::string error;
    if (const std::string* m = text_at(obj, {"error", "message"})) {
      error = *m;
    } else if (const Json* e = base::json::member(obj, "error")) {
      error = compact_json(*e);
    } else if (const std::string* m2 = text_at(obj, {"message"})) {
      error = *m2;
    } else {
      error = compact_json(obj);
    }
    // The agent reports its own retries of a lost connection as "error" lines and keeps
    // the turn running; ending the turn there would unlock the composer while the agent
    // still works and file its later output after a finished turn. Once its retries are
    // spent it waits for the network without end: that is where the turn ends.
    if (type == "error" && error.starts_with(kReconnecting)) {
      // "Reconnecting... 2/5" becomes a notice and the turn goes on, while a text that also
      // contains "waiting for network" ends it as Offline. A `turn.failed` line never reaches this
      // test and ends the turn whatever its text.
      if (contains(error, kWaitingForNetwork)) {
        out.emplace_back(event::TurnDone{std::move(error), event::TurnEnd::Offline});
      } else {
        out.emplace_back(event::AgentNotice{std::move(error)});
      }
    } else {
      out.emplace_back(event::TurnDone{std::move(error)});
    }
  } else if (type == "event_msg") {
    parse_event_msg(obj, out);
  } else if (type == "item.started" || type == "item.updated" || type == "item.completed") {
    parse_item(type, obj, out);
  } else if (type == "response_item") {
    parse_response_item(obj, out);
  }
  return out;
}

}  // namespace agent::bridge
