#pragma once
// Reading a window's element tree as `Window::dump_json` gives it.

#include <string>

#include "base/json.h"

namespace brackwin::testing {

// The element whose id path is `id` or ends with ">" + `id`, first in tree order;
// null when none was drawn.
inline const base::json::Json* find_json(const base::json::Json& n, const std::string& id) {
  if (n.contains("id") && n["id"].is_string()) {
    const auto path = n["id"].get<std::string>();
    if (path == id || path.ends_with(">" + id)) return &n;
  }
  if (!n.contains("children")) return nullptr;
  for (const auto& c : n["children"]) {
    if (const auto* f = find_json(c, id)) return f;
  }
  return nullptr;
}

}  // namespace brackwin::testing
