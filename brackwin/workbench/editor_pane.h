#pragma once

#include <cmath>
// The file editor pane: the window's one open file with its header (name, state labels,
// save and close buttons) and its lines with caret and selection, the mouse on the
// lines, and the save, cut, copy and paste that the key handler calls.
//
// The lines are a virtualised list over a line index kept in the workbench state; the
// index is rebuilt only when the text's fingerprint or its buffer's revision changes.

#include <cstdint>
#include <string_view>
#include <vector>

#include "brackwin/root_view.h"

namespace brackwin {

ui::AnyElement render_editor(RootView& v, ui::Window& window, RootCx& cx);
// One row of the open file (the list's item renderer): a line, or a piece of a long
// one; an empty box out of range.
ui::AnyElement render_editor_lines(RootView& v, size_t row, ui::Window& window, RootCx& cx);

// Writes the open file (nothing for none or a read-only one): refused, and the header
// says why, when the disk copy is not the one last read or written; written over it at
// the next save for the change the user was told of. A file gone from disk is written
// again.
void save_editor(RootView& v);
void copy_editor(RootView& v, ui::App& app);
void cut_editor(RootView& v, ui::App& app);
void paste_editor(RootView& v, ui::App& app);
// Drops the open file (unsaved edits too) and gives the keyboard back to the composer.
// Callers that act for the user ask first (`RootView::settle_editor`).
void close_editor(RootView& v);
// PageUp/PageDown: the caret moves by the lines that fit in the view (at least one) and
// the view moves with it; shift extends the selection.
void editor_page(RootView& v, bool down, bool extend);

// The in-file search: the byte offsets where the trimmed query occurs in the open text
// (ASCII letters in any case), recomputed only when the query or the text changed.
const std::vector<size_t>& file_search_hits(RootView& v);
// Selects the current hit (the match index, clamped) in the text, so the view shows it.
void show_file_hit(RootView& v);
// Moves the current hit by `step`, wrapping at both ends, and shows it.
void file_search_move(RootView& v, int32_t step);

// The cheap fingerprint of a text: its length and five sampled bytes.
uint64_t text_fingerprint(std::string_view text);
// Offsets of the line starts: 0, then one past every "\n".
std::vector<size_t> line_starts_of(std::string_view text);

// A line longer than this many bytes is shown as several rows, each laid out alone: the
// cost of a frame, of a keystroke and of the memory its layouts take is then that of
// the rows in sight, not of the whole line.
inline constexpr size_t kEditorRowBytes = 1024;
// Offsets of the rows' starts: every line start, and inside a longer line a cut at most
// `kEditorRowBytes` after the previous one, on a character boundary, after a space
// when one is near so that words stay whole.
std::vector<size_t> row_starts_of(std::string_view text);

// Rows are at least this many times the interface font size tall (whole pixels).
inline constexpr float kEditorRowFactor = 1.5f;
// The least height of the pane at interface font size `font_size`: a one-line header
// and five lines of the file; the terminal panel gives way to it.
inline float editor_min_height(float font_size) {
  const float row = std::round(kEditorRowFactor * font_size);
  // The header: a 0.75 rem line in buttons padded 0.125 rem above and below, with
  // 0.375 rem above and below the row, and its border.
  const float header = std::ceil(0.75f * font_size * 1.5f + 0.25f * font_size + 0.75f * font_size) + 1;
  return header + 5 * row;
}
// A caret bar of `width` px at offset `at` of a laid-out text, over the whole of its
// (relatively positioned) parent. Its colour is read from the window's CaretBlink when
// it is painted (the accent while lit, else the input's surface colour), so the tick
// blinks it without a new element tree; a render sets the phase from the clock first.
ui::AnyElement caret_bar(RootView& v, const ui::TextLayout& layout, size_t at, float width, const char* id);
// The empty input's caret: a bar of the given size with round ends, blinking the same way.
ui::AnyElement empty_caret(RootView& v, float width, float height, const char* id);

}  // namespace brackwin
