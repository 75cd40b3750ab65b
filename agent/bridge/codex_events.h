#pragma once
// Codex's JSON output: the events of `codex exec --json` and the rollout records, one
// object per line, turned into bridge events. No state between lines.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "agent/bridge/types.h"
#include "base/json.h"

namespace agent::bridge {

// Logs (info) only for payload types it does not handle.
std::vector<BridgeEvent> parse_codex_event(std::string_view line);

// The first of `keys` whose value is a JSON text; empty when none is.
std::string codex_pick(const base::json::Json& value, std::initializer_list<std::string_view> keys);
// A text as it is; the joined "text" parts of a content array; empty otherwise.
std::string codex_text(const base::json::Json& value);
// Whether a tool output reads as a failure (an exit code or an error marker near its start).
bool codex_output_is_error(std::string_view text);
// Whether a text reports a usage or rate limit.
bool is_usage_limit(std::string_view text);
// Whether a text reports that the agent's service is overloaded (HTTP 529): no limit of
// the user's, only a moment to wait.
bool is_overloaded(std::string_view text);

}  // namespace agent::bridge
