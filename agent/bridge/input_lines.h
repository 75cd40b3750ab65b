#pragma once
// Every line written to Claude's standard input, the text answering Claude's
// questions, and the MCP configuration both agents are given. Each line is compact
// JSON with keys in a fixed order, ending in "\n".

#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/types.h"
#include "base/json.h"

namespace agent::bridge {

std::string claude_user_message_json(std::string_view text);
// With a text block (when the text is not empty) and one image block per readable
// file; unreadable images are logged and skipped.
std::string claude_user_message_json_with_images(std::string_view text, const std::vector<std::string>& image_paths);
std::string claude_set_permission_mode_json(std::string_view mode);
std::string claude_interrupt_json(std::string_view request_id);
std::string claude_allow_json(std::string_view request_id, const base::json::Json& input);
// `message` is what Claude is told of the refusal (the default is the stored form).
std::string claude_deny_json(std::string_view request_id, std::string_view message = "사용자 거부");
std::string claude_tool_result_json(std::string_view tool_use_id, std::string_view content, bool is_error);

// The answer text of a question request; `answers` holds one list per question.
std::string format_question_answers(const std::vector<Question>& questions,
                                    const std::vector<std::vector<std::string>>& answers);

// {"mcpServers":{"brackwin":{...}}} declaring `exe --mcp-serve`, without a newline.
std::string claude_mcp_config_json(std::string_view exe);
// The four "-c" arguments declaring the same server to Codex. The path is a TOML
// literal string when it can be, else an escaped basic string.
std::vector<std::string> codex_mcp_config_args(std::string_view exe);

// The media type Claude is told for an image path.
std::string_view image_media_type(std::string_view path);

}  // namespace agent::bridge
