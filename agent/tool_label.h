#pragma once
// The one-line label of a tool call, shown in the stream's tool line and used in
// compaction transcripts: bash(ls -la), read_file(src/main.rs), plan/todo · a +2.

#include <string>
#include <string_view>

#include "agent/model/model.h"

namespace agent {

// Arguments longer than this many characters are shortened with "…".
inline constexpr size_t kLabelChars = 50;

std::string tool_label(std::string_view name, const Json& arguments);

}  // namespace agent
