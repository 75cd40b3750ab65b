/*
 * Moves a caret through UTF-8 text and edits it, keeping selection, marked range and undo history
 * in step. Motions work out a target offset and pass it to set_caret, which also ends the open
 * typing step. Edits pass through replace or type, which record the change before splicing,
 * because the record copies bytes the splice removes, and then raise the revision and place the
 * caret. Undo and redo move steps between two stacks, newest first, since a step's offsets fit
 * only the text it was made on.
 */
#include "brackwin_core/editbuffer.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "base/utf8.h"

namespace brackwin_core::editbuffer {
namespace {

namespace utf8 = base::utf8;

// Clamps to the text and moves an off-boundary offset down to the previous boundary:
// splitting a character would corrupt the text, and every producer should already
// hand in boundaries.
size_t on_boundary(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  if (!utf8::is_boundary(text, offset)) {
    assert(false && "offset inside a character");
    offset = utf8::floor_boundary(text, offset);
  }
  return offset;
}

bool whitespace_before(std::string_view text, size_t offset) {
  return utf8::is_whitespace(utf8::decode_at(text, utf8::prev_boundary(text, offset)));
}

bool whitespace_at(std::string_view text, size_t offset) {
  return utf8::is_whitespace(utf8::decode_at(text, offset));
}

}  // namespace

size_t col_to_off(std::string_view text, size_t line_start, size_t line_end, size_t column) {
  line_end = std::min(line_end, text.size());
  size_t offset = std::min(on_boundary(text, line_start), line_end);
  // Counts characters, not bytes: in "añb", column 2 is offset 3 because "ñ" takes two bytes. A
  // column past the end of a short line stops at line_end.
  for (size_t walked = 0; walked < column && offset < line_end; ++walked) {
    offset = utf8::next_boundary(text, offset);
  }
  return std::min(offset, line_end);
}

// Skips whitespace first, then the word. In "ab cd" followed by two spaces, offset 7 goes back to
// 5 over the spaces and then to 3, where "cd" starts.
size_t word_prev(std::string_view text, size_t offset) {
  size_t o = on_boundary(text, offset);
  while (o > 0 && whitespace_before(text, o)) o = utf8::prev_boundary(text, o);
  if (o == 0) return 0;
  while (o > 0 && !whitespace_before(text, o)) o = utf8::prev_boundary(text, o);
  return o;
}

size_t word_next(std::string_view text, size_t offset) {
  size_t p = on_boundary(text, offset);
  while (p < text.size() && whitespace_at(text, p)) p = utf8::next_boundary(text, p);
  while (p < text.size() && !whitespace_at(text, p)) p = utf8::next_boundary(text, p);
  return p;
}

void splice_into(std::string& text, std::optional<Range>& marked, size_t start, size_t end,
                 std::string_view new_text, bool mark) {
  const size_t s = on_boundary(text, start);
  const size_t e = end < s ? s : on_boundary(text, end);
  text.replace(s, e - s, new_text);
  if (mark && !new_text.empty()) {
    marked = Range{s, s + new_text.size()};
  } else {
    marked.reset();
  }
}

// ---- TextEdit ----

void TextEdit::set_caret(size_t p, bool extend) {
  marked_.reset();
  close_step();
  if (!extend) {
    collapse_to(p);
    return;
  }
  // The fixed end is read before the fields it depends on are overwritten. With the anchor at 5,
  // extending to 2 selects [2, 5) reversed; extending on to 8 selects [5, 8) with the caret at its
  // end.
  const size_t a = anchor();
  sel_start_ = std::min(a, p);
  sel_end_ = std::max(a, p);
  reversed_ = p < a;
}

void TextEdit::collapse_to(size_t offset) {
  sel_start_ = sel_end_ = offset;
  reversed_ = false;
}

size_t TextEdit::line_start_before(size_t offset) const {
  if (offset == 0) return 0;
  // Starting at offset - 1 ignores a break at the offset itself, so a caret just before "\n" still
  // belongs to the line that break ends. Offset 0 returns earlier because the subtraction would
  // wrap.
  const size_t nl = std::string_view(text_).rfind('\n', offset - 1);
  return nl == std::string_view::npos ? 0 : nl + 1;
}

size_t TextEdit::line_end_after(size_t offset) const {
  const size_t nl = text_.find('\n', offset);
  return nl == std::string::npos ? text_.size() : nl;
}

void TextEdit::left(bool extend) {
  // A selection is only dropped, with the caret at its left edge; no character is stepped over.
  if (!extend && sel_start_ != sel_end_) {
    set_caret(std::min(sel_start_, text_.size()), false);
    return;
  }
  set_caret(utf8::prev_boundary(text_, on_boundary(text_, caret())), extend);
}

void TextEdit::right(bool extend) {
  if (!extend && sel_start_ != sel_end_) {
    set_caret(std::min(sel_end_, text_.size()), false);
    return;
  }
  set_caret(utf8::next_boundary(text_, on_boundary(text_, caret())), extend);
}

void TextEdit::up(bool extend) {
  const size_t c = on_boundary(text_, caret());
  const size_t start = line_start_before(c);
  if (start == 0) {
    set_caret(0, extend);
    return;
  }
  // The column is taken from the caret on each move and not remembered: going from column 5
  // through a two-character line continues at column 2.
  const size_t column = utf8::char_count(std::string_view(text_).substr(start, c - start));
  const size_t prev_end = start - 1;  // the "\n" ending the previous line
  const size_t prev_start = line_start_before(prev_end);
  set_caret(col_to_off(text_, prev_start, prev_end, column), extend);
}

void TextEdit::down(bool extend) {
  const size_t c = on_boundary(text_, caret());
  const size_t nl = text_.find('\n', c);
  if (nl == std::string::npos) {
    set_caret(text_.size(), extend);
    return;
  }
  const size_t start = line_start_before(c);
  const size_t column = utf8::char_count(std::string_view(text_).substr(start, c - start));
  // When the text ends in "\n" this equals its size, and the caret lands on the empty last line.
  const size_t next_start = nl + 1;
  set_caret(std::min(col_to_off(text_, next_start, line_end_after(next_start), column), text_.size()),
            extend);
}

void TextEdit::home(bool extend) { set_caret(line_start_before(on_boundary(text_, caret())), extend); }

void TextEdit::end(bool extend) { set_caret(line_end_after(on_boundary(text_, caret())), extend); }

void TextEdit::word_left(bool extend) { set_caret(word_prev(text_, caret()), extend); }

void TextEdit::word_right(bool extend) { set_caret(word_next(text_, caret()), extend); }

void TextEdit::move_to(size_t offset, bool extend) { set_caret(on_boundary(text_, offset), extend); }

void TextEdit::record(size_t start, size_t end, std::string_view new_text, bool join) {
  // Undone steps hold offsets into a text that this edit replaces, so they can no longer be
  // redone.
  redo_.clear();
  if (!join) {
    // The caret stored here is the one before the edit; the caller fills in caret_after once the
    // splice is done.
    undo_.push_back(UndoStep{start, text_.substr(start, end - start), std::string(new_text), caret(), 0, false, {}});
    if (undo_.size() > kUndoLimit) undo_.erase(undo_.begin(), undo_.end() - kUndoLimit);
    return;
  }
  // The splice lies inside or at the end of the step's inserted text; the step grows to
  // cover both, so one undo takes back all of it.
  UndoStep& step = undo_.back();
  const size_t step_end = step.start + step.inserted.size();
  if (start == step_end && end == step_end) {
    step.inserted.append(new_text);
    return;
  }
  // Rebuilt from the text as it stands before the splice. If the step inserted "abc" at 10 and
  // [11, 12) becomes "X", the pieces "a", "X" and "c" give "aXc". The step's removed text and
  // caret_before stay, so undo returns to the state before its first edit.
  std::string inserted = text_.substr(step.start, start - step.start);
  inserted.append(new_text);
  inserted.append(text_, end, step_end - end);
  step.inserted = std::move(inserted);
}

void TextEdit::replace(size_t start, size_t end, std::string_view new_text) {
  const size_t s = on_boundary(text_, start);
  const size_t e = end < s ? s : on_boundary(text_, end);
  if (s == e && new_text.empty()) return;
  close_step();
  record(s, e, new_text, false);
  splice_into(text_, marked_, s, e, new_text, false);
  changed();
  collapse_to(std::min(s + new_text.size(), text_.size()));
  undo_.back().caret_after = caret();
}

void TextEdit::type(size_t start, size_t end, std::string_view new_text, bool mark, Clock::time_point now) {
  const size_t s = on_boundary(text_, start);
  const size_t e = end < s ? s : on_boundary(text_, end);
  bool join = false;
  if (!undo_.empty() && undo_.back().open) {
    const UndoStep& step = undo_.back();
    const size_t step_end = step.start + step.inserted.size();
    // The change must lie wholly within what the open step inserted, since record can only rebuild
    // that range.
    const bool inside = s >= step.start && e <= step_end && step_end <= text_.size();
    const bool composing = marked_.has_value();
    // Ordinary typing joins only with an empty selection, the caret at the end of the step's text,
    // and at most 1000 ms since the last typed text. A marked range needs none of these, so a slow
    // composition remains one step.
    const bool continues = sel_start_ == sel_end_ && caret() == step_end && now - step.last_typed <= kTypingPause;
    join = inside && (composing || continues);
  }
  if (!join) close_step();
  if (!join && s == e && new_text.empty()) {
    // Nothing typed and nothing to join: no step, but the marked range still follows.
    splice_into(text_, marked_, s, e, new_text, mark);
    return;
  }
  record(s, e, new_text, join);
  splice_into(text_, marked_, s, e, new_text, mark);
  changed();
  collapse_to(std::min(s + new_text.size(), text_.size()));
  UndoStep& step = undo_.back();
  if (step.removed.empty() && step.inserted.empty()) {
    // A composition taken back to nothing leaves nothing to undo.
    undo_.pop_back();
    return;
  }
  step.caret_after = caret();
  step.open = true;
  // Renewed by each joined edit, so the pause is measured from the latest typing and not from the
  // start of the step.
  step.last_typed = now;
}

void TextEdit::insert(std::string_view new_text) {
  const size_t start = std::min(sel_start_, text_.size());
  replace(start, std::max(start, std::min(sel_end_, text_.size())), new_text);
}

void TextEdit::delete_range(size_t start, size_t end) {
  // Returning here leaves redo history and the open typing step untouched when there is nothing to
  // delete, as at the start of the text.
  if (start >= end) return;
  replace(start, end, {});
}

void TextEdit::delete_backward() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  if (c == 0) return;
  delete_range(utf8::prev_boundary(text_, c), c);
}

void TextEdit::delete_forward() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  if (c >= text_.size()) return;
  delete_range(c, utf8::next_boundary(text_, c));
}

void TextEdit::delete_word_backward() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  delete_range(word_prev(text_, c), c);
}

void TextEdit::delete_word_forward() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  delete_range(c, word_next(text_, c));
}

void TextEdit::select_all() {
  marked_.reset();
  sel_start_ = 0;
  sel_end_ = text_.size();
  reversed_ = false;
}

Range FieldCursor::selection(std::string_view text, bool* caret_at_start) const {
  const bool current = text == seen;
  // Also written when the cursor is out of date, as false, to match the empty range at the text's
  // end.
  if (caret_at_start) *caret_at_start = current && reversed;
  if (!current) return Range{text.size(), text.size()};
  return Range{std::min(sel_start, text.size()), std::min(sel_end, text.size())};
}

void TextEdit::kill_to_line_end() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  // Past this check, an empty rest of line means a "\n" stands at c, so deleting one byte cannot
  // split a character.
  if (c >= text_.size()) return;
  const size_t e = line_end_after(c);
  // On an empty rest of line the line break itself goes, so repeated kills join lines.
  delete_range(c, e > c ? e : c + 1);
}

void TextEdit::delete_to_line_start() {
  if (sel_start_ != sel_end_) return delete_range(sel_start_, sel_end_);
  const size_t c = on_boundary(text_, caret());
  delete_range(line_start_before(c), c);
}

void TextEdit::close_step() {
  if (!undo_.empty()) undo_.back().open = false;
}

void TextEdit::undo() {
  if (undo_.empty()) return;
  UndoStep step = std::move(undo_.back());
  undo_.pop_back();
  // The step comes back through redo closed, so later typing cannot merge into it.
  step.open = false;
  // The inserted bytes give way to the removed ones at the same start; redo swaps the two. If "hi"
  // replaced "x" at 4, undo replaces two bytes there with "x", and redo replaces one byte with
  // "hi".
  text_.replace(std::min(step.start, text_.size()), step.inserted.size(), step.removed);
  changed();
  marked_.reset();
  collapse_to(on_boundary(text_, step.caret_before));
  redo_.push_back(std::move(step));
}

void TextEdit::redo() {
  if (redo_.empty()) return;
  UndoStep step = std::move(redo_.back());
  redo_.pop_back();
  text_.replace(std::min(step.start, text_.size()), step.removed.size(), step.inserted);
  changed();
  marked_.reset();
  collapse_to(on_boundary(text_, step.caret_after));
  // Not capped: a redo must be undoable exactly.
  undo_.push_back(std::move(step));
}

std::string TextEdit::selected_text() const {
  const size_t s = std::min(sel_start_, text_.size());
  // The lower bound s turns an end before the start into an empty result, and the clamp above
  // keeps s within the text, as std::clamp requires.
  const size_t e = std::clamp(sel_end_, s, text_.size());
  return text_.substr(s, e - s);
}

// ---- EditBuffer ----

EditBuffer::EditBuffer(std::string initial) : text(std::move(initial)) {
  // Measured on the member, because the parameter has already been moved from.
  sel_start = sel_end = text.size();
}

std::string EditBuffer::selected_text() const {
  const size_t s = std::min(sel_start, text.size());
  const size_t e = std::clamp(sel_end, s, text.size());
  return text.substr(s, e - s);
}

}  // namespace brackwin_core::editbuffer
