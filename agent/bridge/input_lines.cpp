/*
 * Builds the text sent to the agents: JSON lines for Claude's stdin, and the configuration that
 * registers this application as an MCP server with Claude and Codex. The stream messages are
 * assembled as JSON objects and pass through `line`, which makes each one a single terminated
 * line. Prompts and tool results share the `user_message` envelope, while permission replies share
 * `control_response`. The two MCP builders return configuration values instead, so they add no
 * newline. Nothing is kept between calls; the only outside input is the image files read for a
 * prompt.
 */
#include "agent/bridge/input_lines.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/file_io.h"
#include "base/utf8.h"
#include "braklog/braklog.h"

namespace agent::bridge {

using base::json::Json;

namespace {

// The newline ends the message for a reader that works line by line. Line breaks inside strings
// are escaped by JSON, so user text cannot split a message in two.
std::string line(const Json& j) { return base::json::compact(j) + "\n"; }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// `content` is either a plain string or an array of typed blocks; the envelope is the same for
// both.
Json user_message(Json content) {
  Json message = Json::object();
  message["role"] = "user";
  message["content"] = std::move(content);
  Json j = Json::object();
  j["type"] = "user";
  j["message"] = std::move(message);
  return j;
}

}  // namespace

// Goes by the extension alone, ignoring ASCII case: "Photo.JPG" gives image/jpeg. Any other name,
// including one without an extension, falls back to image/png.
std::string_view image_media_type(std::string_view path) {
  std::string lower(path);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ends_with(lower, ".jpg") || ends_with(lower, ".jpeg")) return "image/jpeg";
  if (ends_with(lower, ".gif")) return "image/gif";
  if (ends_with(lower, ".webp")) return "image/webp";
  return "image/png";
}

std::string claude_user_message_json(std::string_view text) { return line(user_message(Json(std::string(text)))); }

std::string claude_user_message_json_with_images(std::string_view text, const std::vector<std::string>& image_paths) {
  if (image_paths.empty()) return claude_user_message_json(text);
  Json blocks = Json::array();
  if (!text.empty()) {
    Json block = Json::object();
    block["type"] = "text";
    block["text"] = std::string(text);
    blocks.push_back(std::move(block));
  }
  for (const std::string& path : image_paths) {
    auto data = base::read_whole_file(path);
    if (!data.ok()) {
      BRAKLOG_WARN(kLogTarget, "[Claude] 이미지 읽기 실패 {}: {}", path, data.error().outermost());
      // An unreadable image is logged and left out; the text and the other images are still sent.
      continue;
    }
    Json source = Json::object();
    source["type"] = "base64";
    source["media_type"] = std::string(image_media_type(path));
    source["data"] = base::base64::encode(*data);
    Json block = Json::object();
    block["type"] = "image";
    block["source"] = std::move(source);
    blocks.push_back(std::move(block));
  }
  // Reached when the text is empty and no image could be read. The message then carries an empty
  // string rather than an empty block array.
  if (blocks.empty()) return claude_user_message_json(text);
  return line(user_message(std::move(blocks)));
}

std::string claude_set_permission_mode_json(std::string_view mode) {
  Json request = Json::object();
  request["subtype"] = "set_permission_mode";
  request["mode"] = std::string(mode);
  Json j = Json::object();
  j["type"] = "control_request";
  // The id is derived from the mode ("plan" gives "set-perm-plan"), so repeated requests for one
  // mode carry the same id.
  j["request_id"] = "set-perm-" + std::string(mode);
  j["request"] = std::move(request);
  return line(j);
}

std::string claude_interrupt_json(std::string_view request_id) {
  Json request = Json::object();
  request["subtype"] = "interrupt";
  Json j = Json::object();
  j["type"] = "control_request";
  j["request_id"] = std::string(request_id);
  j["request"] = std::move(request);
  return line(j);
}

namespace {
std::string control_response(std::string_view request_id, Json inner) {
  Json response = Json::object();
  // "success" here means that the request was answered, and it is used for denials too; the
  // decision itself is the "behavior" in `inner`.
  response["subtype"] = "success";
  response["request_id"] = std::string(request_id);
  response["response"] = std::move(inner);
  Json j = Json::object();
  j["type"] = "control_response";
  j["response"] = std::move(response);
  return line(j);
}
}  // namespace

std::string claude_allow_json(std::string_view request_id, const Json& input) {
  Json inner = Json::object();
  inner["behavior"] = "allow";
  inner["updatedInput"] = input;
  return control_response(request_id, std::move(inner));
}

std::string claude_deny_json(std::string_view request_id, std::string_view message) {
  Json inner = Json::object();
  inner["behavior"] = "deny";
  inner["message"] = std::string(message);
  return control_response(request_id, std::move(inner));
}

// The result travels as a user message, and `tool_use_id` ties it to the tool call it answers.
std::string claude_tool_result_json(std::string_view tool_use_id, std::string_view content, bool is_error) {
  Json block = Json::object();
  block["type"] = "tool_result";
  block["tool_use_id"] = std::string(tool_use_id);
  block["content"] = std::string(content);
  block["is_error"] = is_error;
  Json blocks = Json::array();
  blocks.push_back(std::move(block));
  return line(user_message(std::move(blocks)));
}

// Answers are matched to questions by index. The question "Color?" with the answers Red and Blue
// becomes "Color?"="Red, Blue". A missing, empty or blank answer becomes "Unanswered", so each
// question still appears in the text.
std::string format_question_answers(const std::vector<Question>& questions,
                                    const std::vector<std::vector<std::string>>& answers) {
  std::vector<std::string> items;
  items.reserve(questions.size());
  for (size_t i = 0; i < questions.size(); ++i) {
    std::string answer = "Unanswered";
    if (i < answers.size()) {
      std::string joined = fmt::format("{}", fmt::join(answers[i], ", "));
      if (!base::utf8::trim(joined).empty()) answer = std::move(joined);
    }
    items.push_back(fmt::format("\"{}\"=\"{}\"", questions[i].question, answer));
  }
  return fmt::format("User has answered your questions: {}. You can now continue with the user's answers in mind.",
                     fmt::join(items, ", "));
}

std::string claude_mcp_config_json(std::string_view exe) {
  Json server = Json::object();
  server["type"] = "stdio";
  server["command"] = std::string(exe);
  server["args"] = Json::array({"--mcp-serve"});
  Json servers = Json::object();
  servers["brackwin"] = std::move(server);
  Json j = Json::object();
  j["mcpServers"] = std::move(servers);
  return base::json::compact(j);
}

// Returns two "-c", "key=value" pairs as separate arguments. The value is parsed as TOML, so the
// path needs TOML quoting, not shell quoting.
std::vector<std::string> codex_mcp_config_args(std::string_view exe) {
  // A TOML literal string cannot hold "'" or control characters; such paths become a
  // basic string with escapes, so the path can never end the value early.
  bool literal_ok = true;
  for (unsigned char c : exe) {
    if (c == '\'' || c < 0x20 || c == 0x7f) literal_ok = false;
  }
  std::string value;
  if (literal_ok) {
    // Backslashes have no special meaning in a literal string, so the path goes in unchanged.
    value = fmt::format("'{}'", exe);
  } else {
    value = "\"";
    for (unsigned char c : exe) {
      if (c == '\\' || c == '"') {
        value += '\\';
        value += static_cast<char>(c);
      } else if (c < 0x20 || c == 0x7f) {
        value += fmt::format("\\u{:04X}", c);
      } else {
        // Bytes from 0x80 up also pass unchanged, which keeps multi-byte UTF-8 characters whole.
        value += static_cast<char>(c);
      }
    }
    value += "\"";
  }
  return {"-c", "mcp_servers.brackwin.command=" + value, "-c", R"(mcp_servers.brackwin.args=["--mcp-serve"])"};
}

}  // namespace agent::bridge
