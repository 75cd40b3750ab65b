#include "agent/planish.h"

#include <array>

#include "base/utf8.h"

namespace agent {

namespace {

constexpr std::array<std::string_view, 10> kPlanishNames = {
    "plan", "Plan", "todo_add", "TodoRead", "todo_list", "TodoWrite", "exit_plan", "todo_update", "todo_remove",
    "update_plan"};

constexpr std::string_view kNotice =
    "Plan/todo tool call noted. Brackwin does not expose todo_* tools; continue in normal text. The user manages "
    "To-Do items directly in the Workspace UI.";

// The value of the first of `keys` that the object has, whatever its type.
const Json* first_present(const Json& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const Json* v = base::json::member(object, key)) return v;
  }
  return nullptr;
}

}  // namespace

bool is_planish_tool(std::string_view name) {
  for (std::string_view n : kPlanishNames) {
    if (n == name) return true;
  }
  return false;
}

std::vector<std::string> planish_items(const Json& arguments) {
  std::vector<std::string> items;
  if (!arguments.is_object()) return items;
  const Json* list = first_present(arguments, {"plan", "todos", "items", "steps"});
  if (!list || !list->is_array()) return items;
  for (const Json& element : *list) {
    std::string text;
    if (element.is_string()) {
      text = element.get<std::string>();
    } else if (element.is_object()) {
      const Json* v = first_present(element, {"step", "content", "text", "title"});
      if (!v || !v->is_string()) continue;
      text = v->get<std::string>();
    } else {
      continue;
    }
    // Line feeds become spaces so that each item stays on one line of the "- " list: {"step":
    // "a\nb"} gives "a b".
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    // Trimming only tests for blank items; a kept item retains its outer spaces.
    if (base::utf8::trim(text).empty()) continue;
    items.push_back(std::move(text));
  }
  return items;
}

ToolOutput planish_outcome(std::string_view name, const Json& arguments) {
  std::string text(kNotice);
  std::vector<std::string> items = planish_items(arguments);
  if (items.empty()) {
    text += "\n\nTool: ";
    text += name;
  } else {
    text += "\n\nItems:\n";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) text += '\n';
      text += "- ";
      text += items[i];
    }
  }
  return ToolOutput{std::move(text), false};
}

}  // namespace agent
