#pragma once
// Reading one member of a large JSON document without building it. Kept apart from
// base/json.h, which nearly every file includes.

#include <optional>
#include <string>
#include <string_view>

namespace base::json {

// Exactly get_string(*parse(text), key) when parse succeeds and nothing otherwise, but
// read by a scanner of its own that builds nothing and copies only that one string:
// for documents of megabytes whose one short member is wanted (a tool call's path
// beside a file's whole text). A repeated key keeps its last value, as parse does.
std::optional<std::string> top_level_string(std::string_view text, std::string_view key);

}  // namespace base::json
