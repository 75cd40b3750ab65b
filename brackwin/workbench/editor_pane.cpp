#include "brackwin/workbench/editor_pane.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/file_io.h"
#include "base/utf8.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/workbench/editor_follow.h"
#include "brackwin/workbench/ime_bridge.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/braklog.h"

namespace brackwin {

namespace {

namespace utf8 = base::utf8;
namespace i18n = brackwin_core::i18n;
using brackwin_core::i18n::t;
using brackwin_core::state::FileEditor;
using brackwin_core::state::InputTarget;

constexpr float kCaretWidth = 1.5f;

// The open file takes typed text: it has the keyboard and may be changed. A read-only
// view has the keys too, but draws no caret and no input canvas.
bool editor_is_active(const RootView& v) {
  return v.model.input_target() == InputTarget::Editor && !v.model.editor->read_only;
}

float row_height(const RootView& v) { return std::round(kEditorRowFactor * v.shell.font_size); }

// Step 2: the row starts follow the text; the fingerprint alone would miss an edit
// that keeps the length and the sampled bytes, so the buffer's revision is checked too.
const std::vector<size_t>& row_index(RootView& v) {
  auto& wb = v.workbench;
  const auto& buffer = v.model.editor->buffer;
  const uint64_t fingerprint = text_fingerprint(buffer.text);
  if (!wb.row_starts || wb.editor_list_items == kEditorListUnset || wb.editor_reread ||
      fingerprint != wb.line_fingerprint || buffer.revision != wb.line_revision) {
    wb.row_starts = std::make_shared<const std::vector<size_t>>(row_starts_of(buffer.text));
    wb.line_fingerprint = fingerprint;
    wb.line_revision = buffer.revision;
    ++wb.line_index_builds;
  }
  return *wb.row_starts;
}

// The row holding `offset`: the last one starting at or before it.
size_t line_of(const std::vector<size_t>& starts, size_t offset) {
  const auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  return it == starts.begin() ? 0 : static_cast<size_t>(it - starts.begin()) - 1;
}

// Row k of `text` as [start, end): the LF ending a line is not part of it.
struct RowSpan {
  size_t start = 0, end = 0;
  // The row is a piece of a line the next row goes on with: its end is the next row's
  // start, where the caret shows at the start of that row.
  bool cut = false;
};
RowSpan row_span(const std::vector<size_t>& starts, size_t k, std::string_view text) {
  RowSpan r;
  r.start = starts[k];
  if (k + 1 >= starts.size()) {
    r.end = text.size();
    return r;
  }
  const size_t next = starts[k + 1];
  r.cut = next == 0 || next > text.size() || text[next - 1] != '\n';
  r.end = r.cut ? next : next - 1;
  return r;
}

// Step 6: where the pointer falls in the line, as an offset of the text.
size_t pointer_offset(const ui::TextLayout& layout, ui::Point p, size_t start, size_t end, size_t text_size) {
  const size_t at = layout.index_for_point(p).value_or(0);
  return std::min({start + at, end, text_size});
}

// The query as the in-file search matches it: trimmed, ASCII letters folded.
std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string file_query(const RootView& v) { return folded(utf8::trim(v.model.search_query)); }

// The wheel over the lines, by the window's wheel distance in the editor's rows.
void wheel_lines(RootView& v, const ui::ScrollWheelEvent& e, ui::Window& w) {
  const float dy = ui::wheel_pixels(e.delta_y, e.pixels, row_height(v));
  if (dy != 0 && v.workbench.editor_list.scroll_by(dy)) w.refresh();
  w.stop_propagation();
}

void select_to(brackwin_core::editbuffer::EditBuffer& b, size_t anchor, size_t position) {
  b.sel_start = std::min(anchor, position);
  b.sel_end = std::max(anchor, position);
  b.reversed = position < anchor;
  b.marked.reset();
}

void press_line(RootView& v, const ui::MouseEvent& e, const ui::TextLayout& layout, size_t line) {
  auto& m = v.model;
  m.editor_focus = true;
  m.composer_focus = false;
  // A read-only file is selected with the mouse as an editable one is (only typing
  // does not reach it), so that a copy takes what was just selected.
  if (!m.editor || !v.workbench.row_starts) return;
  auto& b = m.editor->buffer;
  const auto& starts = *v.workbench.row_starts;
  if (line >= starts.size()) return;
  const auto [start, end, cut] = row_span(starts, line, b.text);
  const size_t position = pointer_offset(layout, e.position, start, end, b.text.size());
  if (e.modifiers.shift) {
    select_to(b, b.anchor(), position);
  } else {
    select_to(b, position, position);
  }
}

// True when the drag changed the selection.
bool drag_line(RootView& v, const ui::MouseEvent& e, const ui::TextLayout& layout, size_t line) {
  auto& m = v.model;
  if (!m.editor || !v.workbench.row_starts) return false;
  auto& b = m.editor->buffer;
  const auto& starts = *v.workbench.row_starts;
  if (line >= starts.size()) return false;
  const auto [start, end, cut] = row_span(starts, line, b.text);
  const size_t position = pointer_offset(layout, e.position, start, end, b.text.size());
  if (position == b.caret()) return false;
  select_to(b, b.anchor(), position);
  return true;
}

ui::AnyElement header(RootView& v, RootCx& cx) {
  const FileEditor& f = *v.model.editor;
  const auto lang = v.model.lang;
  const bool unsaved = f.unsaved();
  auto row = ui::div()
                 .id("editor-header")
                 .flex()
                 .flex_row()
                 // Labels and buttons go onto a second line rather than being cut.
                 .flex_wrap()
                 .items_center()
                 .flex_shrink_0()
                 .gap(ui::rem(0.75))
                 .p_x(ui::rem(0.75))
                 .p_y(ui::rem(0.375))
                 .bg(theme(2))
                 .border_b(ui::px(1))
                 .border_color(theme(12))
                 .text_size(ui::rem(0.75))
                 // The file's name takes the room the rest leaves and is cut in it
                 // rather than pushing the buttons onto a second line: the header
                 // stays one line, and the file keeps its rows below it.
                 .child(ui::div()
                            .id("editor-title")
                            .flex_1()
                            .min_w(ui::px(0))
                            .truncate()
                            .text_color(theme(7))
                            .child(fmt::format("📄 {}", f.name)));
  if (unsaved && !f.external_changed) {
    row.child(ui::div().id("editor-unsaved").text_color(theme(14)).child(t(lang, "editor.unsaved")));
  }
  const auto self = cx.weak_entity();
  if (f.external_changed) {
    // What the user can do about it; once a save was refused for it, also why nothing
    // was written and how to overwrite.
    row.child(ui::div().id("editor-external").text_color(theme(16)).child(
        f.overwrite_next ? i18n::tf(lang, "editor.external_changed", chord({"mod", "S"}))
                         : std::string(t(lang, "editor.changed_on_disk"))));
    // The two ways out of a change made on disk under unsaved edits.
    auto answer = [&](const char* id, const char* key, void (*act)(RootView&)) {
      return ui::div()
          .id(id)
          .flex_shrink_0()
          .p_x(ui::rem(0.5))
          .p_y(ui::rem(0.125))
          .rounded(ui::rem(0.25))
          .cursor_pointer()
          .bg(theme(4))
          .text_color(theme(7))
          .hover([](ui::Style& s) { s.bg(theme(5)); })
          .on_click([self, act](const ui::ClickEvent&, ui::Window&, ui::App& app) {
            with_view(self, app, [act](RootView& view, RootCx& c) {
              act(view);
              c.notify();
            });
          })
          .stop_propagation()
          .child(t(lang, key));
    };
    row.child(answer("editor-reload", "editor.reload", reload_from_disk));
    row.child(answer("editor-keep-mine", "editor.keep_mine", keep_mine));
  }
  if (f.disk_gone) {
    row.child(ui::div().id("editor-gone").text_color(theme(16)).child(i18n::tf(lang, "editor.gone_from_disk", chord({"mod", "S"}))));
  }
  if (f.save_error) {
    row.child(ui::div().id("editor-save-failed").text_color(theme(16)).child(i18n::tf(lang, "editor.save_failed", *f.save_error)));
  }
  if (f.read_only) row.child(ui::div().id("editor-readonly").text_color(theme(9)).child(t(lang, "editor.readonly")));
  if (!f.read_only) {
    row.child(ui::div()
                  .id("editor-save")
                  .flex_shrink_0()
                  .p_x(ui::rem(0.5))
                  .p_y(ui::rem(0.125))
                  .rounded(ui::rem(0.25))
                  .cursor_pointer()
                  .bg(theme(unsaved ? 14 : 4))
                  .text_color(theme(unsaved ? 15 : 9))
                  .on_click([self](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                    with_view(self, app, [](RootView& view, RootCx& c) {
                      view.nb().save_editor(view);
                      c.notify();
                    });
                  })
                  .stop_propagation()
                  .child(i18n::tf(lang, "editor.save", chord({"mod", "S"}))));
  }
  row.child(ui::div()
                .id("editor-close")
                .flex_shrink_0()
                .p_x(ui::rem(0.5))
                .p_y(ui::rem(0.125))
                .rounded(ui::rem(0.25))
                .cursor_pointer()
                .text_color(theme(9))
                .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
                .on_click([self](const ui::ClickEvent&, ui::Window&, ui::App& app) {
                  with_view(self, app, [](RootView& view, RootCx& c) {
                    view.settle_editor([](RootView& after, RootCx&) { close_editor(after); }, c);
                    c.notify();
                  });
                })
                .stop_propagation()
                .child(t(lang, "viewer.close")));
  return row;
}

}  // namespace

uint64_t text_fingerprint(std::string_view text) {
  const uint64_t n = text.size();
  auto byte = [&](uint64_t i) -> uint64_t { return n == 0 ? 0 : static_cast<uint8_t>(text[i]); };
  uint64_t h = n * 1000003u;
  h ^= byte(0) << 8;
  h ^= byte(n / 2) << 16;
  h ^= byte(n == 0 ? 0 : n - 1) << 24;
  h ^= byte(n / 4) << 32;
  if (3 * n / 4 < n) h ^= byte(3 * n / 4) << 40;
  return h;
}

std::vector<size_t> line_starts_of(std::string_view text) {
  std::vector<size_t> starts;
  starts.reserve(text.size() / 40 + 1);
  starts.push_back(0);
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) starts.push_back(i + 1);
  return starts;
}

std::vector<size_t> row_starts_of(std::string_view text) {
  // How far back from a full row a space is looked for.
  constexpr size_t kWordReach = 64;
  std::vector<size_t> starts;
  starts.reserve(text.size() / 40 + 1);
  size_t start = 0;
  while (true) {
    starts.push_back(start);
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t at = start;
    while (end - at > kEditorRowBytes) {
      size_t cut = at + kEditorRowBytes;
      while (cut > at + 1 && !utf8::is_boundary(text, cut)) --cut;
      // After a space, else after a separator that ends a token (minified code, a list
      // of numbers): a row starting with that separator would show it on a line alone,
      // since text may break after it but not inside the number or name that follows.
      size_t after_separator = 0;
      for (size_t j = cut; j > cut - kWordReach && j > at + 1; --j) {
        const char c = text[j - 1];
        if (c == ' ') {
          after_separator = 0;
          cut = j;
          break;
        }
        if (after_separator == 0 && (c == ',' || c == ';' || c == ')' || c == ']' || c == '}')) after_separator = j;
      }
      if (after_separator != 0) cut = after_separator;
      starts.push_back(cut);
      at = cut;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return starts;
}

ui::AnyElement render_editor(RootView& v, ui::Window& window, RootCx& cx) {
  if (!v.model.editor) return ui::div();
  auto& wb = v.workbench;
  const auto& buffer = v.model.editor->buffer;
  const bool active = editor_is_active(v);

  // Steps 2 and 3: the index, then the list's items when their number changed, and the
  // caret's line measured again so that an edit there shows at once.
  const bool opened = wb.editor_list_items == kEditorListUnset;
  const auto& starts = row_index(v);
  if (opened) {
    // A newly opened file starts at its top, whatever the previous one showed.
    wb.editor_list.reset(starts.size());
    wb.editor_list_items = starts.size();
    wb.followed_caret = buffer.caret();
    wb.followed_revision = buffer.revision;
  } else if (wb.editor_reread || starts.size() != wb.editor_list_items) {
    // Every line may have changed when the file was read again from disk.
    wb.editor_list.splice(0, wb.editor_list.item_count(), starts.size());
    wb.editor_list_items = starts.size();
  }
  const size_t caret_line = line_of(starts, buffer.caret());
  if (active) {
    // An edit moves the text of the rows after it in a long line too.
    const size_t lf = buffer.text.find('\n', buffer.caret());
    const size_t last = line_of(starts, lf == std::string::npos ? buffer.text.size() : lf);
    wb.editor_list.remeasure(caret_line, std::max(caret_line, last) + 1);
  }
  // The view follows the caret after every move or edit, by just enough to show its
  // line; a wheel or a scrollbar drag moves no caret and is left where it put the view.
  if (wb.editor_reread || buffer.caret() != wb.followed_caret || buffer.revision != wb.followed_revision) {
    wb.editor_list.scroll_to_reveal_item(caret_line);
    wb.followed_caret = buffer.caret();
    wb.followed_revision = buffer.revision;
  }
  wb.editor_reread = false;

  const auto self = cx.weak_entity();
  auto body = ui::div()
                  .id("editor-body")
                  .relative()
                  .flex_1()
                  .min_h(ui::px(0))
                  .flex()
                  .flex_col()
                  .on_mouse_down(ui::MouseButton::Left, [self](const ui::MouseEvent&, ui::Window&, ui::App& app) {
                    with_view(self, app, [](RootView& view, RootCx& c) {
                      auto& m = view.model;
                      if (!m.editor) return;
                      m.editor_focus = true;
                      m.composer_focus = false;
                      c.notify();
                    });
                  })
                  .on_scroll_wheel([self](const ui::ScrollWheelEvent& e, ui::Window& w, ui::App& app) {
                    with_view(self, app, [&](RootView& view, RootCx&) { wheel_lines(view, e, w); });
                  });
  if (active) body.child(v.nb().ime_input_canvas(v, window, cx));
  ui::ItemRenderer lines = [self](size_t index, ui::Window& w, ui::App& app) -> ui::AnyElement {
    ui::AnyElement out;
    with_view(self, app, [&](RootView& view, RootCx& c) { out = render_editor_lines(view, index, w, c); });
    return out;
  };
  body.child(ui::list(wb.editor_list, std::move(lines)).flex_1().min_h(ui::px(0)));
  if (v.model.search_open && v.model.search_file) body.child(v.nb().render_search_bar(v, window, cx));
  return ui::div()
      .id("editor")
      .no_hyphens()
      .flex()
      .flex_col()
      .size_full()
      .min_h(ui::px(0))
      .bg(theme(0))
      .child(header(v, cx))
      .child(body);
}

ui::AnyElement render_editor_lines(RootView& v, size_t line, ui::Window&, RootCx& cx) {
  if (!v.model.editor || !v.workbench.row_starts) return ui::div();
  const auto& starts = *v.workbench.row_starts;
  if (line >= starts.size()) return ui::div();
  const auto& b = v.model.editor->buffer;
  const auto [start, end, cut] = row_span(starts, line, b.text);
  // A stale index can name a range that is reversed or splits a character: drawn empty.
  std::string text;
  if (start <= end && end <= b.text.size() && utf8::is_boundary(b.text, start) && utf8::is_boundary(b.text, end)) {
    text = b.text.substr(start, end - start);
  }
  const size_t text_length = text.size();
  if (text.empty()) text = " ";

  std::vector<ui::TextRun> runs;
  // A NUL byte would end the line for the text shaper and hide the rest of it: drawn as
  // an inverse "0" in its one byte, so offsets, caret and selection keep their places.
  // A stretch of them is one run, so a row of NULs costs what a row of letters does.
  for (size_t at = text.find('\0'); at != std::string::npos && at < text_length;) {
    size_t to = at;
    while (to < text_length && text[to] == '\0') text[to++] = '0';
    ui::TextRun run;
    run.start = at;
    run.end = to;
    run.color = theme(0);
    run.background = theme(9);
    runs.push_back(run);
    at = text.find('\0', to);
  }
  // The in-file search's hits on this row, under the selection (the current hit is
  // selected).
  if (v.model.search_open && v.model.search_file) {
    const size_t length = file_query(v).size();
    const auto& hits = file_search_hits(v);
    ui::Rgba hit_colour = theme(14);
    hit_colour.a *= 0.35f;
    for (auto it = std::lower_bound(hits.begin(), hits.end(), start > length ? start - length : 0);
         it != hits.end() && *it < end; ++it) {
      const size_t from = std::max(*it, start) - start;
      const size_t to = std::min(*it + length, end) - start;
      if (to <= from || to > text_length) continue;
      ui::TextRun run;
      run.start = from;
      run.end = to;
      run.background = hit_colour;
      runs.push_back(run);
    }
  }
  const bool selecting = b.sel_start < b.sel_end;
  if (selecting && b.sel_start <= end && b.sel_end >= start) {
    const size_t from = std::max(b.sel_start, start) - start;
    const size_t to = std::min(b.sel_end, end) - start;
    if (to > from && to <= text_length) {
      ui::TextRun run;
      run.start = from;
      run.end = to;
      run.color = theme(15);
      run.background = theme(14);
      runs.push_back(run);
    }
  }
  ui::Text label(text);
  if (!runs.empty()) label.runs(std::move(runs));
  const ui::TextLayout layout = label.layout();

  const auto self = cx.weak_entity();
  auto row = ui::div()
                 .id(ui::ElementId("editor-line", static_cast<int64_t>(line)))
                 .relative()
                 .w_full()
                 .min_h(ui::px(row_height(v)))
                 .p_x(ui::rem(0.75))
                 .text_size(ui::rem(0.75))
                 .text_color(theme(7))
                 .font_mono()
                 .text_wrap()
                 .on_mouse_down(ui::MouseButton::Left,
                                [self, layout, line](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
                                  with_view(self, app, [&](RootView& view, RootCx& c) {
                                    press_line(view, e, layout, line);
                                    c.notify();
                                  });
                                })
                 .on_mouse_move([self, layout, line](const ui::MouseEvent& e, ui::Window&, ui::App& app) {
                   if (!e.is_held(ui::MouseButton::Left)) return;
                   with_view(self, app, [&](RootView& view, RootCx& c) {
                     if (drag_line(view, e, layout, line)) c.notify();
                   });
                 })
                 .child(label);
  // Step 5: the caret, over the text, where the layout puts its offset.
  const size_t caret = b.caret();
  if (!selecting && editor_is_active(v) && caret >= start && (caret < end || (caret == end && !cut))) {
    row.child(caret_bar(v, layout, std::min(caret - start, text_length), kCaretWidth, "editor-caret"));
  }
  return row;
}

namespace {

// The carets' phase as of now, for the elements about to be drawn.
std::shared_ptr<const CaretBlink> caret_phase(RootView& v) {
  v.shell.caret_blink->lit = caret_lit(*v.shell.caret_blink, v.loop_now_ms());
  return v.shell.caret_blink;
}

ui::Rgba caret_colour(const CaretBlink& blink) { return theme(blink.lit ? 14 : 1); }

}  // namespace

ui::AnyElement caret_bar(RootView& v, const ui::TextLayout& layout, size_t at, float width, const char* id) {
  return ui::canvas([layout, at, width, blink = caret_phase(v)](ui::Bounds, ui::Painter& p) {
           if (auto pos = layout.position_for_index(at)) {
             p.fill_rect(ui::Bounds{pos->origin.x, pos->origin.y, width, pos->line_height}, caret_colour(*blink));
           }
         })
      .live()
      .id(id)
      .absolute()
      .inset(ui::px(0));
}

ui::AnyElement empty_caret(RootView& v, float width, float height, const char* id) {
  // Round ends as a fully rounded box draws them (the radius is clamped to half the width).
  constexpr float kRound = 9999;
  return ui::canvas([blink = caret_phase(v)](ui::Bounds b, ui::Painter& p) { p.fill_rounded(b, kRound, caret_colour(*blink)); })
      .live()
      .id(id)
      .flex_shrink_0()
      .w(ui::px(width))
      .h(ui::px(height));
}

void save_editor(RootView& v) {
  auto& m = v.model;
  if (!m.editor || m.editor->read_only) return;
  FileEditor& f = *m.editor;
  // 1. A disk copy other than the one last read or written stops the save, and the
  //    header says why; only the save after that, for the change the user was told of,
  //    overwrites it. A file gone from disk is written again, as the user asked; one
  //    that cannot be looked at does not stop the save: the write decides.
  const DiskLook look = look_at_disk(f.disk, f.path);
  if (look.news == DiskNews::Changed && !(f.overwrite_next && f.seen == look.stamp)) {
    f.disk_gone = false;
    f.external_changed = true;
    f.overwrite_next = true;
    f.seen = look.stamp;
    // The refusal is what this save came to, not an older failure's reason.
    f.save_error.reset();
    braklog::warn("brackwin", "파일 외부 변경 감지: {} — 다시 {} 누르면 덮어씀", f.name, chord({"mod", "S"}));
    return;
  }
  // 2–3. The bytes, each untouched line with its own end, written whole or not at
  //      all: a failure leaves the file as it was and the text unsaved, with the
  //      reason shown in the header.
  brackwin_core::state::SaveImage image = f.to_save();
  if (auto written = base::save_user_file(f.path, image.bytes, v.workbench.save_options); !written.ok()) {
    const base::Error& error = written.error();
    f.save_error = error.code() != 0 ? std::generic_category().message(error.code()) : error.outermost();
    braklog::warn("brackwin", "파일 저장 실패 {}: {}", f.name, error.chain());
    return;
  }
  // 4.
  f.mark_saved(std::move(image));
  braklog::info("brackwin", "파일 저장: {}", f.name);
  // The saved file shows in Review at once.
  v.refresh_review();
}

void copy_editor(RootView& v, ui::App& app) {
  const auto& m = v.model;
  if (!m.editor) return;
  const auto& b = m.editor->buffer;
  if (b.sel_start >= b.sel_end) return;
  app.clipboard().write_text(b.selected_text());
}

void cut_editor(RootView& v, ui::App& app) {
  auto& m = v.model;
  if (!m.editor) return;
  auto& b = m.editor->buffer;
  if (b.sel_start >= b.sel_end) return;
  app.clipboard().write_text(b.selected_text());
  if (m.editor->read_only) return;
  b.edit().delete_range(b.sel_start, std::min(b.sel_end, b.text.size()));
}

void paste_editor(RootView& v, ui::App& app) {
  auto pasted = app.clipboard().read_text();
  if (!pasted) return;
  // Line ends as the buffer keeps them: CR LF, then a lone CR, become LF.
  std::string text;
  text.reserve(pasted->size());
  for (size_t i = 0; i < pasted->size(); ++i) {
    const char c = (*pasted)[i];
    if (c != '\r') {
      text += c;
    } else {
      text += '\n';
      if (i + 1 < pasted->size() && (*pasted)[i + 1] == '\n') ++i;
    }
  }
  auto& m = v.model;
  if (!m.editor || m.editor->read_only) return;
  m.editor->buffer.insert(text);
}

void close_editor(RootView& v) {
  auto& m = v.model;
  // A large file, once closed, hands its memory back to the system: the allocator would
  // otherwise keep the pages of its text, its copies and its edits for as long as the
  // process runs.
  constexpr size_t kReturnMemoryBytes = 256 * 1024;
  const bool large = m.editor && m.editor->buffer.text.size() + m.editor->saved.size() >= kReturnMemoryBytes;
  m.editor.reset();
  auto& wb = v.workbench;
  wb.row_starts.reset();
  wb.file_hits.clear();
  wb.file_hits.shrink_to_fit();
  wb.file_hits_valid = false;
  if (large) ::malloc_trim(0);
  m.composer_focus = true;
  m.editor_focus = false;
  if (m.search_file) {
    m.search_open = false;
    m.search_file = false;
  }
}

void editor_page(RootView& v, bool down, bool extend) {
  if (!v.model.editor) return;
  auto& b = v.model.editor->buffer;
  const float row = row_height(v);
  const auto viewport = v.workbench.editor_list.viewport_bounds();
  const size_t rows = viewport ? static_cast<size_t>(std::max(1.0f, std::floor(viewport->height / row))) : 1;
  for (size_t i = 0; i < rows; ++i) down ? b.down(extend) : b.up(extend);
  v.workbench.editor_list.scroll_by((down ? -1.0f : 1.0f) * static_cast<float>(rows) * row);
}

const std::vector<size_t>& file_search_hits(RootView& v) {
  auto& wb = v.workbench;
  if (!v.model.editor) {
    wb.file_hits.clear();
    wb.file_hits_valid = false;
    return wb.file_hits;
  }
  const auto& buffer = v.model.editor->buffer;
  std::string query = file_query(v);
  if (wb.file_hits_valid && query == wb.file_hits_query && buffer.revision == wb.file_hits_revision) {
    return wb.file_hits;
  }
  wb.file_hits.clear();
  if (!query.empty()) {
    const std::string text = folded(buffer.text);
    for (size_t at = text.find(query); at != std::string::npos; at = text.find(query, at + query.size())) {
      wb.file_hits.push_back(at);
    }
  }
  wb.file_hits_query = std::move(query);
  wb.file_hits_revision = buffer.revision;
  wb.file_hits_valid = true;
  return wb.file_hits;
}

void show_file_hit(RootView& v) {
  const auto& hits = file_search_hits(v);
  if (hits.empty() || !v.model.editor) return;
  auto& b = v.model.editor->buffer;
  const size_t at = hits[std::min(v.model.search_index, hits.size() - 1)];
  b.move_to(at, false);
  b.move_to(std::min(at + v.workbench.file_hits_query.size(), b.text.size()), true);
}

void file_search_move(RootView& v, int32_t step) {
  const size_t n = file_search_hits(v).size();
  if (n == 0) {
    v.model.search_index = 0;
    return;
  }
  v.model.search_index = brackwin_core::state::wrap_index(step, v.model.search_index, n);
  show_file_hit(v);
}

}  // namespace brackwin
