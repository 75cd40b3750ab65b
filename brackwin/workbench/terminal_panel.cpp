#include "brackwin/workbench/terminal_panel.h"

#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "braklog/log_if_error.h"
#include "terminal/keys.h"
#include "terminal/panel_logic.h"

namespace brackwin {

namespace {

constexpr float kPanelPx = 262;
constexpr float kTabStripPx = 30;
constexpr float kRowPx = 16;
constexpr const char* kAddLabel = "\uFF0B";    // "＋"
constexpr const char* kCloseLabel = "\u2715";  // "✕"

// The screen colour of a run: the palette's, fully opaque, or the output's own text
// colour for the terminal's default.
ui::Rgba run_color(const terminal::TermColor& fg) {
  const auto c = terminal::palette_color(fg);
  if (!c) return theme(7);
  return ui::Rgba{c->r / 255.0f, c->g / 255.0f, c->b / 255.0f, 1.0f};
}

// The search query rows are matched against: trimmed and lower-cased; empty while the
// bar is not open on the terminal.
std::string terminal_query(const AppState& m) {
  if (!m.search_open || !m.search_terminal) return {};
  return base::utf8::to_lower(base::utf8::trim(m.search_query));
}

// ---- Handlers: each changes the model or the selection, then re-renders ----

void on_tab_click(RootView& v, size_t i, RootCx& cx) {
  if (i < v.model.terminal_tabs.size()) v.model.terminal_tab = i;
  cx.notify();
}

void on_tab_close_click(RootView& v, size_t i, RootCx& cx) {
  v.model.close_terminal_tab(i);
  cx.notify();
}

void on_tab_add_click(RootView& v, RootCx& cx) {
  v.model.add_terminal_tab();
  cx.notify();
}

void on_output_click(RootView& v, RootCx& cx) {
  v.model.composer_focus = false;
  v.model.editor_focus = false;
  v.workbench.terminal_focus = true;
  cx.notify();
}

void on_output_wheel(RootView& v, const ui::ScrollWheelEvent& e, RootCx& cx) {
  if (!v.workbench.terminal) return;
  const auto unit = e.pixels ? terminal::WheelUnit::Pixels : terminal::WheelUnit::Lines;
  v.workbench.terminal->scroll(terminal::wheel_scroll_delta(e.delta_y, unit));
  cx.notify();
}

void on_row_mouse_down(RootView& v, uint32_t row, RootCx& cx) {
  v.workbench.term_selection = TerminalRowSelection{row, row};
  cx.notify();
}

void on_row_mouse_move(RootView& v, uint32_t row, const ui::MouseEvent& e, RootCx& cx) {
  auto& sel = v.workbench.term_selection;
  if (!e.is_held(ui::MouseButton::Left) || !sel || sel->last == row) return;
  sel->last = row;
  cx.notify();
}

// The drag ends on any release in the window, so a release outside the output ends it
// too; a press without a move leaves no selection.
void on_output_mouse_up(RootView& v, const ui::MouseEvent& e, RootCx& cx) {
  if (e.button != ui::MouseButton::Left) return;
  auto& sel = v.workbench.term_selection;
  if (sel && sel->first == sel->last) {
    sel.reset();
    cx.notify();
  }
}

// ---- Layout, outside in ----

ui::AnyElement render_tab(RootView& v, size_t i, RootCx& cx) {
  const bool active = i == v.model.terminal_tab;
  return ui::div()
      .id(ui::ElementId("term-tab", static_cast<int64_t>(i)))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.25))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .text_color(theme(active ? 6 : 8))
      .when(active, [](ui::Div& d) { d.bg(theme(4)); })
      .child(ui::div()
                 .id(ui::ElementId("term", static_cast<int64_t>(i)))
                 .cursor_pointer()
                 .on_click(ui::view_handler(cx, [i](RootView& view, const ui::ClickEvent&, ui::Window&,
                                                    RootCx& c) { on_tab_click(view, i, c); }))
                 .child(v.model.terminal_tabs[i]))
      .child(ui::div()
                 .id(ui::ElementId("term-close", static_cast<int64_t>(i)))
                 .cursor_pointer()
                 .text_color(theme(9))
                 .hover([](ui::Style& s) { s.text_color(theme(6)); })
                 .on_click(ui::view_handler(cx, [i](RootView& view, const ui::ClickEvent&, ui::Window&,
                                                    RootCx& c) { on_tab_close_click(view, i, c); }))
                 .child(kCloseLabel));
}

ui::AnyElement render_tab_strip(RootView& v, RootCx& cx) {
  auto strip = ui::div()
                   .id("term-tabs")
                   .h(ui::px(kTabStripPx))
                   .flex_shrink_0()
                   .flex()
                   .flex_row()
                   .items_center()
                   .p_x(ui::rem(0.5))
                   .gap(ui::rem(0.25))
                   .border_b(ui::px(1))
                   .border_color(theme(12));
  for (size_t i = 0; i < v.model.terminal_tabs.size(); ++i) strip.child(render_tab(v, i, cx));
  strip.child(ui::div()
                  .id("term-add")
                  .p_y(ui::rem(0.25))
                  .p_x(ui::rem(0.5))
                  .rounded(ui::rem(0.375))
                  .text_size(ui::rem(0.75))
                  .text_color(theme(9))
                  .cursor_pointer()
                  .hover([](ui::Style& s) { s.bg(theme(5)); })
                  .on_click(ui::view_handler(
                      cx, [](RootView& view, const ui::ClickEvent&, ui::Window&, RootCx& c) { on_tab_add_click(view, c); }))
                  .child(kAddLabel));
  return strip;
}

// One view row: its colour runs, then the selection or search highlight.
ui::AnyElement render_row(const terminal::TermSnapshot& snap, uint16_t r, const std::optional<TerminalRowSelection>& sel,
                          const std::string& query, RootCx& cx) {
  auto row = ui::div()
                 .id(ui::ElementId("term-line", r))
                 .flex()
                 .flex_row()
                 .h(ui::px(kRowPx))
                 .line_height(ui::px(kRowPx))
                 .flex_shrink_0()
                 .on_mouse_down(ui::MouseButton::Left,
                                ui::view_handler(cx, [r](RootView& view, const ui::MouseEvent&, ui::Window&,
                                                         RootCx& c) { on_row_mouse_down(view, r, c); }))
                 .on_mouse_move(ui::view_handler(cx, [r](RootView& view, const ui::MouseEvent& e, ui::Window&,
                                                         RootCx& c) { on_row_mouse_move(view, r, e, c); }));
  std::string row_text;
  for (const auto& run : terminal::color_runs(snap, r)) {
    if (!query.empty()) row_text += run.text;
    row.child(ui::text(run.text).flex_shrink_0().text_color(run_color(run.fg)));
  }
  if (sel && sel->contains(r)) {
    row.bg(theme(5));
  } else if (!query.empty() && base::utf8::to_lower(row_text).find(query) != std::string::npos) {
    row.bg(theme(4)).border_l(ui::px(2)).border_color(theme(14));
  }
  return row;
}

ui::AnyElement render_output(RootView& v, ui::Window& w, RootCx& cx) {
  // The accent says where typed keys go: to the shell once its output was clicked, until
  // a text area takes the focus.
  const bool keys_here = v.workbench.terminal_focus && !v.model.composer_focus && !v.model.editor_focus;
  auto output = ui::div()
                    .id("term-output")
                    .no_hyphens()
                    .flex_1()
                    .overflow_hidden()
                    .flex()
                    .flex_col()
                    .p_y(ui::rem(0.25))
                    .p_x(ui::rem(0.75))
                    .text_size(ui::rem(0.75))
                    .text_color(theme(7))
                    .border_l(ui::px(2))
                    .border_color(theme(keys_here ? 20 : 11))
                    .when(keys_here, [](ui::Div& d) { d.bg(theme(0)); })
                    .on_click(ui::view_handler(
                        cx, [](RootView& view, const ui::ClickEvent&, ui::Window&, RootCx& c) { on_output_click(view, c); }))
                    .on_scroll_wheel(ui::view_handler(cx, [](RootView& view, const ui::ScrollWheelEvent& e, ui::Window&,
                                                             RootCx& c) { on_output_wheel(view, e, c); }))
                    .on_mouse_up_anywhere(ui::view_handler(cx, [](RootView& view, const ui::MouseEvent& e, ui::Window&,
                                                                  RootCx& c) { on_output_mouse_up(view, e, c); }));
  if (v.workbench.terminal) {
    const auto snap = v.workbench.terminal->snapshot();
    const std::string query = terminal_query(v.model);
    for (uint16_t r = 0; r < snap.rows; ++r) output.child(render_row(snap, r, v.workbench.term_selection, query, cx));
  }
  // The 14 rows fill the output, so a bar placed after them in the flow would be clipped
  // away; it stays the last child but sits over the bottom rows, where it can be seen.
  if (v.model.search_open && v.model.search_terminal) {
    output.child(ui::div()
                     .id("term-search")
                     .absolute()
                     .left(ui::px(0))
                     .right(ui::px(0))
                     .bottom(ui::px(0))
                     .child(v.nb().render_search_bar(v, w, cx)));
  }
  return output;
}

}  // namespace

void ensure_terminal(RootView& v) {
  if (v.workbench.terminal) return;
  const std::string root = base::utf8::lossy(v.shell.project_root.string());
  auto started = terminal::PtyTerminal::spawn(terminal::terminal_shell(),
                                              root.empty() ? std::nullopt : std::optional<std::string>(root),
                                              kTerminalRows, kTerminalCols);
  // The user sees an empty output and the next opening tries again; the log keeps why.
  if (!braklog::log_if_error(started, "brackwin::terminal", "terminal start")) return;
  v.workbench.terminal.emplace(std::move(*started));
}

void run_in_terminal(RootView& v, const std::string& command) {
  v.model.terminal_open = true;
  ensure_terminal(v);
  v.model.composer_focus = false;
  v.model.editor_focus = false;
  v.workbench.terminal_focus = true;
  if (!v.workbench.terminal) return;
  v.workbench.terminal->scroll_to_bottom();
  v.workbench.terminal->write(command + "\n");
}

std::optional<std::string> keystroke_to_bytes(const ui::KeyDownEvent& event) {
  const auto& m = event.modifiers;
  return terminal::keystroke_to_bytes(terminal::KeyPress{event.key, event.key_char, m.ctrl, m.alt, m.shift, m.cmd});
}

void paste_to_terminal(RootView& v, ui::App& app) {
  if (!v.workbench.terminal) return;
  const auto text = app.clipboard().read_text();
  if (!text) return;
  v.workbench.terminal->paste(*text);
}

bool copy_terminal_selection(RootView& v, ui::App& app) {
  const auto& sel = v.workbench.term_selection;
  if (!sel || !v.workbench.terminal) return false;
  const auto text = terminal::selection_text(v.workbench.terminal->snapshot(), sel->first, sel->last);
  if (!text) return false;
  app.clipboard().write_text(*text);
  v.workbench.term_selection.reset();
  // The key dispatch that called this re-renders the window.
  return true;
}

ui::AnyElement render_terminal(RootView& v, ui::Window& w, RootCx& cx) {
  return ui::div()
      .id("terminal")
      .h(ui::px(kPanelPx))
      .flex_shrink_0()
      .flex()
      .flex_col()
      .bg(theme(2))
      .border_t(ui::px(1))
      .border_color(theme(12))
      .child(render_tab_strip(v, cx))
      .child(render_output(v, w, cx));
}

void install_terminal_panel(Neighbours& n) {
  n.ensure_terminal = ensure_terminal;
  n.run_in_terminal = run_in_terminal;
  n.keystroke_to_bytes = keystroke_to_bytes;
  n.paste_to_terminal = paste_to_terminal;
  n.copy_terminal_selection = copy_terminal_selection;
  n.render_terminal = render_terminal;
}

}  // namespace brackwin
