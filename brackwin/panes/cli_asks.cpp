/*
 * Both ways of clearing an ask turn on whether the bridge can still take an answer: one refuses
 * through it and clears, the other clears only when it cannot.
 */
#include "brackwin/panes/cli_asks.h"

#include <string>
#include <utility>

namespace brackwin {

bool cli_answer_deliverable(PaneState& p) { return p.bridge && p.bridge->can_answer(); }

void end_cli_asks(PaneState& p, brackwin_core::i18n::Lang lang) {
  // Tested before the exchanges below, which empty both records even when nothing can be sent.
  const bool deliverable = (p.cli_permission || p.cli_question) && cli_answer_deliverable(p);
  if (auto request = std::exchange(p.cli_permission, std::nullopt); request && deliverable) {
    p.bridge->respond_permission(request->request_id, false, request->full_input,
                                 brackwin_core::i18n::t(lang, "cli.perm.deny_message"));
  }
  if (auto question = std::exchange(p.cli_question, std::nullopt); question && deliverable) {
    p.bridge->respond_question(question->tool_use_id, std::string(kQuestionStoppedAnswer), true);
  }
  p.cli_answers.clear();
}

bool drop_orphaned_cli_asks(PaneState& p) {
  if (!p.cli_permission && !p.cli_question) return false;
  // A live agent keeps its asks, since it may still be waiting.
  if (cli_answer_deliverable(p)) return false;
  p.cli_permission.reset();
  p.cli_question.reset();
  p.cli_answers.clear();
  return true;
}

}  // namespace brackwin
