#pragma once
// Keeps a tool's output small enough for the history and the model: a long output
// keeps its head and tail with a notice of how much was left out between them.

#include <cstddef>
#include <string>
#include <string_view>

namespace agent {

inline constexpr size_t kCapLimit = 30000;
inline constexpr size_t kCapHead = 20000;
inline constexpr size_t kCapTail = 8000;

// Unchanged up to kCapLimit bytes; otherwise at most kCapHead head bytes and kCapTail
// tail bytes, both cut on character boundaries, around the omission notice.
std::string cap_output(std::string_view text);

}  // namespace agent
