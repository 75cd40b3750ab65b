#pragma once
// The planner's kanban board: columns of cards addressed by position, and the two
// card moves of the board view and the agents' tools.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::kanban {

struct KanbanCard {
  uint64_t id = 0;
  std::string title;
  std::optional<uint8_t> label;  // 0..5 written by the program; larger values kept
  bool operator==(const KanbanCard&) const = default;
};

struct KanbanColumn {
  std::string title;
  std::vector<KanbanCard> cards;  // top to bottom
  bool operator==(const KanbanColumn&) const = default;
};

struct KanbanBoard {
  std::vector<KanbanColumn> columns;  // left to right
  uint64_t next_id = 1;               // the id the next new card receives
  bool operator==(const KanbanBoard&) const = default;

  // Three empty columns "할 일", "진행 중", "완료"; next_id 1.
  static KanbanBoard default_board();

  // Moves card `index` of `column` to the bottom of column + step (signed 32-bit
  // arithmetic). Nothing happens for a missing source or target column, a zero step
  // or a card index outside the column. True when the board changed.
  bool move_card(size_t column, size_t index, int32_t step);

  // Moves a card to position `to_index` of `to_column`, the index counting positions
  // as they were before the card was taken out; an index at or past the end appends.
  // True when the board changed shape (a card was taken and put back).
  bool move_card_to(size_t from_column, size_t from_index, size_t to_column, size_t to_index);
};

// The title a column shows in `lang`. The default columns keep their Korean titles in
// the stored board (agents and older files know them by those) and show them
// translated; a title the user or an agent wrote shows as stored.
std::string_view shown_column_title(i18n::Lang lang, std::string_view stored);

}  // namespace brackwin_core::kanban
