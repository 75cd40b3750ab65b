#pragma once
// Small lookups shared by the two stream parsers.

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.h"

namespace agent::bridge::detail {

// The value at a chain of object keys, or nullptr when any step is missing.
inline const base::json::Json* at(const base::json::Json& v, std::initializer_list<std::string_view> keys) {
  const base::json::Json* cur = &v;
  for (std::string_view k : keys) {
    cur = base::json::member(*cur, k);
    if (!cur) return nullptr;
  }
  return cur;
}

inline const std::string* text_at(const base::json::Json& v, std::initializer_list<std::string_view> keys) {
  const base::json::Json* m = at(v, keys);
  return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

inline bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

// Parses one trimmed output line; nullopt unless it is a JSON object.
std::optional<base::json::Json> parse_object_line(std::string_view line);

}  // namespace agent::bridge::detail
