/*
 * Draws the kanban board from a copy of the store and applies clicks and drops to the live one. A
 * render copies the columns under the store's mutex into a shared vector, gives each column's list
 * state its card ids, and hands the lists a callback that builds cards from that copy. Handlers
 * carry the position and id captured at drawing. They do their work inside change_board, where the
 * id is compared with the live board under the same lock as the change, so a stale position alters
 * nothing.
 */
#include "brackwin/planner/kanban_view.h"

#include <fmt/format.h>

#include <mutex>
#include <vector>

#include "brackwin/planner/planner_list.h"
#include "brackwin/planner/todo_view.h"
#include "brackwin/shell/frame.h"

namespace brackwin::planner {

using brackwin_core::kanban::KanbanBoard;

namespace {

// The widest a dragged card's preview gets.
constexpr float kPreviewMaxRem = 20;

// Whether the live board still holds the card `id` at (column, index).
bool holds(const KanbanBoard& board, size_t column, size_t index, uint64_t id) {
  // The bounds tests must come before the read: a card drawn at (0, 2) in a column that now has
  // two cards stops at 2 < 2, and cards[2] is never touched.
  return column < board.columns.size() && index < board.columns[column].cards.size() &&
         board.columns[column].cards[index].id == id;
}

// Runs `change` on the live board under the store's lock, then re-renders.
template <typename F>
void change_board(RootView& v, RootCx& cx, F&& change) {
  {
    // Handlers call holds inside `change`, so the check and the edit share one lock; checking
    // earlier would let the board change between the two.
    std::lock_guard lock(v.planner.store->mutex);
    change(v.planner.store->store.kanban);
  }
  // Reached after the lock is released, and also when `change` returned early, so a click on a
  // stale card still brings the current board to the screen.
  cx.notify();
}

using CardHandler = void (*)(RootView&, size_t, size_t, uint64_t, RootCx&);

// Position and id are captured by value because the drawn card is gone by the time of the click;
// the weak handle keeps the handler from owning the view.
ui::ClickHandler card_click(const ui::WeakEntity<RootView>& self, CardHandler f, size_t column, size_t index,
                            uint64_t id) {
  return [self, f, column, index, id](const ui::ClickEvent&, ui::Window&, ui::App& app) {
    with_view(self, app, [&](RootView& v, RootCx& c) { f(v, column, index, id, c); });
  };
}

// An arrow: faint, brighter under the pointer.
ui::Div arrow_button(const char* name, size_t column, size_t index, const char* glyph) {
  // The name is part of the id, so the two arrows of one card stay distinct. The caller attaches
  // the click.
  return ui::div()
      .id(ui::ElementId(name, static_cast<int64_t>(column), static_cast<int64_t>(index)))
      .flex_shrink_0()
      .p_x(ui::rem(0.25))
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .cursor_pointer()
      .hover([](ui::Style& s) { s.text_color(theme(7)); })
      .stop_propagation()
      .child(glyph);
}

}  // namespace

ui::AnyElement KanbanDragPreview::render() const {
  // The padded box around the title, as wide as the title up to a card's width at most,
  // a longer title cut with an ellipsis.
  return ui::div()
      .id("kb-drag-preview")
      .max_w(ui::rem(kPreviewMaxRem))
      .min_w(ui::px(0))
      .truncate()
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .bg(theme(5))
      .text_size(ui::rem(0.75))
      .text_color(theme(7))
      .child(title);
}

ui::AnyElement kanban_card(size_t column, size_t index, const KanbanCard& card, size_t columns,
                           const ui::WeakEntity<RootView>& self) {
  const auto c = static_cast<int64_t>(column);
  const auto k = static_cast<int64_t>(index);
  const uint64_t id = card.id;
  // A label outside the LABELS table is treated like none: the stripe takes theme(4), the card's
  // own background, and so does not stand out.
  const ui::Rgba stripe = card.label && *card.label < LABELS.size() ? ui::rgb(LABELS[*card.label].colour) : theme(4);

  // The card is both a drag source and a drop target. The payload names the card being dragged,
  // while the drop handler's captures name this one, and on_card_drop checks both.
  auto row = ui::div()
                 .id(ui::ElementId("kb-card", c, k))
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(ui::rem(0.25))
                 .p_y(ui::rem(0.25))
                 .p_x(ui::rem(0.5))
                 .rounded(ui::rem(0.375))
                 .bg(theme(4))
                 .border_l(ui::px(2))
                 .border_color(stripe)
                 .flex_shrink_0()
                 .on_drag<DraggedKanbanCard>(DraggedKanbanCard{column, index, id},
                                             [title = card.title](const DraggedKanbanCard&, ui::Window&, ui::App&) {
                                               return KanbanDragPreview{title}.render();
                                             })
                 .on_drop<DraggedKanbanCard>([self, column, index, id](const DraggedKanbanCard& d, ui::Window&,
                                                                       ui::App& app) {
                   with_view(self, app, [&](RootView& v, RootCx& cx) { on_card_drop(v, d, column, index, id, cx); });
                 });

  row.child(ui::div()
                .id(ui::ElementId("kb-label", c, k))
                .flex()
                .items_center()
                .cursor_pointer()
                .on_click(card_click(self, on_card_label_click, column, index, id))
                .stop_propagation()
                .child(label_dot(card.label)));
  // The title is cut inside the card whatever its length: its ellipsis, and a clip
  // that keeps it off the buttons beside it.
  row.child(ui::div()
                .id(ui::ElementId("kb-title", c, k))
                .flex_1()
                .flex_basis(ui::px(0))
                .min_w(ui::px(0))
                .overflow_hidden()
                .truncate()
                .text_size(ui::rem(0.75))
                .text_color(theme(7))
                .child(card.title));
  if (column > 0) {
    row.child(arrow_button("kb-l", column, index, "◀").on_click(card_click(self, on_card_left_click, column, index, id)));
  }
  // Adding on the left avoids the wrap of columns - 1 at zero. With three columns, column 2 gives
  // 3 < 3 and has no right arrow; a lone column has neither arrow.
  if (column + 1 < columns) {
    row.child(
        arrow_button("kb-r", column, index, "▶").on_click(card_click(self, on_card_right_click, column, index, id)));
  }
  row.child(delete_cross(ui::ElementId("kb-del", c, k)).on_click(card_click(self, on_card_delete_click, column, index, id)));
  return row;
}

// `column` must be below board->size(), as it is indexed unchecked. The row callback holds its own
// share of `board`, so the copy outlives this call for as long as the list keeps the callback.
ui::AnyElement kanban_column(brackwin_core::i18n::Lang lang, size_t column, const std::shared_ptr<const std::vector<KanbanColumn>>& board,
                             ui::ListState cards, const ui::WeakEntity<RootView>& self, RootCx& cx) {
  const KanbanColumn& col = (*board)[column];
  auto box = ui::div()
                 .id(ui::ElementId("kb-col", static_cast<int64_t>(column)))
                 .flex()
                 .flex_col()
                 .flex_1()
                 .flex_basis(ui::px(0))
                 .min_w(ui::px(0))
                 .p(ui::rem(0.5))
                 .gap(ui::rem(0.25))
                 .rounded(ui::rem(0.5))
                 .bg(theme(1))
                 .on_drop<DraggedKanbanCard>([self, column](const DraggedKanbanCard& d, ui::Window&, ui::App& app) {
                   with_view(self, app, [&](RootView& v, RootCx& cx) { on_column_drop(v, d, column, cx); });
                 });
  box.child(ui::div()
                .id(ui::ElementId("kb-col-title", static_cast<int64_t>(column)))
                .flex_shrink_0()
                .pb(ui::rem(0.25))
                .text_size(ui::rem(0.75))
                .font_weight(600)
                .text_color(theme(8))
                .truncate()
                .child(fmt::format("{} ({})", brackwin_core::kanban::shown_column_title(lang, col.title),
                                   col.cards.size())));
  // The space below the cards is the list's; a drop there still reaches the column.
  box.child(planner_list(ui::ElementId("kb-cards", static_cast<int64_t>(column)), std::move(cards),
                     [board, column, self](size_t k, ui::Window&, ui::App&) -> ui::AnyElement {
                       const auto& cards = (*board)[column].cards;
                       // The list's keys are declared apart from this copy, so an index past its
                       // end yields an empty element instead of a read out of bounds.
                       if (k >= cards.size()) return ui::AnyElement();
                       // The column's gap between cards, inside the item.
                       return ui::div()
                           .when(k > 0, [](ui::Div& d) { d.pt(ui::rem(0.25)); })
                           .child(kanban_card(column, k, cards[k], board->size(), self));
                     },
                     lang, cx));
  return box;
}

ui::AnyElement render_kanban_body(RootView& v, RootCx& cx) {
  // One copy under the lock; nothing below holds it, and the card lists draw from it.
  auto columns = std::make_shared<std::vector<KanbanColumn>>();
  {
    std::lock_guard lock(v.planner.store->mutex);
    *columns = v.planner.store->store.kanban.columns;
  }
  // The list states live in the view, not in the render, and are only ever added: when a board
  // goes from four columns to three, the fourth state stays and the loop below passes it by.
  auto& lists = v.planner.kanban_lists;
  auto& keys = v.planner.kanban_keys;
  while (lists.size() < columns->size()) lists.emplace_back(0, ui::ListAlignment::Top, 400);
  // Keeps one key slot per list, which makes keys[c] valid for each column drawn.
  keys.resize(lists.size());
  auto board = ui::div()
                   .id("kb-board")
                   .flex()
                   .flex_row()
                   .size_full()
                   .p(ui::rem(1))
                   .gap(ui::rem(0.5));
  const auto self = cx.weak_entity();
  const std::shared_ptr<const std::vector<KanbanColumn>> shown = columns;
  for (size_t c = 0; c < shown->size(); ++c) {
    // Cards are keyed by id, so a move elsewhere in the column leaves the view in place.
    std::vector<uint64_t> ids;
    ids.reserve((*shown)[c].cards.size());
    // Ids go in drawing order, so key k belongs to the card that the row callback builds for k.
    for (const auto& card : (*shown)[c].cards) ids.push_back(card.id);
    lists[c].declare_keys(keys[c], std::move(ids));
    board.child(kanban_column(v.model.lang, c, shown, lists[c], self, cx));
  }
  return board;
}

void on_card_label_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    if (!holds(board, column, index, id)) return;
    // A reference into the live card, so the next label follows from its present value: two clicks
    // before a redraw advance it two steps.
    auto& label = board.columns[column].cards[index].label;
    label = next_label(label);
  });
}

// Once the card has left this position, a second click from the same drawing fails the id check,
// so it cannot carry the card a further column.
void on_card_left_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    if (holds(board, column, index, id)) board.move_card(column, index, -1);
  });
}

// Only the card's own position is checked here; whether the live board still has a column to the
// right is left to move_card.
void on_card_right_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    if (holds(board, column, index, id)) board.move_card(column, index, +1);
  });
}

void on_card_delete_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    if (!holds(board, column, index, id)) return;
    auto& cards = board.columns[column].cards;
    // holds has proved index < cards.size(), so the iterator is valid. Later cards shift down by
    // one: after card 1 goes, a repeated click finds another id there, or none, and deletes
    // nothing.
    cards.erase(cards.begin() + static_cast<std::ptrdiff_t>(index));
  });
}

void on_card_drop(RootView& v, const DraggedKanbanCard& dragged, size_t column, size_t index, uint64_t id,
                  RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    // Both ends must still match; if either card has moved, the whole drop is ignored rather than
    // aimed at whatever took its place.
    if (!holds(board, dragged.column, dragged.card, dragged.id) || !holds(board, column, index, id)) return;
    board.move_card_to(dragged.column, dragged.card, column, index);
  });
}

void on_column_drop(RootView& v, const DraggedKanbanCard& dragged, size_t column, RootCx& cx) {
  change_board(v, cx, [&](KanbanBoard& board) {
    // There is no target card to check here, so the column itself is tested before it is indexed
    // below.
    if (column >= board.columns.size() || !holds(board, dragged.column, dragged.card, dragged.id)) return;
    // The size is taken before the move and counts the dragged card if it is already here: in its
    // own column of three cards the target index is 3, not 2.
    board.move_card_to(dragged.column, dragged.card, column, board.columns[column].cards.size());
  });
}

}  // namespace brackwin::planner
