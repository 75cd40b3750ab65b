#pragma once
// One planner todo. It sits with the window's other records in brackwin_core::state;
// the workspace store keeps the list of them.

#include <cstdint>
#include <optional>
#include <string>

namespace brackwin_core::state {

struct TodoItem {
  std::string text;
  bool done = false;
  std::optional<std::string> due;  // as typed, normally "YYYY-MM-DD"
  std::optional<uint8_t> label;    // 0..5 written by the program; larger values kept
  uint8_t priority = 0;            // 0 none, 1..3 = P1..P3
  bool operator==(const TodoItem&) const = default;
};

}  // namespace brackwin_core::state
