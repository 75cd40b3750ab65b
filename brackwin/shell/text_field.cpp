// The shared editing keys of the window's text fields.

#include "brackwin/shell/text_field.h"

#include <algorithm>

#include "brackwin/composer/view/composer_views.h"
#include "brackwin/shell/frame.h"

namespace brackwin {

using brackwin_core::editbuffer::TextEdit;

// Runs motions and edits on the buffer at once, but only names a clipboard operation, leaving the
// caller to carry it out, for example through field_clipboard.
FieldKey field_key(TextEdit& e, const ui::KeyDownEvent& event, FieldLines lines) {
  const std::string& k = event.key;
  const auto& m = event.modifiers;
  const bool extend = m.shift;
  const bool many = lines == FieldLines::Many;
  // This branch returns for every key, so an unlisted chord such as Ctrl+J gives None and never
  // reaches the plain keys below.
  if (m.cmd) {
    if (k == "a") return (e.select_all(), FieldKey::Done);
    if (k == "c") return FieldKey::Copy;
    if (k == "x") return FieldKey::Cut;
    if (k == "v") return FieldKey::Paste;
    if (k == "z") return (m.shift ? e.redo() : e.undo(), FieldKey::Done);
    if (k == "y") return (e.redo(), FieldKey::Done);
    if (k == "left") return (e.word_left(extend), FieldKey::Done);
    if (k == "right") return (e.word_right(extend), FieldKey::Done);
    if (k == "home" || k == "up") return (e.move_to(0, extend), FieldKey::Done);
    if (k == "end" || k == "down") return (e.move_to(std::string::npos, extend), FieldKey::Done);
    if (k == "backspace") return (m.shift ? e.delete_to_line_start() : e.delete_word_backward(), FieldKey::Done);
    if (k == "delete") return (m.shift ? e.kill_to_line_end() : e.delete_word_forward(), FieldKey::Done);
    return FieldKey::None;
  }
  if (k == "left") return (m.alt ? e.word_left(extend) : e.left(extend), FieldKey::Done);
  if (k == "right") return (m.alt ? e.word_right(extend) : e.right(extend), FieldKey::Done);
  if (k == "home") return (e.home(extend), FieldKey::Done);
  if (k == "end") return (e.end(extend), FieldKey::Done);
  // In a one-line field Up and Down fall through to None, which leaves them free for the caller.
  if (many && k == "up") return (e.up(extend), FieldKey::Done);
  if (many && k == "down") return (e.down(extend), FieldKey::Done);
  if (k == "backspace") return (m.alt ? e.delete_word_backward() : e.delete_backward(), FieldKey::Done);
  if (k == "delete") return (m.alt ? e.delete_word_forward() : e.delete_forward(), FieldKey::Done);
  return FieldKey::None;
}

void field_clipboard(TextEdit& e, FieldKey op, ui::Clipboard& clipboard,
                     const std::function<bool(std::string_view)>& allowed) {
  switch (op) {
    case FieldKey::Copy:
    case FieldKey::Cut: {
      const std::string selected = e.selected_text();
      // With nothing selected the clipboard keeps its content, and a cut stops before
      // delete_backward, which would otherwise run with only a caret.
      if (selected.empty()) return;
      clipboard.write_text(selected);
      if (op == FieldKey::Cut) e.delete_backward();
      return;
    }
    case FieldKey::Paste: {
      const auto pasted = clipboard.read_text();
      if (!pasted) return;
      std::string text = draft_paste_text(*pasted);
      // Done before the check below, so that `allowed` judges exactly the text that would be
      // inserted: "a\nb" is tested as "a b".
      std::replace(text.begin(), text.end(), '\n', ' ');
      if (allowed && !allowed(text)) return;
      e.insert(text);
      return;
    }
    default: return;
  }
}

ui::Div field_line(const std::string& id, const std::string& text, brackwin_core::editbuffer::Range sel,
                   FieldCaret caret) {
  // Clamping keeps substr in range when the selection is out of step with the text: for 5 bytes,
  // 3..9 becomes 3..5, and 7..9 becomes 5..5, a caret at the end. Offsets count bytes, so they
  // must fall between UTF-8 characters.
  const size_t s = std::min(sel.start, text.size());
  const size_t e = std::clamp(sel.end, s, text.size());
  auto row = ui::div().id(id).flex().flex_row().items_center();
  if (s > 0) row.child(text.substr(0, s));
  // A selection takes the caret's place, so at most one of the two is drawn.
  if (s < e) {
    row.child(ui::div().bg(theme(14)).text_color(theme(15)).child(text.substr(s, e - s)));
  } else if (caret == FieldCaret::Glyph) {
    row.child(std::string("\u258F"));
  } else if (caret == FieldCaret::Bar) {
    // Without flex_shrink_0 a row short of space could squeeze the thin bar away.
    row.child(ui::div().flex_shrink_0().w(ui::px(1.5)).h(ui::rem(1)).bg(theme(14)));
  }
  if (e < text.size()) row.child(text.substr(e));
  return row;
}

}  // namespace brackwin
