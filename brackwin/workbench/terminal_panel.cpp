#include "brackwin/workbench/terminal_panel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include "base/utf8.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/shell/frame.h"
#include "brackwin/workbench/search_bar.h"
#include "brackwin_core/i18n/i18n.h"
#include "braklog/log_if_error.h"
#include "terminal/cell_text.h"
#include "terminal/keys.h"
#include "terminal/panel_logic.h"

namespace brackwin {

namespace {

constexpr float kPanelPx = 262;
constexpr float kTabStripPx = 30;
constexpr float kOutputPadX = 0.75;  // rem, each side
constexpr float kOutputPadY = 0.25;  // rem, top and bottom
constexpr int kBoldWeight = 700;
// The search bar's height: its line of text, padding and border.
constexpr float kSearchBarRem = 2.25;
constexpr const char* kAddLabel = "\uFF0B";    // "＋"
constexpr const char* kCloseLabel = "\u2715";  // "✕"
// The width of the cell is measured on this many characters, so that the advance the
// font rounds each glyph to is what the columns are placed by.
constexpr size_t kMeasureChars = 64;

ui::Rgba opaque(const terminal::Rgb& c) { return ui::Rgba{c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// The default text colour is the output's; the default background is the output's
// own (drawn under the rows), so a cell on it draws none.
ui::Rgba default_fg() { return theme(7); }
ui::Rgba default_bg() { return theme(0); }

// A run's screen colours: bold brightens the base colours; inverse exchanges text and
// background, the defaults included.
struct RunColours {
  ui::Rgba fg;
  std::optional<ui::Rgba> bg;
};
RunColours run_colours(const terminal::TermColor& fg_colour, const terminal::TermColor& bg_colour, bool bold,
                       bool inverse) {
  const auto fg = terminal::palette_color(terminal::bold_colour(fg_colour, bold));
  const auto bg = terminal::palette_color(bg_colour);
  if (inverse) return {bg ? opaque(*bg) : default_bg(), fg ? opaque(*fg) : default_fg()};
  return {fg ? opaque(*fg) : default_fg(), bg ? std::optional<ui::Rgba>(opaque(*bg)) : std::nullopt};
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

// Hands the keyboard to the shell: neither text area keeps it.
void focus_terminal(RootView& v) {
  v.model.composer_focus = false;
  v.model.editor_focus = false;
  v.workbench.terminal_focus = true;
}

void on_output_click(RootView& v, RootCx& cx) {
  focus_terminal(v);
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

// ---- The grid ----

// The cell of the monospace font at the window's text size, measured again only when
// that size changes.
void measure_cell(TerminalGridView& g, ui::Window& w) {
  const float px = w.rem_size();
  if (g.font_px == px && g.cell_w > 0) return;
  const ui::Size m = w.measure_text(std::string(kMeasureChars, 'M'), ui::kSystemMonoFamily, px);
  g.font_px = px;
  g.cell_w = std::max(1.0f, m.width / float(kMeasureChars));
  g.cell_h = std::max(1.0f, std::round(m.height));
  g.rows.clear();  // runs were split by the old cell width
}

// The grid that fills the output's last painted inner size; none before the first
// paint.
std::optional<std::pair<uint16_t, uint16_t>> fitted_grid(const TerminalGridView& g) {
  if (!g.area || g.cell_w <= 0 || g.cell_h <= 0) return std::nullopt;
  auto fit = [](float space, float cell) {
    return uint16_t(std::clamp(std::floor(space / cell), 1.0f, float(std::numeric_limits<uint16_t>::max())));
  };
  return std::pair{fit(g.area->height, g.cell_h), fit(g.area->width, g.cell_w)};
}

// Keeps a run of narrow cells whole when the font draws it exactly on its cells;
// otherwise (a character the monospace font lacks, drawn by a fallback of another
// width) each cell becomes a run of its own, placed at its column.
void append_aligned(std::vector<terminal::CellRun>& out, terminal::CellRun run, const terminal::TermSnapshot& snap,
                    uint16_t r, const TerminalGridView& g, ui::Window& w) {
  if (run.ascii || run.wide || run.cells <= 1) {
    out.push_back(std::move(run));
    return;
  }
  const float width = w.measure_text(run.text, ui::kSystemMonoFamily, g.font_px, run.bold ? kBoldWeight : 400).width;
  if (std::fabs(width - float(run.cells) * g.cell_w) < 0.5f) {
    out.push_back(std::move(run));
    return;
  }
  for (uint16_t c = run.col; c < run.col + run.cells; ++c) {
    terminal::CellRun one = run;
    one.col = c;
    one.cells = 1;
    one.text = snap.at(r, c).contents;
    out.push_back(std::move(one));
  }
}

// The runs of view row r, made anew only when its cells changed since the last frame.
const std::vector<terminal::CellRun>& row_runs(TerminalGridView& g, const terminal::TermSnapshot& snap, uint16_t r,
                                               ui::Window& w) {
  if (g.rows.size() != snap.rows) g.rows.resize(snap.rows);
  auto& row = g.rows[r];
  const auto first = snap.cells.begin() + ptrdiff_t(size_t(r) * snap.cols);
  if (row.cells.size() == snap.cols && std::equal(row.cells.begin(), row.cells.end(), first)) return row.runs;
  row.cells.assign(first, first + snap.cols);
  row.runs.clear();
  for (auto& run : terminal::cell_runs(snap, r)) append_aligned(row.runs, std::move(run), snap, r, g, w);
  ++g.rows_split;
  return row.runs;
}

ui::Text run_text(const terminal::CellRun& run, const TerminalGridView& g, ui::Rgba fg, std::optional<ui::Rgba> bg) {
  auto t = ui::text(run.text)
               .absolute()
               .left(ui::px(float(run.col) * g.cell_w))
               .top(ui::px(0))
               .w(ui::px(float(run.cells) * g.cell_w))
               .h(ui::px(g.cell_h))
               .text_clip()
               .text_color(fg)
               .when(run.bold, [](ui::Text& e) { e.font_weight(kBoldWeight); })
               // A double-width character comes from a fallback font narrower than its
               // two cells: centred in them, as a terminal draws it.
               .when(run.wide, [](ui::Text& e) { e.text_center(); });
  if (bg) t.bg(*bg);
  return t;
}

enum class CursorLook { None, Block, Outline };

// The cursor over its cell: a block in the text colour (the character in the
// background colour) while the terminal has the keyboard, else an outline.
ui::AnyElement render_cursor(const terminal::TermSnapshot& snap, uint16_t view_row, const TerminalGridView& g,
                             bool focused) {
  const terminal::TermCell& cell = snap.at(view_row, snap.cursor.col);
  terminal::CellRun run{snap.cursor.col, uint16_t(cell.width == 2 ? 2 : 1), cell.contents, cell.fg, cell.bg,
                        cell.bold, cell.inverse, false, cell.width == 2};
  const RunColours c = run_colours(cell.fg, cell.bg, cell.bold, cell.inverse);
  if (focused) return run_text(run, g, c.bg.value_or(default_bg()), c.fg).id("term-cursor");
  return ui::div()
      .id("term-cursor")
      .absolute()
      .left(ui::px(float(run.col) * g.cell_w))
      .top(ui::px(0))
      .w(ui::px(float(run.cells) * g.cell_w))
      .h(ui::px(g.cell_h))
      .border(ui::px(1))
      .border_color(c.fg);
}

// One view row: its runs at their columns, the cursor, then the selection or search
// highlight.
ui::AnyElement render_row(TerminalGridView& g, const terminal::TermSnapshot& snap, uint16_t r,
                          const std::optional<TerminalRowSelection>& sel, const std::string& query,
                          CursorLook cursor, ui::Window& w, RootCx& cx) {
  auto row = ui::div()
                 .id(ui::ElementId("term-line", r))
                 .relative()
                 .h(ui::px(g.cell_h))
                 .flex_shrink_0()
                 .on_mouse_down(ui::MouseButton::Left,
                                ui::view_handler(cx, [r](RootView& view, const ui::MouseEvent&, ui::Window&,
                                                         RootCx& c) { on_row_mouse_down(view, r, c); }))
                 .on_mouse_move(ui::view_handler(cx, [r](RootView& view, const ui::MouseEvent& e, ui::Window&,
                                                         RootCx& c) { on_row_mouse_move(view, r, e, c); }));
  for (const auto& run : row_runs(g, snap, r, w)) {
    const RunColours c = run_colours(run.fg, run.bg, run.bold, run.inverse);
    row.child(run_text(run, g, c.fg, c.bg));
  }
  if (cursor != CursorLook::None) row.child(render_cursor(snap, r, g, cursor == CursorLook::Block));
  if (sel && sel->contains(r)) {
    row.bg(theme(5));
  } else if (!query.empty() && base::utf8::to_lower(terminal::row_text(snap, r)).find(query) != std::string::npos) {
    row.bg(theme(4)).border_l(ui::px(2)).border_color(theme(14));
  }
  return row;
}

// A snapshot of the session fitted to the output: when the last paint left room for
// another grid, the pseudo-terminal and the screen model take it first (the program
// is sent SIGWINCH and redraws at the new size).
terminal::TermSnapshot fitted_snapshot(RootView& v) {
  auto& g = *v.workbench.term_grid;
  auto& term = *v.workbench.terminal;
  auto snap = term.snapshot();
  const auto grid = fitted_grid(g);
  if (!grid || (snap.rows == grid->first && snap.cols == grid->second)) return snap;
  term.resize(grid->first, grid->second);
  return term.snapshot();
}

// Reports the output's inner size after each paint; a change renders again, and that
// render fits the session to it.
ui::AnyElement area_probe(RootView& v, ui::Window& w, RootCx& cx) {
  const float rem = w.rem_size();
  return ui::canvas([grid = v.workbench.term_grid, app = &cx.app(), id = cx.entity_id(), rem](ui::Bounds b,
                                                                                                ui::Painter&) {
           const ui::Size inner{std::max(0.0f, b.width - 2 * kOutputPadX * rem),
                                std::max(0.0f, b.height - 2 * kOutputPadY * rem)};
           if (grid->area && grid->area->width == inner.width && grid->area->height == inner.height) return;
           grid->area = inner;
           app->notify(id);
         })
      .absolute()
      .inset(ui::px(0));
}

// Over the output's top right corner while the shell has ended: the last screen stays,
// and this says why the rows no longer change and typed keys go nowhere.
ui::AnyElement render_ended_notice(const std::string& text) {
  return ui::div()
      .id("term-ended")
      .absolute()
      .top(ui::px(4))
      .right(ui::px(8))
      .p_x(ui::rem(0.5))
      .p_y(ui::rem(0.125))
      .rounded(ui::rem(0.375))
      .bg(theme(2))
      .border(ui::px(1))
      .border_color(theme(20))
      .font_family(ui::kSansFamily)
      .text_size(ui::rem(0.75))
      .text_color(theme(6))
      .child(text);
}

ui::AnyElement render_output(RootView& v, ui::Window& w, RootCx& cx) {
  // The accent says where typed keys go.
  const bool keys_here = v.terminal_has_keys();
  auto output = ui::div()
                    .id("term-output")
                    .no_hyphens()
                    .flex_1()
                    .overflow_hidden()
                    .flex()
                    .flex_col()
                    .p_y(ui::rem(kOutputPadY))
                    .p_x(ui::rem(kOutputPadX))
                    .font_family(ui::kSystemMonoFamily)
                    .text_size(ui::rem(1))
                    .text_color(default_fg())
                    .border_l(ui::px(2))
                    .border_color(theme(keys_here ? 20 : 11))
                    .when(keys_here, [](ui::Div& d) { d.bg(default_bg()); })
                    .on_click(ui::view_handler(
                        cx, [](RootView& view, const ui::ClickEvent&, ui::Window&, RootCx& c) { on_output_click(view, c); }))
                    .on_scroll_wheel(ui::view_handler(cx, [](RootView& view, const ui::ScrollWheelEvent& e, ui::Window&,
                                                             RootCx& c) { on_output_wheel(view, e, c); }))
                    .on_mouse_up_anywhere(ui::view_handler(cx, [](RootView& view, const ui::MouseEvent& e, ui::Window&,
                                                                  RootCx& c) { on_output_mouse_up(view, e, c); }));
  output.child(area_probe(v, w, cx));
  measure_cell(*v.workbench.term_grid, w);
  if (v.workbench.terminal) {
    const auto snap = fitted_snapshot(v);
    const std::string query = terminal_query(v.model);
    // A solid block while typed keys reach the shell, an outline otherwise.
    const bool focused = keys_here && !v.model.search_open;
    const auto ended = terminal_ended_text(*v.workbench.terminal, v.model.lang);
    const size_t cursor_row = size_t(snap.cursor.row) + snap.scroll;
    auto& g = *v.workbench.term_grid;
    for (uint16_t r = 0; r < snap.rows; ++r) {
      const CursorLook cursor = ended || !snap.cursor_visible || cursor_row != r ? CursorLook::None
                                : focused                                 ? CursorLook::Block
                                                                          : CursorLook::Outline;
      output.child(render_row(g, snap, r, v.workbench.term_selection, query, cursor, w, cx));
    }
    if (ended) output.child(render_ended_notice(*ended));
  }
  // Over the output's bottom edge: a strip as high as the bar and its top offset
  // twice, so that the bar (placed from the strip's top) sits inside the output.
  if (v.model.search_open && v.model.search_terminal) {
    output.child(ui::div()
                     .id("term-search")
                     .absolute()
                     .left(ui::px(0))
                     .right(ui::px(0))
                     .bottom(ui::px(0))
                     .h(ui::px(kSearchBarRem * w.rem_size() + 2 * kSearchBarTopPx))
                     .font_family(ui::kSansFamily)
                     .child(v.nb().render_search_bar(v, w, cx)));
  }
  return output;
}

}  // namespace

std::optional<std::string> terminal_ended_text(const terminal::PtyTerminal& term, brackwin_core::i18n::Lang lang) {
  namespace i18n = brackwin_core::i18n;
  if (!term.reader_finished()) return std::nullopt;
  const auto status = term.exit_status();
  if (status && WIFSIGNALED(*status)) return i18n::tf(lang, "terminal.ended_signal", std::to_string(WTERMSIG(*status)));
  if (status && WIFEXITED(*status)) return i18n::tf(lang, "terminal.ended", std::to_string(WEXITSTATUS(*status)));
  // The shell closed its terminal but has not been reaped (or is still alive).
  return std::string(i18n::t(lang, "terminal.ended_unknown"));
}

void ensure_terminal(RootView& v) {
  if (v.workbench.terminal) return;
  const std::string root = base::utf8::lossy(v.shell.project_root.string());
  // The panel's grid when it was laid out before (an earlier failed start), else the
  // default; the first paint of the output fits the session to the panel.
  uint16_t rows = kTerminalRows, cols = kTerminalCols;
  if (const auto grid = fitted_grid(*v.workbench.term_grid)) std::tie(rows, cols) = *grid;
  auto started = terminal::PtyTerminal::spawn(terminal::terminal_shell(),
                                              root.empty() ? std::nullopt : std::optional<std::string>(root),
                                              rows, cols);
  // The user sees an empty output and the next opening tries again; the log keeps why.
  if (!braklog::log_if_error(started, "brackwin::terminal", "terminal start")) return;
  v.workbench.terminal.emplace(std::move(*started));
  // The window's tick rests while the shell is quiet; its output wakes it.
  v.workbench.terminal->set_output_listener(wake_window_ticks);
}

void run_in_terminal(RootView& v, const std::string& command) {
  v.model.terminal_open = true;
  ensure_terminal(v);
  focus_terminal(v);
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
  if (!text) {
    // Text that is there but could not be read is said, never dropped without a word.
    if (app.clipboard().has_text()) {
      v.post_toast(std::string(brackwin_core::i18n::t(v.model.lang, "terminal.paste_unreadable")));
    }
    return;
  }
  if (v.workbench.terminal->reader_finished()) {
    v.post_toast(std::string(brackwin_core::i18n::t(v.model.lang, "terminal.key_not_sent")));
    return;
  }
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
      // Gives way to an open file in a small window (down to its tab strip), never the
      // file to it.
      .flex_shrink(1)
      .min_h(ui::px(kTabStripPx))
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
