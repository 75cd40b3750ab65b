#pragma once
// The CLI agents' bookkeeping, removed from an answer before it is cut into segments.
//
// This follows agent::bridge::clean_cli_noise, which the message parser is meant to
// call; the agent library is not in this tree yet. Once it is, parse_segments calls it
// and this file goes.

#include <string>
#include <string_view>

namespace brackwin::detail {

// Removes the CLI agents' bookkeeping: "<system-reminder>…</system-reminder>" and
// "<turn_aborted>…</turn_aborted>" blocks (an unclosed one runs to the end) and the
// status and error tags ("<x_status>", "<x_error>", "<tool_use_error>" and their
// closings; what stands between them stays), then trims. Text without "<" is returned
// unchanged.
std::string without_cli_noise(std::string_view text);

}  // namespace brackwin::detail
