#pragma once
// A quit or a window close asks every question it needs (unsaved edits of an open
// file, a program running in the terminal) before it does anything: the questions are
// listed first and shown one after another, the answers are only noted, and what they
// ask for (saving, discarding, ending the program) happens once the last one let the
// quit or close go on. Cancel at any question drops the whole plan: nothing changed,
// and the keys are where they were when it began.

#include <functional>
#include <vector>

#include "brackwin/root_view.h"

namespace brackwin {

// The questions `views` need before they end, in the order they are asked: with
// `planner`, every planner whose changes its folder refused first (a quit the user
// asked for), then every unsaved open file, then every terminal that runs a program.
struct QuestionPlanStep {
  enum class Kind { Planner, Unsaved, Terminal };
  ui::WeakEntity<RootView> view;
  Kind kind;
};
std::vector<QuestionPlanStep> plan_questions(const std::vector<ui::WeakEntity<RootView>>& views, ui::App& app,
                                             bool planner = false);

// The unsaved-changes prompt's answer when its question is one of a plan's: noted (or,
// at Cancel, the plan dropped) and true; false for a prompt of its own.
bool answer_planned_unsaved(RootView& v, UnsavedAnswer answer, RootCx& cx);

// Asks `steps` and, when every answer lets it, carries them out and runs `go_on`.
// Called outside any view's update (from a deferred task).
void run_question_plan(ui::App& app, std::vector<QuestionPlanStep> steps, std::function<void(ui::App&)> go_on);

}  // namespace brackwin
