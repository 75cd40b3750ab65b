#pragma once
// Where a built-in pane's agent history starts whenever it is empty (after a start, a
// session opened, a mode change): the stored conversation, not the part in view. The
// summary of the last finished compaction stands in for what it folds; without one the
// whole conversation is the context. Scrolling and loading earlier messages change only
// the view.

#include <cstddef>
#include <vector>

#include "agent/model/model.h"
#include "brackwin/panes/pane_window.h"

namespace brackwin {

// Pane `pane`'s context: its whole conversation (the focused pane's older part first)
// with the summary the pane holds, else the one its session file holds for that
// conversation.
std::vector<agent::Message> pane_context(PaneWindow& w, size_t pane);

// At the end of a compaction in pane `pane`: the summary its worker left becomes the
// pane's, when the pane still shows the conversation it was made for. True when it did.
bool take_compaction_summary(PaneWindow& w, size_t pane);

}  // namespace brackwin
