/*
 * Passes definitions and calls through to the workspace tools and repacks what comes back, field
 * by field, as the agent's own types, error flag included.
 */
#include "agent/workspace_tools_adapter.h"

namespace agent {

std::vector<ToolDef> WorkspaceToolsAdapter::defs() const {
  std::vector<ToolDef> out;
  for (auto& def : tools_.defs()) {
    out.push_back(ToolDef{std::move(def.name), std::move(def.description), std::move(def.parameters)});
  }
  return out;
}

ToolOutput WorkspaceToolsAdapter::run(std::string_view name, const Json& arguments) const {
  auto output = tools_.run(name, arguments);
  return ToolOutput{std::move(output.text), output.is_error};
}

}  // namespace agent
