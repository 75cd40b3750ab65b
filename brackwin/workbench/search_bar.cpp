/*
 * Draws the search bar and applies its moves to one of three targets: the conversation, the open
 * file or the terminal's history. Flags in the model choose the target, and the file flag is
 * tested before the terminal flag. Conversation matches are worked out from the model on request,
 * while terminal hits are stored in term_search and stay as they are until recompute_term_search
 * runs. A changed query or history therefore needs that call before the terminal hits are counted
 * or moved through.
 */
#include "brackwin/workbench/search_bar.h"

#include <algorithm>

#include "brackwin/shell/frame.h"
#include "brackwin/shell/text_field.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/ime_bridge.h"
#include "brackwin_core/i18n/i18n.h"
#include "terminal/term_search.h"

namespace brackwin {

namespace {

using brackwin_core::i18n::t;

// The bar's buttons: a move by -1 or +1 in the bar's mode.
void search_step(RootView& v, int32_t step) {
  // The tests run in the same order as in render_search_bar, so the buttons move through the same
  // hits that the counter shows.
  if (v.model.search_file) {
    file_search_move(v, step);
  } else if (v.model.search_terminal) {
    v.nb().term_search_move(v, step);
  } else {
    v.model.search_move(step);
    v.nb().scroll_to_search_match(v);
  }
}

ui::Div bar_button(const char* id, const char* label) {
  return ui::div()
      .id(id)
      .p_x(ui::rem(0.25))
      .rounded(ui::rem(0.25))
      .cursor_pointer()
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .stop_propagation()
      .child(label);
}

}  // namespace

ui::AnyElement render_search_bar(RootView& v, ui::Window& window, RootCx& cx) {
  const auto& m = v.model;
  const auto& search = v.workbench.term_search;
  const size_t count = m.search_file       ? file_search_hits(v).size()
                       : m.search_terminal ? search.hits().size()
                                           : m.search_matches().size();
  // The terminal hits carry their own index; the file and the conversation share the model's
  // search_index. Count and index must come from the same target, or the counter would mix two
  // searches.
  const size_t index = m.search_terminal && !m.search_file ? search.index() : m.search_index;
  const std::string counter = terminal::search_counter_text(m.search_query, count, index, t(m.lang, "search.none"));

  auto query = ui::div().id("search-query").relative().min_w(ui::px(150));
  query.child(v.nb().ime_input_canvas(v, window, cx));
  if (m.search_query.empty()) {
    const char* key = m.search_file       ? "search.placeholder.file"
                      : m.search_terminal ? "search.placeholder.term"
                                          : "search.placeholder";
    query.child(ui::div().text_color(theme(9)).child(t(m.lang, key)));
  } else {
    query.child(field_line("search-query-text", m.search_query, m.search_cursor.selection(m.search_query),
                           FieldCaret::Bar)
                    .text_color(theme(6)));
  }

  // The click handlers outlive this render, so they hold a weak handle and reach the view through
  // with_view instead of keeping v.
  const auto self = cx.weak_entity();
  auto step = [self](int32_t delta) {
    return [self, delta](const ui::ClickEvent&, ui::Window&, ui::App& app) {
      with_view(self, app, [delta](RootView& view, RootCx& c) {
        search_step(view, delta);
        c.notify();
      });
    };
  };
  auto hover = [](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); };
  return ui::div()
      .id("search-bar")
      .absolute()
      .top(ui::px(kSearchBarTopPx))
      .right(ui::px(kSearchBarRightPx))
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.5))
      .p_x(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .bg(theme(2))
      .border(ui::px(1))
      .border_color(theme(11))
      .rounded(ui::rem(0.375))
      .shadow_md()
      .stop_propagation()
      .child(query)
      .child(ui::div().id("search-counter").text_size(ui::rem(0.75)).text_color(theme(9)).child(counter))
      .child(bar_button("search-prev", "▲").hover(hover).on_click(step(-1)))
      .child(bar_button("search-next", "▼").hover(hover).on_click(step(1)))
      .child(bar_button("search-close", "✕").on_click([self](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        with_view(self, app, [](RootView& view, RootCx& c) {
          close_search_bar(view);
          c.notify();
        });
      }));
}

void recompute_term_search(RootView& v) {
  auto& search = v.workbench.term_search;
  const auto& m = v.model;
  auto& term = v.workbench.terminal;
  // Old hits are cleared here, not in close_search_bar, which only turns search_open off.
  if (!m.search_open || !m.search_terminal || !term) {
    search.clear();
    return;
  }
  search.recompute(m.search_query, term->history_lines(), term->snapshot().rows);
}

void scroll_to_term_match(RootView& v) {
  auto& term = v.workbench.terminal;
  if (!term) return;
  if (auto offset = v.workbench.term_search.current()) term->set_scroll(*offset);
}

void term_search_move(RootView& v, int32_t step) {
  auto offset = v.workbench.term_search.move(step);
  // The current hit moves even when there is no terminal; only the scrolling is skipped.
  if (offset && v.workbench.terminal) v.workbench.terminal->set_scroll(*offset);
}

void close_search_bar(RootView& v) {
  auto& m = v.model;
  m.search_open = false;
  m.search_marked.reset();
  // The file's search hands the keyboard back to the file it searched, or to the
  // composer when the search was opened from there.
  if (m.search_file) {
    m.search_file = false;
    // The editor gets the focus only if a file is still open and the composer does not hold it.
    if (m.editor && !m.composer_focus) m.editor_focus = true;
  }
}

void scroll_to_search_match(RootView& v) {
  if (v.model.search_file) {
    show_file_hit(v);
    return;
  }
  const auto matches = v.model.search_matches();
  if (matches.empty()) return;
  // An index left over from a longer match list falls back to the last match: index 5 with 3
  // matches uses 2. The empty check above keeps size() - 1 from wrapping around.
  v.messages.timeline.scroll_to_reveal_item(matches[std::min(v.model.search_index, matches.size() - 1)]);
}

}  // namespace brackwin
