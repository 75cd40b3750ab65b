#include "brackwin/shell/question_plan.h"

#include <map>
#include <memory>

#include "brackwin/shell/frame.h"

namespace brackwin {

namespace {

struct Plan {
  std::vector<QuestionPlanStep> steps;
  std::vector<UnsavedAnswer> answers;
  std::function<void(ui::App&)> go_on;
};

bool unsaved(const RootView& v) { return v.model.editor && v.model.editor->unsaved(); }

// What a view's planned unsaved-changes question does with its answer (the window's
// thread only). A planned prompt is the one without a `then` of its own.
using Noted = std::function<void(RootView&, RootCx&, UnsavedAnswer)>;
std::map<const RootView*, Noted>& noted_answers() {
  static std::map<const RootView*, Noted> answers;
  return answers;
}

void ask_from(const std::shared_ptr<Plan>& plan, size_t i, ui::App& app);

// The answers are all in: saves first (a save that fails stops here, with nothing
// discarded and the question asked again), then the discards, then the end.
void carry_out(const std::shared_ptr<Plan>& plan, ui::App& app) {
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    const auto& step = plan->steps[i];
    if (step.kind != QuestionPlanStep::Kind::Unsaved || plan->answers[i] != UnsavedAnswer::Save) continue;
    bool failed = false;
    with_view(step.view, app, [&](RootView& v, RootCx& cx) {
      if (!unsaved(v)) return;
      v.nb().save_editor(v);
      if (!unsaved(v)) return;
      failed = true;
      // The edits exist only here: asked again, now on its own; its answer goes on
      // with the rest of the plan.
      v.shell.unsaved_prompt = UnsavedPrompt{[plan](RootView&, RootCx& c) {
                                               c.app().defer([plan](ui::App& a) { carry_out(plan, a); });
                                             },
                                             true};
      cx.notify();
    });
    if (failed) return;
  }
  for (size_t i = 0; i < plan->steps.size(); ++i) {
    const auto& step = plan->steps[i];
    with_view(step.view, app, [&](RootView& v, RootCx& cx) {
      if (step.kind == QuestionPlanStep::Kind::Terminal) {
        v.shell.quit_confirmed = true;
      } else if (step.kind == QuestionPlanStep::Kind::Planner) {
        if (plan->answers[i] == UnsavedAnswer::DontSave) v.shell.planner_dropped = true;
      } else if (plan->answers[i] == UnsavedAnswer::DontSave && unsaved(v)) {
        v.nb().close_editor(v);
      }
      cx.notify();
    });
  }
  plan->go_on(app);
}

void ask_from(const std::shared_ptr<Plan>& plan, size_t i, ui::App& app) {
  for (; i < plan->steps.size(); ++i) {
    const auto& step = plan->steps[i];
    bool asked = false;
    with_view(step.view, app, [&](RootView& v, RootCx& cx) {
      const auto next = [plan, i](RootView&, RootCx& c) {
        c.app().defer([plan, i](ui::App& a) { ask_from(plan, i + 1, a); });
      };
      if (step.kind == QuestionPlanStep::Kind::Planner) {
        if (!v.planner_changes_kept()) return;
        v.shell.planner_quit_prompt = PlannerQuitPrompt{
            [plan, i, next](RootView& rv, RootCx& c, PlannerQuitAnswer a) {
              // Cancel drops the plan; a retry that saved goes on as Save.
              if (a == PlannerQuitAnswer::Cancel) return;
              plan->answers[i] = a == PlannerQuitAnswer::QuitWithout ? UnsavedAnswer::DontSave : UnsavedAnswer::Save;
              next(rv, c);
            }};
        asked = true;
      } else if (step.kind == QuestionPlanStep::Kind::Unsaved) {
        if (!unsaved(v)) return;
        v.shell.unsaved_prompt = UnsavedPrompt{nullptr, false};
        noted_answers()[&v] = [plan, i, next](RootView& rv, RootCx& c, UnsavedAnswer a) {
          plan->answers[i] = a;
          next(rv, c);
        };
        asked = true;
      } else {
        // A second request while one is asked replaces the first.
        asked = v.ask_before_ending_terminal(next);
      }
      if (asked) cx.notify();
    });
    if (asked) return;
  }
  carry_out(plan, app);
}

}  // namespace

bool answer_planned_unsaved(RootView& v, UnsavedAnswer answer, RootCx& cx) {
  auto& answers = noted_answers();
  auto it = answers.find(&v);
  if (it == answers.end()) return false;
  Noted noted = std::move(it->second);
  answers.erase(it);
  // Replaced meanwhile by a question of its own (it has what to do after it).
  if (!v.shell.unsaved_prompt || v.shell.unsaved_prompt->then) return false;
  v.shell.unsaved_prompt.reset();
  if (answer != UnsavedAnswer::Cancel) noted(v, cx, answer);
  return true;
}

std::vector<QuestionPlanStep> plan_questions(const std::vector<ui::WeakEntity<RootView>>& views, ui::App&,
                                             bool planner) {
  std::vector<QuestionPlanStep> steps;
  for (auto kind : {QuestionPlanStep::Kind::Planner, QuestionPlanStep::Kind::Unsaved, QuestionPlanStep::Kind::Terminal}) {
    if (kind == QuestionPlanStep::Kind::Planner && !planner) continue;
    for (const auto& weak : views) {
      auto view = weak.upgrade();
      if (!view) continue;
      const RootView& v = view->read();
      const bool needed = kind == QuestionPlanStep::Kind::Planner   ? v.planner_changes_kept()
                          : kind == QuestionPlanStep::Kind::Unsaved ? unsaved(v)
                                                                    : !v.shell.quit_confirmed && v.workbench.terminal &&
                                                                          v.workbench.terminal->foreground_program().has_value();
      if (needed) steps.push_back({weak, kind});
    }
  }
  return steps;
}

void run_question_plan(ui::App& app, std::vector<QuestionPlanStep> steps, std::function<void(ui::App&)> go_on) {
  auto plan = std::make_shared<Plan>();
  plan->answers.assign(steps.size(), UnsavedAnswer::Cancel);
  plan->steps = std::move(steps);
  plan->go_on = std::move(go_on);
  ask_from(plan, 0, app);
}

}  // namespace brackwin
