#pragma once
// The multi-line plain-text editing model: a UTF-8 text with a caret and selection,
// the input method's marked (composing) range, and undo and redo stacks. The editor
// pane's open file holds one; the composer's draft is edited by the same rules
// through `TextEdit`, which works on fields that live elsewhere.
//
// Positions are byte offsets on character boundaries (a character is one UTF-8
// sequence); lines are separated by "\n" only. An offset handed in that is not on a
// boundary is a caller's bug: it is moved down to the previous boundary (asserting in
// debug builds), so a character is never split.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brackwin_core::editbuffer {

// A byte range [start, end) of a text.
struct Range {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Range&) const = default;
};

using Clock = std::chrono::steady_clock;

// One undo step, as the range it changed: after it, [start, start + inserted.size())
// holds `inserted` where the text before it held `removed`. Recording the range and not
// the whole text keeps a keystroke in a large file as cheap as in a small one.
struct UndoStep {
  size_t start = 0;
  std::string removed;
  std::string inserted;
  size_t caret_before = 0;
  size_t caret_after = 0;
  // Typed text may still join this step: until a pause, a caret jump or another edit.
  bool open = false;
  Clock::time_point last_typed{};
  bool operator==(const UndoStep&) const = default;
};

// Undo keeps at most this many steps; redo is unbounded.
inline constexpr size_t kUndoLimit = 300;
// Typing after a pause this long starts a new undo step.
inline constexpr std::chrono::milliseconds kTypingPause{1000};

// Byte offset of `column` characters into the line [line_start, line_end), or the
// line end when the line is shorter.
size_t col_to_off(std::string_view text, size_t line_start, size_t line_end, size_t column);

// Start of the word before `offset` (a word is a run of non-White_Space characters);
// 0 when only whitespace lies before it.
size_t word_prev(std::string_view text, size_t offset);

// End of the word at or after `offset`: whitespace skipped, then the word; the text's
// end when no word follows.
size_t word_next(std::string_view text, size_t offset);

// Replaces [start, end) of `text` (clamped; an end before the start inserts at the
// start) and sets `marked` to the inserted bytes when `mark` and the new text is not
// empty, else clears it. Moves no caret and records no undo state.
void splice_into(std::string& text, std::optional<Range>& marked, size_t start, size_t end,
                 std::string_view new_text, bool mark);

// The editing operations over fields owned by someone else (the buffer below, or the
// composer's draft in the window model). A short-lived view: it holds references.
class TextEdit {
 public:
  // `revision`, when given, is raised by every change of the text (views key their
  // caches on it); null where nobody keeps one.
  TextEdit(std::string& text, size_t& sel_start, size_t& sel_end, bool& reversed,
           std::optional<Range>& marked, std::vector<UndoStep>& undo, std::vector<UndoStep>& redo,
           uint64_t* revision = nullptr)
      : text_(text),
        sel_start_(sel_start),
        sel_end_(sel_end),
        reversed_(reversed),
        marked_(marked),
        undo_(undo),
        redo_(redo),
        revision_(revision) {}

  size_t caret() const { return reversed_ ? sel_start_ : sel_end_; }
  size_t anchor() const { return reversed_ ? sel_end_ : sel_start_; }

  // Motions: without `extend` the selection collapses onto the new caret; with it the
  // anchor stays. Every motion clears the marked range.
  void left(bool extend);
  void right(bool extend);
  void up(bool extend);
  void down(bool extend);
  void home(bool extend);
  void end(bool extend);
  void word_left(bool extend);
  void word_right(bool extend);
  void move_to(size_t offset, bool extend);

  // An edit that is not typing (a line feed, a paste, a cut, spaces for a tab): its own
  // undo step; the caret ends after the inserted text.
  void insert(std::string_view new_text);
  void replace(size_t start, size_t end, std::string_view new_text);
  // Typed or composed text replacing [start, end), marked when `mark`, caret after it.
  // It joins the open typing step when it continues it at the caret within
  // `kTypingPause` of the last typed text, and always while a composition is marked
  // (a composed character is one step).
  void type(size_t start, size_t end, std::string_view new_text, bool mark, Clock::time_point now);
  void delete_backward();
  void delete_forward();
  void delete_word_backward();
  void delete_word_forward();
  void kill_to_line_end();
  void delete_to_line_start();
  // Deletes [start, end) as every deletion does: nothing when empty; else a snapshot,
  // the splice, and the caret at the start with an empty selection.
  void delete_range(size_t start, size_t end);

  void undo();
  void redo();
  // Ends the open typing step, so the next typed text starts a new one.
  void close_step();
  std::string selected_text() const;

  // Empty selection at `offset` (already clamped by the caller), not reversed.
  void collapse_to(size_t offset);
  // The whole text selected, caret at its end, no marked range.
  void select_all();

 private:
  void set_caret(size_t p, bool extend);
  size_t line_start_before(size_t offset) const;
  size_t line_end_after(size_t offset) const;
  // Records the coming splice of [start, end) by `new_text` as a new step, or folds it
  // into the last one when `join`.
  void record(size_t start, size_t end, std::string_view new_text, bool join);
  void changed() {
    if (revision_) ++*revision_;
  }

  std::string& text_;
  size_t& sel_start_;
  size_t& sel_end_;
  bool& reversed_;
  std::optional<Range>& marked_;
  std::vector<UndoStep>& undo_;
  std::vector<UndoStep>& redo_;
  uint64_t* revision_;
};

// The caret, selection and history of a one-line field whose text and marked range
// are kept elsewhere (the window's queries, the file-name prompt). Such a text is also
// replaced from outside (emptied on closing, set by a command): `edit_field` notices
// and starts over with the caret at the end and no history, so an undo step is never
// applied to a text it was not made on.
struct FieldCursor {
  size_t sel_start = 0;
  size_t sel_end = 0;
  bool reversed = false;
  std::vector<UndoStep> undo;
  std::vector<UndoStep> redo;
  // The text as the last edit through this cursor left it.
  std::string seen;

  // The selection in `text`: this cursor's while it is current, else the empty range
  // at the text's end.
  Range selection(std::string_view text, bool* caret_at_start = nullptr) const;
};

// Runs `f` with the editing operations over a field's text, marked range and cursor;
// true when `f` changed the text.
template <typename F>
bool edit_field(std::string& text, std::optional<Range>& marked, FieldCursor& cursor, F&& f) {
  if (text != cursor.seen) {
    cursor = FieldCursor{};
    cursor.sel_start = cursor.sel_end = text.size();
    cursor.seen = text;
  }
  uint64_t revision = 0;
  TextEdit edit(text, cursor.sel_start, cursor.sel_end, cursor.reversed, marked, cursor.undo, cursor.redo, &revision);
  f(edit);
  if (revision != 0) cursor.seen = text;
  return revision != 0;
}

struct EditBuffer {
  std::optional<Range> marked;
  std::string text;
  std::vector<UndoStep> undo_stack;  // oldest first, at most kUndoLimit
  std::vector<UndoStep> redo_stack;  // most recent last
  size_t sel_start = 0;
  size_t sel_end = 0;
  bool reversed = false;  // the caret is at sel_start
  // Raised by every change of `text` made through the buffer's operations (and by the
  // input method's splice of the window model), so a view can tell that the text
  // changed without comparing it.
  uint64_t revision = 0;

  EditBuffer() = default;
  // Caret at the end, empty selection, nothing marked, no history.
  explicit EditBuffer(std::string initial);

  size_t caret() const { return reversed ? sel_start : sel_end; }
  size_t anchor() const { return reversed ? sel_end : sel_start; }

  void left(bool extend) { edit().left(extend); }
  void right(bool extend) { edit().right(extend); }
  void up(bool extend) { edit().up(extend); }
  void down(bool extend) { edit().down(extend); }
  void home(bool extend) { edit().home(extend); }
  void end(bool extend) { edit().end(extend); }
  void word_left(bool extend) { edit().word_left(extend); }
  void word_right(bool extend) { edit().word_right(extend); }
  void move_to(size_t offset, bool extend) { edit().move_to(offset, extend); }

  void insert(std::string_view new_text) { edit().insert(new_text); }
  void delete_backward() { edit().delete_backward(); }
  void delete_forward() { edit().delete_forward(); }
  void delete_word_backward() { edit().delete_word_backward(); }
  void delete_word_forward() { edit().delete_word_forward(); }
  void kill_to_line_end() { edit().kill_to_line_end(); }
  void delete_to_line_start() { edit().delete_to_line_start(); }

  void type(std::string_view new_text, Clock::time_point now) {
    edit().type(sel_start, sel_end, new_text, false, now);
  }
  void undo() { edit().undo(); }
  void redo() { edit().redo(); }
  void close_step() { edit().close_step(); }
  std::string selected_text() const;

  void splice_into(size_t start, size_t end, std::string_view new_text, bool mark) {
    editbuffer::splice_into(text, marked, start, end, new_text, mark);
    ++revision;
  }

  TextEdit edit() {
    return TextEdit(text, sel_start, sel_end, reversed, marked, undo_stack, redo_stack, &revision);
  }
};

}  // namespace brackwin_core::editbuffer
