#pragma once
// The planner's kanban and calendar tools as a tool set of the built-in agent. The
// tools themselves (store, rules, answers) live in brackwin_core, below this module;
// this set only carries their definitions and outputs across.

#include "agent/model/model.h"
#include "brackwin_core/workspace_store.h"

namespace agent {

class WorkspaceToolsAdapter final : public Tools {
 public:
  // Shares the window's store: the tools change it under its mutex, the window saves.
  explicit WorkspaceToolsAdapter(brackwin_core::workspace_store::StoreHandle store)
      : tools_(std::move(store)) {}

  std::vector<ToolDef> defs() const override;
  ToolOutput run(std::string_view name, const Json& arguments) const override;

 private:
  brackwin_core::workspace_store::WorkspaceTools tools_;
};

}  // namespace agent
