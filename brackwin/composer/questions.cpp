/*
 * Collects the user's picks for a CLI agent's questions and sends them back over the bridge.
 * choose_cli_option stores picks in the pane, submit_cli_question turns them into one list per
 * question, and respond_cli_question ends the request. Answers belong to questions by index
 * throughout.
 */
#include "brackwin/composer/questions.h"

#include <fmt/format.h>

#include "agent/bridge/input_lines.h"
#include "braklog/braklog.h"
#include "brackwin/panes/cli_asks.h"
#include "brackwin/panes/focus.h"
#include "brackwin/panes/pane_modes.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

PaneState* focused(PaneWindow& w) {
  if (w.model.active_pane >= w.panes.panes.size()) return nullptr;
  return &w.panes.panes[w.model.active_pane];
}

}  // namespace

bool cli_question_send_enabled(const PaneState& pane) {
  if (!pane.cli_question) return false;
  const auto& questions = pane.cli_question->questions;
  for (size_t i = 0; i < questions.size(); ++i) {
    // A question without options has nothing to pick, so it does not hold back sending.
    if (questions[i].options.empty()) continue;
    // The answers stay shorter than the questions until the first pick sizes them.
    if (i >= pane.cli_answers.size() || !pane.cli_answers[i]) return false;
  }
  return true;
}

void choose_cli_option(PaneWindow& w, const std::string& label, size_t question) {
  PaneState* pane = focused(w);
  if (!pane || !pane->cli_question) return;
  const size_t n = pane->cli_question->questions.size();
  if (question >= n) return;
  // Picks may come in any order: choosing for index 2 of 3 first leaves slots 0 and 1 empty, and
  // nothing is sent yet.
  pane->cli_answers.resize(n);
  pane->cli_answers[question] = label;
  bool all = true;
  for (const auto& answer : pane->cli_answers) all = all && answer.has_value();
  // Submitting clears the pane's question, so a caller must test it again before using it.
  if (n == 1 || all) submit_cli_question(w, false);
}

void submit_cli_question(PaneWindow& w, bool dismissed) {
  PaneState* pane = focused(w);
  if (!pane || !pane->cli_question) return;
  const size_t n = pane->cli_question->questions.size();
  // An unanswered question keeps an empty list, so later answers do not shift.
  std::vector<std::vector<std::string>> answers(n);
  for (size_t i = 0; i < n && i < pane->cli_answers.size(); ++i) {
    if (pane->cli_answers[i]) answers[i].push_back(*pane->cli_answers[i]);
  }
  respond_cli_question(w, answers, dismissed);
}

void respond_cli_question(PaneWindow& w, const std::vector<std::vector<std::string>>& answers, bool dismissed) {
  PaneState* pane = focused(w);
  if (!pane || !pane->cli_question) return;
  // Taken out before the pane is cleared, because the texts and the id are still needed below.
  const agent::bridge::QuestionRequest request = std::move(*pane->cli_question);
  pane->cli_question.reset();
  pane->cli_answers.clear();
  // Without a running agent nobody receives the answer: echoing it would claim a
  // success; the pane says it was not delivered instead. A dismissal claims nothing.
  if (!cli_answer_deliverable(*pane)) {
    braklog::warn("brackwin", "CLI 질문에 답할 에이전트 없음 — 질문만 지움 pane={}", w.model.active_pane);
    if (!dismissed) {
      bridge_system_note(w, w.model.active_pane,
                         brackwin_core::i18n::tf(w.model.lang, "cli.answer_undelivered",
                                                 agent::bridge::provider_name(provider_of(pane->mode))));
    }
    return;
  }
  std::string content;
  if (dismissed) {
    content = "The user dismissed this question.";
  } else {
    content = agent::bridge::format_question_answers(request.questions, answers);
    const brackwin_core::i18n::Lang lang = w.model.lang;
    std::string echo(brackwin_core::i18n::t(lang, "cli.question.answered"));
    for (size_t i = 0; i < request.questions.size(); ++i) {
      // A caller may pass fewer answers than questions; the missing ones read as unanswered.
      std::string joined = i < answers.size() ? fmt::format("{}", fmt::join(answers[i], ", ")) : std::string();
      if (joined.empty()) joined = brackwin_core::i18n::t(lang, "cli.question.unanswered");
      // A question that ends in its own mark ("…print?") takes the answer after a
      // space; only a bare heading gets the colon.
      const std::string& question = request.questions[i].question;
      // "Overwrite?" with "Yes" becomes "Overwrite? Yes", while "Format" with "JSON" becomes
      // "Format: JSON".
      const bool marked = question.ends_with("?") || question.ends_with(":") || question.ends_with("？") ||
                          question.ends_with("：") || question.ends_with("!") || question.ends_with("！");
      echo += fmt::format("\n• {}{}{}", question, marked ? " " : ": ", joined);
    }
    // Only the chat shows this echo; the agent gets `content`. A dismissal adds no message.
    w.model.messages.push_back(brackwin_core::state::ChatMessage{brackwin_core::state::ChatRole::User, echo});
  }
  pane->bridge->respond_question(request.tool_use_id, content, dismissed);
}

}  // namespace brackwin
