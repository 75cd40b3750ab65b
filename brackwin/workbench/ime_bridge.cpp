/*
 * Answers the platform's text-input calls by running each one inside an update of the root view,
 * where the input target is looked up afresh. Reads take the target's marked range or selection in
 * UTF-8 bytes and convert it to UTF-16 on the way out. Both kinds of edit meet in `replace`, which
 * asks `accepts_text_input`, turns the range into bytes with `ime_resolve_range`, splices the text
 * into the model and asks for a redraw. No range or target is kept between calls: the state lives
 * in the view's model, and the bridge holds only a weak handle to the view and the app.
 */
#include "brackwin/workbench/ime_bridge.h"

#include <algorithm>

namespace brackwin {

namespace {

using brackwin_core::editbuffer::Range;
using brackwin_core::state::InputTarget;

// The target's marked range, if any.
const std::optional<Range>& target_marked(const AppState& m) {
  // The Editor case dereferences `m.editor`, so the model must have an active editor whenever it
  // names that target.
  switch (m.input_target()) {
    case InputTarget::Palette: return m.palette_marked;
    case InputTarget::Editor: return m.editor->buffer.marked;
    case InputTarget::Search: return m.search_marked;
    case InputTarget::FilePicker: return m.file_picker_marked;
    case InputTarget::Composer: return m.draft_marked;
  }
  return m.draft_marked;
}

// Casting const away is sound because `m` itself is not const here; both overloads thus share one
// switch.
std::optional<Range>& target_marked(AppState& m) {
  return const_cast<std::optional<Range>&>(target_marked(static_cast<const AppState&>(m)));
}

// The target's selection as (start, end, caret at start).
ui::SelectedRange selection_bytes(const AppState& m, size_t* start, size_t* end) {
  bool reversed = false;
  auto query = [&](const std::string& text, const brackwin_core::editbuffer::FieldCursor& cursor) {
    const Range r = cursor.selection(text, &reversed);
    *start = r.start;
    *end = r.end;
  };
  switch (m.input_target()) {
    case InputTarget::Palette: query(m.palette_query, m.palette_cursor); break;
    case InputTarget::Search: query(m.search_query, m.search_cursor); break;
    case InputTarget::FilePicker: query(m.file_picker_query, m.file_picker_cursor); break;
    case InputTarget::Editor: {
      const auto& b = m.editor->buffer;
      *start = b.sel_start;
      *end = b.sel_end;
      reversed = b.reversed;
      break;
    }
    case InputTarget::Composer:
      *start = m.draft_sel_start;
      *end = m.draft_sel_end;
      reversed = m.draft_reversed;
      break;
  }
  // The range stays empty here because the offsets are still bytes; `selected_text_range` fills it
  // in after converting them.
  return ui::SelectedRange{{}, reversed};
}

}  // namespace

bool accepts_text_input(const RootView& v) {
  if (v.keys_held_by_shell()) return false;
  // The same layers the keys go to: text reaches the front layer's field, and none
  // when the front layer has no field (a prompt, a menu, the terminal).
  const auto target = brackwin_core::state::text_target(v.input_layers());
  if (!target) return false;
  // A read-only view has the keys but takes no text.
  if (*target == InputTarget::Editor && v.model.editor->read_only) return false;
  // The composer needs the focus as well as being the target; any other target that got this far
  // takes text.
  return *target != InputTarget::Composer || v.model.composer_focus;
}

// A range given by the caller wins over the mark, and the mark over the selection, so that
// successive composition updates replace the text composed so far instead of adding to it.
Range ime_resolve_range(const RootView& v, std::optional<ui::Utf16Range> range) {
  const auto& m = v.model;
  if (range) {
    const size_t start = m.ime_utf8_from_utf16(range->start);
    // A range of 5 to 3 gives an empty one at the byte offset of 5, so the text is inserted there
    // and nothing is deleted.
    const size_t end = range->end > range->start ? m.ime_utf8_from_utf16(range->end) : start;
    return Range{start, std::max(start, end)};
  }
  if (const auto& marked = target_marked(m)) return *marked;
  size_t start = 0, end = 0;
  selection_bytes(m, &start, &end);
  return Range{start, end};
}

// `f` runs before `update` returns, which is why it may write to the local `out`. A failed update
// gives back `none`.
template <typename R, typename F>
R ImeBridge::on_view(R none, F&& f) {
  R out = none;
  const auto status = view_.update(app_, [&](RootView& v, RootCx& cx) { out = f(v, cx); });
  return status.ok() ? out : none;
}

std::optional<std::string> ImeBridge::text_for_range(ui::Utf16Range range, ui::Utf16Range* adjusted) {
  // Filled in place rather than through `on_view`: g++ 12 takes the copy of an empty
  // optional string there for one read before it is set, and warns.
  std::optional<std::string> text;
  const auto status = view_.update(app_, [&](RootView& v, RootCx&) {
    const Range bytes = ime_resolve_range(v, range);
    const auto& m = v.model;
    // Reports the range really read, converted back from the bytes. In "éa", UTF-16 range 1 to 2
    // becomes bytes 2 to 3, since "é" takes two bytes, and the text is "a".
    if (adjusted) *adjusted = ui::Utf16Range{m.ime_utf16_from_utf8(bytes.start), m.ime_utf16_from_utf8(bytes.end)};
    text = m.target_text().substr(bytes.start, bytes.end - bytes.start);
  });
  if (!status.ok()) return std::nullopt;
  return text;
}

std::optional<ui::SelectedRange> ImeBridge::selected_text_range() {
  return on_view(std::optional<ui::SelectedRange>(), [](RootView& v, RootCx&) -> std::optional<ui::SelectedRange> {
    const auto& m = v.model;
    size_t start = 0, end = 0;
    ui::SelectedRange out = selection_bytes(m, &start, &end);
    out.range = ui::Utf16Range{m.ime_utf16_from_utf8(start), m.ime_utf16_from_utf8(end)};
    return out;
  });
}

std::optional<ui::Utf16Range> ImeBridge::marked_text_range() {
  return on_view(std::optional<ui::Utf16Range>(), [](RootView& v, RootCx&) -> std::optional<ui::Utf16Range> {
    const auto& m = v.model;
    const auto& marked = target_marked(m);
    // No mark and an unreachable view look the same to the caller: both give none.
    if (!marked) return std::nullopt;
    return ui::Utf16Range{m.ime_utf16_from_utf8(marked->start), m.ime_utf16_from_utf8(marked->end)};
  });
}

// Drops only the mark; the composed text stays in the field.
void ImeBridge::unmark_text() {
  on_view(false, [](RootView& v, RootCx&) {
    target_marked(v.model).reset();
    return true;
  });
}

void ImeBridge::replace_text_in_range(std::optional<ui::Utf16Range> range, const std::string& text) {
  replace(range, text, false);
}

void ImeBridge::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, const std::string& text,
                                               std::optional<ui::Utf16Range>) {
  replace(range, text, true);
}

void ImeBridge::replace(std::optional<ui::Utf16Range> range, const std::string& text, bool mark) {
  on_view(false, [&](RootView& v, RootCx& cx) {
    // The same predicate the window asks: a key taken by the shell types nowhere.
    if (!brackwin::accepts_text_input(v)) return false;
    auto& m = v.model;
    const Range bytes = ime_resolve_range(v, range);
    const bool query = m.input_target() == InputTarget::Search;
    m.ime_splice(bytes.start, bytes.end, text, mark);
    // The search follows its query at once.
    if (query && m.search_open) {
      // Terminal matches are recomputed before scrolling, so that the view goes to a match of the
      // new query.
      if (m.search_terminal) {
        v.nb().recompute_term_search(v);
        v.nb().scroll_to_term_match(v);
      } else {
        v.nb().scroll_to_search_match(v);
      }
    }
    cx.notify();
    return true;
  });
}

std::optional<ui::Bounds> ImeBridge::bounds_for_range(ui::Utf16Range, ui::Bounds element_bounds) {
  return element_bounds;
}

std::optional<size_t> ImeBridge::character_index_for_point(ui::Point) { return std::nullopt; }

bool ImeBridge::accepts_text_input() {
  // The qualified name is needed: unqualified, it would find this member, which takes no view.
  return on_view(false, [](RootView& v, RootCx&) { return brackwin::accepts_text_input(v); });
}

ui::AnyElement ime_input_canvas(RootView& v, ui::Window& window, RootCx& cx) {
  auto& bridge = v.workbench.ime_bridge;
  // Made on the first render and reused by later ones, so every canvas registers the same handler.
  if (!bridge) bridge = std::make_shared<ImeBridge>(cx.weak_entity(), cx.app());
  ui::Window* win = &window;
  return ui::canvas([win, handler = bridge, focus = v.shell.focus](ui::Bounds bounds, ui::Painter&) {
           // Focus is tested at paint time, not when the element is built, and the lambda's shared
           // pointer keeps the bridge alive until then.
           if (focus.is_focused(*win)) win->handle_input(focus, bounds, handler);
         })
      .id(kImeCanvasId)
      .absolute()
      .inset(ui::px(0));
}

}  // namespace brackwin
