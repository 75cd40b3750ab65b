/*
 * Puts a list in a box that shows a mark while rows continue below, and turns paging keys into
 * scrolling of the current tab's lists. The mark is chosen from the list state before the rows are
 * drawn, so a probe checks it again at paint time and asks for another render when it was wrong.
 * Drawing and keys meet only in the ListState objects kept by the view.
 */
#include "brackwin/planner/planner_list.h"

#include <algorithm>
#include <optional>

#include "brackwin/shell/frame.h"

namespace brackwin::planner {

namespace {

namespace i18n = brackwin_core::i18n;
using brackwin_core::state::WorkspaceTab;

// What a page key moves: most of the rows shown, so the reader keeps their place.
constexpr float kPageShare = 0.85f;

ui::ElementId suffixed(ui::ElementId id, const char* suffix) {
  id.name += suffix;
  return id;
}

// The mark over the bottom edge of rows that continue below.
ui::AnyElement more_mark(const ui::ElementId& id, i18n::Lang lang) {
  return ui::div()
      .id(suffixed(id, "-more"))
      .absolute()
      .bottom(ui::px(0))
      .left(ui::px(0))
      .right(ui::px(0))
      .flex()
      .justify_center()
      .p_y(ui::rem(0.125))
      .bg(theme(2))
      .text_size(ui::rem(0.6875))
      .text_color(theme(8))
      .child(std::string(i18n::t(lang, "planner.more_below")));
}

// Looks after each paint whether rows follow below, and draws the view again when the
// mark drawn says otherwise (a wheel scroll, new rows, another size).
ui::AnyElement more_probe(std::function<bool()> more_now, bool shown, RootCx& cx) {
  // Notifying only on a difference lets the drawing settle: if rows now follow and no mark was
  // shown, the next render adds it and its probe agrees.
  return ui::canvas([more_now = std::move(more_now), shown, app = &cx.app(), view = cx.entity_id()](ui::Bounds,
                                                                                                    ui::Painter&) {
           if (more_now() != shown) app->notify(view);
         })
      .absolute()
      .left(ui::px(0))
      .bottom(ui::px(0))
      .w(ui::px(1))
      .h(ui::px(1));
}

// An empty answer from is_at_end counts as nothing below, so the mark needs a definite false.
bool list_more_below(const ui::ListState& state) { return state.is_at_end() == std::optional<bool>(false); }

bool scroll_list(ui::ListState& state, std::string_view key) {
  if (key == "home") {
    state.scroll_to_reveal_item(0);
  } else if (key == "end") {
    state.scroll_to_end();
  } else {
    const auto viewport = state.viewport_bounds();
    // A viewport 600 high pages by 510; with no viewport known the step is 1, never zero.
    const float page = std::max(1.0f, viewport ? viewport->height * kPageShare : 0.0f);
    state.scroll_by(key == "pageup" ? page : -page);
  }
  return true;
}

}  // namespace

ui::AnyElement planner_list(const ui::ElementId& id, ui::ListState state, ui::ItemRenderer rows, i18n::Lang lang,
                            RootCx& cx) {
  const bool more = list_more_below(state);
  auto box = ui::div().id(suffixed(id, "-box")).relative().flex().flex_col().flex_1().min_h(ui::px(0));
  box.child(ui::list(state, std::move(rows)).id(id).flex_1().min_h(ui::px(0)).overflow_y_scroll());
  if (more) box.child(more_mark(id, lang));
  box.child(more_probe([state] { return list_more_below(state); }, more, cx));
  return box;
}

bool planner_scroll_keys(RootView& v, ui::Window&, std::string_view key, bool cmd) {
  const bool page = key == "pageup" || key == "pagedown";
  const bool end = key == "home" || key == "end";
  // Without cmd, home and end scroll only while the draft is empty; otherwise false reports them
  // as not handled here. Page keys skip this test.
  if (!page && !(end && (cmd || v.model.draft.empty()))) return false;
  auto& p = v.planner;
  switch (v.model.workspace_tab) {
    case WorkspaceTab::Todo: return scroll_list(p.todo_list, key);
    case WorkspaceTab::Calendar: return scroll_list(p.calendar_list, key);
    case WorkspaceTab::Kanban:
      // No column is singled out by the key, so all of them scroll together, each by its own
      // viewport.
      for (auto& column : p.kanban_lists) scroll_list(column, key);
      return true;
    case WorkspaceTab::Dashboard: return false;
  }
  return false;
}

}  // namespace brackwin::planner
