#pragma once
// Claude's stream-json output: one JSON object per line, turned into bridge events.
// Pure functions, no state between lines, no logging.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/types.h"
#include "base/json.h"

namespace agent::bridge {

// Display cap of `compact_json`, in bytes (an ellipsis follows a cut text).
inline constexpr size_t kCompactJsonLimit = 2000;

std::vector<BridgeEvent> parse_claude_event(std::string_view line);

// Whether `text` is one of the answers with which the agent says nobody is signed in:
// its assistant text and result in stream-json, or the plain line `--print` writes.
// The answers of every version seen are kept in one table.
bool is_not_logged_in(std::string_view text);

// Whether `text` is the agent's refusal to run in the mode that skips every permission
// prompt, which it gives when started by root.
bool is_bypass_refusal(std::string_view text);

// An AskUserQuestion "tool_use" block as a question request; nullopt when it holds no
// usable question or no id.
std::optional<QuestionRequest> parse_ask_user_question(const base::json::Json& block);

// A JSON text as its content, anything else as compact JSON; cut on a character
// boundary at 2000 bytes with "…" appended.
std::string compact_json(const base::json::Json& value);

// Removes the bare <invoke>/<tool_calls> markup that sometimes leaks into streamed text.
std::string strip_cli_xml_tags(std::string_view text);

// Removes injected reminder blocks and status/error tags from agent text.
std::string clean_cli_noise(std::string_view text);

// The notice shown when the agent compacted its history, in the bridge's own words
// (own_text) on a paragraph of its own; `trigger` is "manual", "auto" or anything else
// (no marker).
std::string compaction_notice(std::string_view trigger);
// Whether a text is one of the compaction notices.
bool is_compaction_notice(std::string_view text);

}  // namespace agent::bridge
