#pragma once
// The two kinds of answer a built-in tool gives, and its refusal of a path outside the
// project, shared by the source files of the tool set.

#include <string>

#include "agent/model/model.h"

namespace agent::detail {

inline constexpr const char* kOutside = "루트 밖 경로 거부";
// A pipe, a device, a socket or a folder: never read, because reading one could wait or
// run for ever.
inline constexpr const char* kNotRegular = "일반 파일이 아님 — 파이프·장치·폴더는 읽지 않음 (멈추거나 끝나지 않을 수 있음)";

inline ToolOutput ok(std::string text) { return {std::move(text), false}; }
inline ToolOutput err(std::string text) { return {std::move(text), true}; }

}  // namespace agent::detail
