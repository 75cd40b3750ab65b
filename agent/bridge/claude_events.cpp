/*
 * Turns one line of the agent's stream-json output into zero or more bridge events.
 * parse_claude_event parses the line as a JSON object and picks a handler by its "type"; the
 * handler appends to one vector, so events keep the order of the message's blocks. Unknown types
 * and lines that are not JSON objects give nothing, save a plain-text sign-in answer, which ends
 * the turn. One turn can yield two ends, one from the reply's stop reason and one from the result
 * line; each is tagged with its source so that the reader of the events can pair them.
 */
#include "agent/bridge/claude_events.h"

#include <algorithm>

#include <unordered_set>

#include "agent/bridge/detail/json_path.h"
#include "base/utf8.h"

namespace agent::bridge {

using base::json::Json;
using detail::at;
using detail::contains;
using detail::text_at;

namespace detail {
// A line that does not begin with "{" after trimming is turned away before the JSON parser sees
// it, so plain text costs no more than a trim.
std::optional<Json> parse_object_line(std::string_view line) {
  std::string_view t = base::utf8::trim(line);
  if (t.empty() || t.front() != '{') return std::nullopt;
  auto parsed = base::json::parse(t);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed);
}
}  // namespace detail

namespace {

// How the agent says that nobody is signed in, as it prints it (compared without regard
// to ASCII case, anywhere in the text).
constexpr std::string_view kNotLoggedInAnswers[] = {
    "Not logged in · Please run /login",        // 2.1.x: stream-json text and result, --print
    "Invalid API key · Please run /login",      // 1.x and 2.0.x
    "OAuth token revoked · Please run /login",  // a token withdrawn on the service
    "Login expired · Please run /login",        // an expired sign-in
};

// Changes ASCII letters and leaves other bytes alone, so the multi-byte "·" in the sign-in table
// still matches byte for byte.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The limit counts the bytes before the ellipsis, so a cut text can reach 2003 bytes. The cut
// moves back to a character start: when a three-byte character begins at offset 1999, the text is
// cut to 1999 bytes and "…" brings it to 2002.
std::string cut_display(std::string text) {
  if (text.size() <= kCompactJsonLimit) return text;
  size_t cut = base::utf8::floor_boundary(text, kCompactJsonLimit);
  text.resize(cut);
  text += "…";
  return text;
}

// Deletes the matches; nothing is put in their place. The search runs over the text as it was, so
// a match formed by a removal stays: taking "ab" out of "aabb" leaves "ab".
void replace_all(std::string& s, std::string_view what) {
  if (what.empty() || s.find(what) == std::string::npos) return;
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  for (size_t hit; (hit = s.find(what, pos)) != std::string::npos; pos = hit + what.size()) {
    out.append(s, pos, hit - pos);
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Removes every `open` ... `close` block; an unclosed block runs to the end.
std::string remove_blocks(std::string_view s, std::string_view open, std::string_view close) {
  size_t start = s.find(open);
  if (start == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (start != std::string_view::npos) {
    out.append(s.substr(pos, start - pos));
    // The first closing tag ends the block, so nesting is not followed: "<a>x<a>y</a>z</a>" leaves
    // "z</a>".
    size_t end = s.find(close, start + open.size());
    if (end == std::string_view::npos) return out;
    pos = end + close.size();
    start = s.find(open, pos);
  }
  out.append(s.substr(pos));
  return out;
}

// Steps by decoded character, not by byte, so a byte in the middle of a multi-byte character is
// not tested on its own.
bool has_whitespace(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 1;
    char32_t cp = base::utf8::decode_at(s, i, &len);
    if (base::utf8::is_whitespace(cp)) return true;
    i += len;
  }
  return false;
}

// Takes the text between the angle brackets. "tool_status" counts, while "/tool_status" and
// "tool_status id=1" do not; closing tags are dealt with in the removal pass of clean_cli_noise,
// once the bare name is known.
bool is_noise_tag(std::string_view name) {
  if (name.empty() || name.front() == '/' || has_whitespace(name)) return false;
  auto ends = [&](std::string_view suffix) {
    return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
  };
  return name == "tool_use_error" || ends("_status") || ends("_error");
}

// A missing value gives an empty text, while a JSON null that is present goes through compact_json
// like any other value.
std::string string_or_compact(const Json* v) {
  if (!v) return {};
  return compact_json(*v);
}

// The answer the agent writes in place of a reply when it cannot ask its service, when
// that answer says nobody is signed in: it ends the turn as its error.
std::optional<std::string> sign_in_answer(const Json& line) {
  const std::string* error = text_at(line, {"error"});
  const Json* content = at(line, {"message", "content"});
  if (!content || !content->is_array()) return std::nullopt;
  for (const Json& block : *content) {
    const std::string* type = text_at(block, {"type"});
    const std::string* text = type && *type == "text" ? text_at(block, {"text"}) : nullptr;
    if (!text) continue;
    // Either sign is enough: a known wording, or the error code with some text beside it. The code
    // lets a wording that is not in the table through as well.
    if (is_not_logged_in(*text) || (error && *error == "authentication_failed")) {
      return std::string(base::utf8::trim(*text));
    }
  }
  return std::nullopt;
}

// Blocks are handled one by one, and the turn end is appended last, so a reader going through the
// events in order has the whole message before it learns that the turn is over.
void parse_assistant(const Json& line, std::vector<BridgeEvent>& out) {
  const Json* content = at(line, {"message", "content"});
  if (!content || !content->is_array()) return;
  // The early return keeps a sign-in answer from showing twice, as reply text and as the turn's
  // error. Any other error line falls through, and its blocks are read like those of a normal
  // reply.
  if (text_at(line, {"error"})) {
    if (auto answer = sign_in_answer(line)) {
      out.emplace_back(event::TurnDone{std::move(*answer), event::TurnEnd::Reply});
      return;
    }
  }
  for (const Json& block : *content) {
    if (!block.is_object()) continue;
    const std::string* type = text_at(block, {"type"});
    if (!type) continue;
    if (*type == "text") {
      const std::string* text = text_at(block, {"text"});
      // A complete text block carries the true flag; streamed deltas and the compaction notice are
      // built without it.
      if (text && !text->empty()) out.emplace_back(event::AssistantText{*text, true});
    } else if (*type == "thinking") {
      if (const std::string* thinking = text_at(block, {"thinking"})) out.emplace_back(event::Thinking{*thinking});
    } else if (*type == "tool_use") {
      const std::string* name = text_at(block, {"name"});
      std::string tool = name ? *name : "tool";
      if (tool == "AskUserQuestion") {
        // A question without an id or usable text is not lost: it falls through and is reported as
        // an ordinary tool call.
        if (auto request = parse_ask_user_question(block)) {
          out.emplace_back(event::Question{std::move(*request)});
          continue;
        }
      }
      out.emplace_back(event::ToolCall{std::move(tool), string_or_compact(base::json::member(block, "input"))});
    }
  }
  // Other stop reasons end nothing here. With "tool_use", for example, the turn goes on once the
  // tool's result is back.
  const std::string* stop = text_at(line, {"message", "stop_reason"});
  if (stop && (*stop == "end_turn" || *stop == "max_tokens" || *stop == "stop_sequence")) {
    out.emplace_back(event::TurnDone{std::nullopt, event::TurnEnd::Reply});
  }
}

void parse_user(const Json& line, std::vector<BridgeEvent>& out) {
  const Json* content = at(line, {"message", "content"});
  if (!content || !content->is_array()) return;
  for (const Json& block : *content) {
    const std::string* type = text_at(block, {"type"});
    if (!type || *type != "tool_result") continue;
    const bool is_error = base::json::get_bool(block, "is_error").value_or(false);
    const Json* raw = base::json::member(block, "content");
    std::string text;
    // String content is cleaned at its full length; other shapes are first made compact JSON, with
    // its display cut.
    if (raw && raw->is_string()) {
      text = clean_cli_noise(raw->get_ref<const std::string&>());
    } else {
      text = clean_cli_noise(string_or_compact(raw));
    }
    // A refused tool use also comes back as a tool result. It is skipped, so the refusal leaves no
    // tool output in the reply.
    if (contains(text, "The tool use was rejected") || contains(text, "doesn't want to proceed with this tool use")) {
      continue;
    }
    out.emplace_back(event::ToolResult{std::move(text), is_error});
  }
}

void parse_result(const Json& line, std::vector<BridgeEvent>& out) {
  // Compares an optional with true, so a result line without "is_error" counts as a success. The
  // text of a successful result is not passed on; the line serves as a turn end.
  if (base::json::get_bool(line, "is_error") != true) {
    out.emplace_back(event::TurnDone{std::nullopt, event::TurnEnd::Result});
    return;
  }
  std::string error;
  // Tested before "errors" and "subtype", so the sign-in wording reaches the user instead of a
  // bare error code.
  if (const std::string* result = text_at(line, {"result"}); result && is_not_logged_in(*result)) {
    out.emplace_back(event::TurnDone{std::string(base::utf8::trim(*result)), event::TurnEnd::Result});
    return;
  }
  if (const Json* errors = base::json::member(line, "errors")) {
    // A list of messages reads as the messages, one a line; any other shape is shown
    // as it came.
    const bool messages = errors->is_array() && !errors->empty() &&
                          std::all_of(errors->begin(), errors->end(), [](const Json& e) { return e.is_string(); });
    if (messages) {
      for (const Json& e : *errors) {
        // The newline depends on what has been gathered so far, so empty messages at the front add
        // no blank lines: "", "a", "b" become "a", newline, "b".
        if (!error.empty()) error += "\n";
        error += base::utf8::trim(e.get_ref<const std::string&>());
      }
    } else {
      error = compact_json(*errors);
    }
  } else if (const std::string* subtype = text_at(line, {"subtype"})) {
    error = *subtype;
  } else {
    error = own_text("cli.error", Provider::Claude);
  }
  // An error text holding "_diagnostic" still ends the turn, but as one without an error.
  if (contains(error, "_diagnostic")) {
    out.emplace_back(event::TurnDone{std::nullopt, event::TurnEnd::Result});
  } else {
    out.emplace_back(event::TurnDone{std::move(error), event::TurnEnd::Result});
  }
}

// Every subtype except the compaction boundary is read the same way. The status goes out even when
// no model is named, whereas the model and session events need a non-empty value.
void parse_system(const Json& line, std::vector<BridgeEvent>& out) {
  const std::string* subtype = text_at(line, {"subtype"});
  if (subtype && *subtype == "compact_boundary") {
    const std::string* trigger = text_at(line, {"compact_metadata", "trigger"});
    out.emplace_back(event::AssistantText{compaction_notice(trigger ? *trigger : std::string_view())});
    return;
  }
  const std::string* model = text_at(line, {"model"});
  const std::string model_text = model ? *model : std::string();
  out.emplace_back(event::Status{"Claude · " + model_text});
  if (!model_text.empty()) out.emplace_back(event::Model{model_text});
  const std::string* session = text_at(line, {"session_id"});
  if (session && !session->empty()) out.emplace_back(event::SessionId{*session});
  if (const Json* commands = base::json::get_array(line, "slash_commands")) {
    std::vector<std::string> names;
    for (const Json& c : *commands) {
      // Entries that are not strings are skipped, and leading slashes are dropped, so "/compact"
      // and "compact" give the same name.
      if (!c.is_string()) continue;
      std::string_view name = c.get_ref<const std::string&>();
      while (!name.empty() && name.front() == '/') name.remove_prefix(1);
      names.emplace_back(name);
    }
    if (!names.empty()) out.emplace_back(event::SlashCommands{std::move(names)});
  }
}

void parse_control_request(const Json& line, std::vector<BridgeEvent>& out) {
  const std::string* subtype = text_at(line, {"request", "subtype"});
  if (!subtype || *subtype != "can_use_tool") return;
  const std::string* id = text_at(line, {"request_id"});
  const std::string* tool = text_at(line, {"request", "tool_name"});
  const Json* input = at(line, {"request", "input"});
  // The input travels twice: once cut for display and once whole. CliBridge::respond_permission
  // parses the whole form and sends it back with an approval, which a text cut at the display
  // limit would not allow.
  out.emplace_back(event::PermissionRequest{id ? *id : std::string(), tool ? *tool : std::string("tool"),
                                            string_or_compact(input),
                                            input ? base::json::compact(*input) : std::string()});
}

void parse_stream_event(const Json& line, std::vector<BridgeEvent>& out) {
  const Json* delta = at(line, {"event", "delta"});
  if (!delta) return;
  const std::string* type = text_at(*delta, {"type"});
  if (!type) return;
  if (*type == "thinking_delta") {
    if (const std::string* t = text_at(*delta, {"thinking"})) out.emplace_back(event::Thinking{*t});
  } else if (*type == "text_delta") {
    if (const std::string* t = text_at(*delta, {"text"})) {
      // Each delta is cleaned by itself; one that held nothing but markup becomes empty and gives
      // no event.
      std::string text = strip_cli_xml_tags(*t);
      if (!text.empty()) out.emplace_back(event::AssistantText{std::move(text)});
    }
  }
}

// A missing field reads as empty, so callers have one case to test instead of two.
std::string trimmed_text(const Json& obj, std::string_view key) {
  const std::string* t = text_at(obj, {key});
  return t ? std::string(base::utf8::trim(*t)) : std::string();
}

}  // namespace

// Any trigger other than "manual" and "auto" takes the general text. The blank lines are part of
// the notice, and is_compaction_notice compares against this exact result, so both follow a change
// made here.
std::string compaction_notice(std::string_view trigger) {
  const std::string_view key = trigger == "manual" ? "cli.compacted_manual"
                               : trigger == "auto" ? "cli.compacted_auto"
                                                   : "cli.compacted";
  return "\n\n" + own_text(key, Provider::Claude) + "\n\n";
}

bool is_compaction_notice(std::string_view text) {
  // Asked of every piece of streamed text: most are told apart by their start.
  if (!text.starts_with("\n\n📦")) return false;
  // Builds the three possible notices and compares whole texts, so a reply that merely begins with
  // the same sign is not taken for one. The empty trigger stands for the general notice.
  for (std::string_view trigger : {"manual", "auto", ""}) {
    if (text == compaction_notice(trigger)) return true;
  }
  return false;
}

std::string compact_json(const Json& value) {
  if (value.is_string()) return cut_display(value.get<std::string>());
  return cut_display(base::json::compact(value));
}

std::string strip_cli_xml_tags(std::string_view text) {
  std::string s(text);
  if (text.find('<') == std::string_view::npos) return s;
  for (std::string_view name : {std::string_view("invoke"), std::string_view("tool_calls")}) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    if (s.find(close) == std::string::npos && s.find(open) == std::string::npos) continue;
    replace_all(s, close);
    replace_all(s, open);
  }
  return s;
}

// Works in three steps: two kinds of block are removed with their content, the names of noise tags
// are collected, and those tags are then removed while the text inside them stays.
// "<tool_use_error>No file</tool_use_error>" ends as "No file".
std::string clean_cli_noise(std::string_view text) {
  // Text without "<" is returned as it came, untrimmed, unlike the result of the full path below.
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string s = remove_blocks(text, "<system-reminder>", "</system-reminder>");
  s = remove_blocks(s, "<turn_aborted>", "</turn_aborted>");

  // Which tag names count as noise is decided by a scan that pairs each "<" with the
  // first ">" after it, then resumes after that ">".
  std::vector<std::string> names;
  // Views into `s`, which stays as it is during the scan (the strings of `names` move
  // whenever the vector grows).
  std::unordered_set<std::string_view> seen;
  for (size_t pos = 0;;) {
    size_t lt = s.find('<', pos);
    if (lt == std::string::npos) break;
    size_t gt = s.find('>', lt + 1);
    if (gt == std::string::npos) break;
    std::string_view candidate(s.data() + lt + 1, gt - lt - 1);
    if (is_noise_tag(candidate) && !seen.count(candidate)) {
      names.emplace_back(candidate);
      // A view of `s`, which does not change during the scan; a view of the vector's
      // element would dangle once the vector grows and moves a short name's characters.
      seen.insert(candidate);
    }
    // In "a < b <x_error>" the first "<" pairs with the single ">", giving a candidate with
    // spaces, so x_error is not collected from there.
    pos = gt + 1;
  }
  if (!names.empty()) {
    // The names no longer grow from here on, so views of their strings stay valid through the
    // removal pass.
    seen.clear();
    for (const auto& n : names) seen.insert(n);
    // One pass removes "<name>" and "</name>" of every collected name.
    std::string out;
    out.reserve(s.size());
    size_t pos = 0;
    size_t next_gt = 0;
    for (size_t lt = s.find('<'); lt != std::string::npos; lt = s.find('<', pos)) {
      // The ">" found last is kept until a "<" lies beyond it, so a long run of "<" before one ">"
      // does not search the same text again and again. The start value 0 forces the first search.
      if (next_gt != std::string::npos && next_gt <= lt) next_gt = s.find('>', lt + 1);
      if (next_gt == std::string::npos) break;
      std::string_view inner(s.data() + lt + 1, next_gt - lt - 1);
      if (!inner.empty() && inner.front() == '/') inner.remove_prefix(1);
      // A "<" inside means that the tag starts later. With x_error collected, "a < b</x_error>"
      // has its first "<" copied as text, and the second one opens the tag that is removed.
      if (inner.find('<') == std::string_view::npos && seen.count(inner)) {
        out.append(s, pos, lt - pos);
        pos = next_gt + 1;
      } else {
        out.append(s, pos, lt + 1 - pos);
        pos = lt + 1;
      }
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
  }
  return std::string(base::utf8::trim(s));
}

std::optional<QuestionRequest> parse_ask_user_question(const Json& block) {
  const std::string* id = text_at(block, {"id"});
  // The answer is sent back under this id (see CliBridge::respond_question), so a block without
  // one cannot be put as a question.
  if (!id) return std::nullopt;
  std::string tool_use_id(base::utf8::trim(*id));
  if (tool_use_id.empty()) return std::nullopt;
  const Json* input = base::json::get_object(block, "input");
  if (!input) return std::nullopt;
  const Json* questions = base::json::get_array(*input, "questions");
  if (!questions) return std::nullopt;

  QuestionRequest request{std::move(tool_use_id), {}};
  for (const Json& q : *questions) {
    if (!q.is_object()) continue;
    std::string text = trimmed_text(q, "question");
    if (text.empty()) continue;
    Question item;
    item.question = std::move(text);
    item.header = trimmed_text(q, "header");
    item.multiple = base::json::get_bool(q, "multiple") == true;
    // "choices" is read when the "options" key is absent. An "options" of the wrong type does not
    // fall back to it and leaves the question without options.
    const Json* options = q.contains("options") ? base::json::member(q, "options") : base::json::member(q, "choices");
    if (options && options->is_array()) {
      for (const Json& o : *options) {
        QuestionOption option;
        // An option is an object with a label or a plain string. An object without a label is
        // skipped at once; values such as numbers leave the label empty and are dropped by the
        // test below.
        if (o.is_object() && text_at(o, {"label"})) {
          option.label = trimmed_text(o, "label");
          option.description = trimmed_text(o, "description");
        } else if (o.is_string()) {
          option.label = std::string(base::utf8::trim(o.get_ref<const std::string&>()));
        } else if (o.is_object()) {
          continue;
        }
        if (option.label.empty()) continue;
        item.options.push_back(std::move(option));
      }
    }
    // A question left without options is kept, as its text alone can be asked.
    request.questions.push_back(std::move(item));
  }
  if (request.questions.empty()) return std::nullopt;
  return request;
}

bool is_not_logged_in(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (std::string_view answer : kNotLoggedInAnswers) {
    if (lower.find(ascii_lower(answer)) != std::string::npos) return true;
  }
  return false;
}

bool is_bypass_refusal(std::string_view text) {
  // Looks for two words instead of a fixed sentence, so other wording around them does not break
  // the match.
  const std::string lower = ascii_lower(text);
  return lower.find("--dangerously-skip-permissions") != std::string::npos &&
         lower.find("root") != std::string::npos;
}

std::vector<BridgeEvent> parse_claude_event(std::string_view line) {
  std::vector<BridgeEvent> out;
  auto parsed = detail::parse_object_line(line);
  if (!parsed) {
    // The same answer as a plain line (an agent that fell back to text output).
    // The line is the agent's raw output, not a parsed string: what it shows must be text.
    if (is_not_logged_in(line)) out.emplace_back(event::TurnDone{base::utf8::lossy(base::utf8::trim(line))});
    return out;
  }
  const Json& obj = *parsed;
  const std::string* type = text_at(obj, {"type"});
  if (!type) return out;
  if (*type == "system") {
    parse_system(obj, out);
  } else if (*type == "assistant") {
    parse_assistant(obj, out);
  } else if (*type == "user") {
    parse_user(obj, out);
  } else if (*type == "stream_event") {
    parse_stream_event(obj, out);
  } else if (*type == "control_request") {
    parse_control_request(obj, out);
  } else if (*type == "result") {
    parse_result(obj, out);
  }
  return out;
}

}  // namespace agent::bridge
