#pragma once
// The kanban view: the body of the workspace shell on the kanban tab. The store's board
// as equal-width columns of cards; a card's label cycles, "◀"/"▶" move it to the end of
// the neighbouring column, "✕" deletes it, and a dragged card lands before the card it
// is dropped on or at the end of the column. It changes only the in-memory store under
// its mutex; the window tick writes workspace.json.
//
// Positions are captured when the board is drawn, and the board may change before the
// click or drop (an agent's move, a reload of the file): every handler acts only while
// the card at the captured position still has the captured id.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brackwin/root_view.h"
#include "brackwin_core/kanban.h"

namespace brackwin::planner {

using brackwin_core::kanban::KanbanCard;
using brackwin_core::kanban::KanbanColumn;

// The payload of a dragged card: where it was drawn, and which card it was.
struct DraggedKanbanCard {
  size_t column = 0;
  size_t card = 0;
  uint64_t id = 0;
};

// Drawn under the pointer while a card is dragged.
struct KanbanDragPreview {
  std::string title;
  ui::AnyElement render() const;
};

// The whole board, from one copy of the columns taken under the store's lock.
ui::AnyElement render_kanban_body(RootView& v, RootCx& cx);
// Column `column` of `board` (this render's copy), its cards drawn by the list `cards`:
// only the cards around the visible part of the column are built.
ui::AnyElement kanban_column(brackwin_core::i18n::Lang lang, size_t column, const std::shared_ptr<const std::vector<KanbanColumn>>& board,
                             ui::ListState cards, const ui::WeakEntity<RootView>& self, RootCx& cx);
ui::AnyElement kanban_card(size_t column, size_t index, const KanbanCard& card, size_t columns,
                           const ui::WeakEntity<RootView>& self);

// ---- Handlers; each re-renders ----
void on_card_label_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx);
void on_card_left_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx);
void on_card_right_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx);
void on_card_delete_click(RootView& v, size_t column, size_t index, uint64_t id, RootCx& cx);
// The dragged card goes before the card (column, index, id) it was dropped on.
void on_card_drop(RootView& v, const DraggedKanbanCard& dragged, size_t column, size_t index, uint64_t id,
                  RootCx& cx);
// The dragged card goes to the end of the column, counted on the live board.
void on_column_drop(RootView& v, const DraggedKanbanCard& dragged, size_t column, RootCx& cx);

}  // namespace brackwin::planner
