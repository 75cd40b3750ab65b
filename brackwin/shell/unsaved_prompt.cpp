// The unsaved-changes prompt: the one question every way of closing or replacing the
// open file asks (Escape, cmd+w, the close button, another file from the tree or the
// picker, closing the window, quitting) before its unsaved edits would be lost.

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/question_plan.h"

namespace brackwin {

namespace {

bool editor_unsaved(const RootView& v) { return v.model.editor && v.model.editor->unsaved(); }

}  // namespace

bool RootView::ask_before_leaving_editor(AfterEditor then) {
  if (!editor_unsaved(*this)) return false;
  // A second request while one is asked replaces the first: the user answers for the
  // latest thing asked of the window.
  shell.unsaved_prompt = UnsavedPrompt{std::move(then), false};
  return true;
}

void RootView::settle_editor(AfterEditor then, RootCx& cx) {
  if (ask_before_leaving_editor(then)) return;
  then(*this, cx);
}

void RootView::answer_unsaved(UnsavedAnswer answer, RootCx& cx) {
  if (!shell.unsaved_prompt) return;
  // One of several questions of a quit or close: nothing happens before the last one
  // is answered.
  if (answer_planned_unsaved(*this, answer, cx)) return;
  switch (answer) {
    case UnsavedAnswer::Cancel: shell.unsaved_prompt.reset(); return;
    case UnsavedAnswer::Save:
      nb().save_editor(*this);
      // A refused or failed save keeps the file open and the question asked: the
      // edits exist only here.
      if (editor_unsaved(*this)) {
        shell.unsaved_prompt->save_failed = true;
        return;
      }
      break;
    case UnsavedAnswer::DontSave: nb().close_editor(*this); break;
  }
  AfterEditor then = std::move(shell.unsaved_prompt->then);
  shell.unsaved_prompt.reset();
  if (then) then(*this, cx);
}

}  // namespace brackwin
