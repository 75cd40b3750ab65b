#pragma once
// What an answer text goes through before it is cut into segments.
//
// These follow brackwin_core::suggest::split_suggestions (its text part) and
// agent::bridge::clean_cli_noise. This library is built without those modules in this
// tree for now; once they are linked, parse_segments calls them and this file goes.

#include <string>
#include <string_view>

namespace brackwin::detail {

// The text before the last "⟦suggest" (the whole text when there is none), with
// trailing whitespace removed. The suggestion list itself is not needed here.
std::string_view without_suggestions(std::string_view text);

// Removes the CLI agents' bookkeeping: "<system-reminder>…</system-reminder>" and
// "<turn_aborted>…</turn_aborted>" blocks (an unclosed one runs to the end) and the
// status and error tags ("<x_status>", "<x_error>", "<tool_use_error>" and their
// closings; what stands between them stays), then trims. Text without "<" is returned
// unchanged.
std::string without_cli_noise(std::string_view text);

}  // namespace brackwin::detail
