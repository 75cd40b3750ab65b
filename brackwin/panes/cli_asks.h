#pragma once
// A CLI agent's pending permission request and question belong to the turn and the
// process that asked. They end with it: a stop answers them as refused before the
// interrupt goes out, and a turn that ended, a process that is gone, a conversation
// replaced or an agent changed take them away, so that no card or dock stays that
// could still send an allow or an answer to an agent that is no longer asking.

#include <string_view>

#include "brackwin/panes/pane_state.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

// The user's refusal of a question: what the agent is told when its turn is stopped.
inline constexpr std::string_view kQuestionStoppedAnswer = "The user stopped this turn before answering.";

// Whether the pane's agent process still runs and can be told an answer.
bool cli_answer_deliverable(PaneState& p);

// Answers the pane's pending permission request and question as refused while its agent
// can still be told, and removes both.
void end_cli_asks(PaneState& p, brackwin_core::i18n::Lang lang);

// Removes a pending permission request and question whose agent process is gone; true
// when something was removed.
bool drop_orphaned_cli_asks(PaneState& p);

}  // namespace brackwin
