/*
 * Turns a tool call's name and arguments into one short line. Planish tools are handled first,
 * from their item list. For the others label_key picks one argument, which is shortened when too
 * long, and the bare name is the answer when there is no such string.
 */
#include "agent/tool_label.h"

#include <vector>

#include "agent/planish.h"
#include "base/utf8.h"

namespace agent {

namespace {

// The argument a tool's label shows; empty when the tool has none.
std::string_view label_key(std::string_view name) {
  if (name == "bash") return "command";
  if (name == "grep" || name == "glob" || name == "astgrep") return "pattern";
  if (name == "read_file" || name == "edit_file" || name == "write_file" || name == "list_dir") return "path";
  return {};
}

}  // namespace

std::string tool_label(std::string_view name, const Json& arguments) {
  if (is_planish_tool(name)) {
    std::vector<std::string> items = planish_items(arguments);
    if (items.empty()) return "plan/todo update";
    std::string label = "plan/todo · " + items.front();
    if (items.size() > 1) label += " +" + std::to_string(items.size() - 1);
    return label;
  }
  std::string_view key = label_key(name);
  std::optional<std::string> value;
  if (!key.empty() && arguments.is_object()) value = base::json::get_string(arguments, key);
  if (!value) return std::string(name);
  std::string shown = *value;
  if (base::utf8::char_count(shown) > kLabelChars) {
    // The limit counts characters while resize takes bytes, so the position is converted first to
    // avoid cutting a multi-byte character in half.
    shown.resize(base::utf8::offset_of_char(shown, kLabelChars));
    shown += "…";
  }
  return std::string(name) + "(" + shown + ")";
}

}  // namespace agent
