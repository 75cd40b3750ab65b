#pragma once
// Small text helpers shared by the update check and the CLI version check.

#include <string_view>

namespace updater::detail {

// Removes ASCII white space (space, tab, LF, CR, FF, VT) from both ends.
inline std::string_view trim_ascii(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace updater::detail
