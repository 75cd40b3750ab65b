#pragma once
// The logic of the CLI question dock: choosing options, the Send-enabled rule, and
// answering or dismissing the focused pane's pending question.

#include <cstddef>
#include <string>
#include <vector>

#include "brackwin/panes/pane_window.h"

namespace brackwin {

// Send is enabled when every question with options has a choice.
bool cli_question_send_enabled(const PaneState& pane);
// Stores `label` as the choice of question `question`; answers at once when the
// request has one question or the choice completes the set.
void choose_cli_option(PaneWindow& w, const std::string& label, size_t question);
// Answers (or dismisses) with the stored choices, one list per question.
void submit_cli_question(PaneWindow& w, bool dismissed);
// Answers or dismisses the focused pane's pending question with `answers` (one list
// per question). Without a bridge the question is only cleared.
void respond_cli_question(PaneWindow& w, const std::vector<std::vector<std::string>>& answers, bool dismissed);

}  // namespace brackwin
