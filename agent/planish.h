#pragma once
// Plan and todo tools that models call by habit although the built-in agent offers
// none: such a call gets a fixed notice instead of an unknown-tool error, and its label
// shows the plan's items.

#include <string>
#include <string_view>
#include <vector>

#include "agent/model/model.h"

namespace agent {

// The ten names, compared exactly.
bool is_planish_tool(std::string_view name);
// The items of a plan/todo call's arguments (see planish.cpp for the reading rules).
std::vector<std::string> planish_items(const Json& arguments);
// The canned answer to such a call; never an error.
ToolOutput planish_outcome(std::string_view name, const Json& arguments);

}  // namespace agent
