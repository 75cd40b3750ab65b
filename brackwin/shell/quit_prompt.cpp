// The question asked before quitting or closing the window would end a program the
// terminal runs in front of its shell: a bare shell prompt ends without a word, an
// editor with an unsaved buffer does not.

#include "brackwin/root_view.h"

namespace brackwin {

bool RootView::ask_before_ending_terminal(std::function<void(RootView&, RootCx&)> then) {
  if (shell.quit_confirmed || !workbench.terminal) return false;
  auto program = workbench.terminal->foreground_program();
  if (!program) return false;
  // A second request while one is asked replaces the first.
  shell.quit_prompt = QuitPrompt{std::move(*program), std::move(then)};
  return true;
}

void answer_quit_prompt(RootView& v, bool quit, RootCx& cx) {
  if (!v.shell.quit_prompt) return;
  auto then = std::move(v.shell.quit_prompt->then);
  v.shell.quit_prompt.reset();
  if (!quit) return;
  // The next question, or the end of the quit or close that asked: it marks the
  // terminal as answered once it acts.
  if (then) then(v, cx);
}

}  // namespace brackwin
