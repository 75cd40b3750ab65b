/*
 * Routes tool calls by name across two joined sets and holds back the ones that run commands or
 * write files until an approver agrees.
 */
#include "agent/gated_tools.h"

#include <fmt/format.h>

#include "base/json.h"

namespace agent {

std::vector<ToolDef> ChainedTools::defs() const {
  std::vector<ToolDef> all = first_.defs();
  std::vector<ToolDef> more = second_.defs();
  all.insert(all.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return all;
}

// The first set's definitions are fetched again on each call; a name both sets define runs in the
// first.
ToolOutput ChainedTools::run(std::string_view name, const Json& arguments) const {
  for (const ToolDef& def : first_.defs()) {
    if (def.name == name) return first_.run(name, arguments);
  }
  return second_.run(name, arguments);
}

ToolOutput GatedTools::run(std::string_view name, const Json& arguments) const {
  std::string preview;
  if (name == "bash") {
    preview = base::json::get_string(arguments, "command").value_or("");
  } else if (name == "edit_file" || name == "write_file") {
    preview = fmt::format("{}: {}", name, base::json::get_string(arguments, "path").value_or(""));
  } else {
    return inner_.run(name, arguments);
  }
  // A missing argument still asks, with an empty command or path in the preview.
  if (!approver_.approve(name, preview)) return {brackwin_core::i18n::tf(lang_, "agent.tool.denied", preview), true};
  return inner_.run(name, arguments);
}

}  // namespace agent
