#pragma once
// The one log target of everything the relay node writes.

namespace brackwin::relay_node {

inline constexpr const char* kLogTarget = "brackwin::relay_node";

}  // namespace brackwin::relay_node
