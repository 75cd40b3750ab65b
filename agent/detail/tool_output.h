#pragma once
// The two kinds of answer a built-in tool gives, and its refusal of a path outside the
// project, shared by the source files of the tool set.

#include <string>

#include "agent/model/model.h"

namespace agent::detail {

inline constexpr const char* kOutside = "루트 밖 경로 거부";

inline ToolOutput ok(std::string text) { return {std::move(text), false}; }
inline ToolOutput err(std::string text) { return {std::move(text), true}; }

}  // namespace agent::detail
