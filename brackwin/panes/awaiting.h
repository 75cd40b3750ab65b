#pragma once
// Whether a pane's turn waits for the user rather than for its agent.

#include <cstddef>

#include "agent/approval.h"
#include "brackwin/panes/pane_window.h"

namespace brackwin {

// A busy pane whose turn waits for the user: its CLI agent asks a permission or a
// question, or the built-in worker posted the pending request in `built_in` (the
// window's approval state, none when there is none).
bool pane_awaits_answer(const PanesState& panes, size_t pane, agent::PermState* built_in);

}  // namespace brackwin
