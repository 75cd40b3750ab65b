// The files menu's one-line name prompt: it takes every key while open, and its
// commit creates or renames the file inside the project root.

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/file_ops.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/text_field.h"
#include "brackwin_core/i18n/i18n.h"
#include "file_tree/file_tree.h"

namespace brackwin {

namespace fs = std::filesystem;
using brackwin_core::editbuffer::edit_field;

namespace {

// The first character of `text` a file name cannot hold, as shown to the user.
std::string first_refused(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const char32_t cp = base::utf8::decode_at(text, i, &len);
    if (refused_in_file_name(cp)) return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) ? "U+" + fmt::format("{:04X}", uint32_t(cp)) : std::string(text.substr(i, len));
    i += len;
  }
  return {};
}

}  // namespace

void RootView::file_prompt_key(const ui::KeyDownEvent& event, ui::App& app) {
  auto& prompt = *sidebar.file_name_prompt;
  auto& field = sidebar.file_name_field;
  const auto& m = event.modifiers;
  // 1. Escape drops the prompt and its input.
  if (event.key == "escape") {
    sidebar.file_name_prompt.reset();
    return;
  }
  // 2. Enter closes the prompt and commits it.
  if (event.key == "enter") {
    const FileNamePrompt done = std::move(prompt);
    sidebar.file_name_prompt.reset();
    commit_file_prompt(done);
    return;
  }
  // 3. The keys every text field shares (Backspace removes one whole character); a
  //    pasted name goes in whole or not at all, as typed text does.
  FieldKey used = FieldKey::None;
  prompt.refused.clear();
  edit_field(prompt.input, field.marked, field.cursor, [&](brackwin_core::editbuffer::TextEdit& edit) {
    used = field_key(edit, event, FieldLines::One);
    if (used != FieldKey::None && used != FieldKey::Done) {
      field_clipboard(edit, used, app.clipboard(), [&](std::string_view text) {
        if (file_name_chars_ok(text)) return true;
        prompt.refused = first_refused(text);
        return false;
      });
    }
  });
  if (used != FieldKey::None) return;
  // 4. Typed text (also an input-method commit, which comes as a key without a name);
  //    chords type nothing here.
  if (m.cmd || m.alt || m.ctrl || !event.key_char || event.key_char->empty()) return;
  // Typed text goes in whole or not at all: one refused character drops the key, and
  // the prompt says why ("/" would name another folder, which a name here cannot).
  if (!file_name_chars_ok(*event.key_char)) {
    prompt.refused = first_refused(*event.key_char);
    return;
  }
  edit_field(prompt.input, field.marked, field.cursor, [&](brackwin_core::editbuffer::TextEdit& edit) {
    const size_t a = edit.anchor(), c = edit.caret();
    edit.type(std::min(a, c), std::max(a, c), *event.key_char, false, brackwin_core::editbuffer::Clock::now());
  });
}

void RootView::commit_file_prompt(const FileNamePrompt& prompt) {
  const fs::path root = shell.project_root;
  const auto done = commit_file_name(root, {prompt.target, prompt.rename, prompt.input}, options.before_file_change);
  // The status line, and a toast, since no view draws the status line.
  shell.status_message = brackwin_core::i18n::tf(model.lang, done.status.key, toast_name(done.status.value));
  post_toast(shell.status_message);
  if (!done.relative) return;
  rescan_project(root.string());
  refresh_review();
  select_in_tree(*done.relative);
  if (!prompt.rename) {
    nb().open_file_in_viewer(*this, *done.relative);
    return;
  }
  // The open file follows its new name: the same buffer, caret, undo and unsaved
  // edits under the new path. Reading it again from disk would drop the edits, and the
  // unsaved prompt would write them back under the old name.
  if (model.editor && fs::path(model.editor->path).lexically_normal() == (root / prompt.target).lexically_normal()) {
    model.editor->path = (root / *done.relative).native();
    model.editor->name = file_tree::display_path(*done.relative);
  }
}

}  // namespace brackwin
