#pragma once
// The one-line summary of a CLI agent's tool call in the conversation: a plan card for
// plan tools, the files of a patch, or the tool's name with its telling argument.

#include <string>
#include <string_view>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// Tool-call arguments are cut to this many characters.
inline constexpr size_t kToolArgumentChars = 400;

// `raw` is the tool input as the bridge shows it: JSON, possibly cut short (then it
// counts as null and keys are found by a lenient scan of the text). The plan card's
// title is in `lang`; the rest is the agent's own words.
std::string fmt_tool_call(brackwin_core::i18n::Lang lang, std::string_view name, std::string_view raw);

}  // namespace brackwin
