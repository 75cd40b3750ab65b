/*
 * Builds the default board, translates its column titles for display, and moves cards within or
 * between columns. A card's position is nothing but its place in its column's vector, so both
 * moves check the columns and the source index before they take the card out, and a move that
 * returns false leaves the board as it was.
 */
#include "brackwin_core/kanban.h"

#include <algorithm>
#include <limits>

namespace brackwin_core::kanban {

namespace {

// The default columns, left to right; their stored titles are the Korean texts.
constexpr std::string_view kDefaultColumnKeys[] = {"kanban.column.todo", "kanban.column.doing", "kanban.column.done"};

}  // namespace

KanbanBoard KanbanBoard::default_board() {
  KanbanBoard board;
  for (std::string_view key : kDefaultColumnKeys) {
    board.columns.push_back(KanbanColumn{std::string(i18n::t(i18n::Lang::Korean, key)), {}});
  }
  board.next_id = 1;
  return board;
}

std::string_view shown_column_title(i18n::Lang lang, std::string_view stored) {
  for (std::string_view key : kDefaultColumnKeys) {
    // The match is on the text alone, so a column that a user gave the same Korean title is
    // translated as well.
    if (stored == i18n::t(i18n::Lang::Korean, key)) return i18n::t(lang, key);
  }
  return stored;
}

bool KanbanBoard::move_card(size_t column, size_t index, int32_t step) {
  if (column > static_cast<size_t>(std::numeric_limits<int32_t>::max())) return false;
  // Added in 64 bits, so the sum cannot overflow before its range is checked.
  const int64_t target = static_cast<int64_t>(column) + step;
  // The sum is taken in 32 bits; one that leaves that range names no column either.
  if (target < 0 || target > std::numeric_limits<int32_t>::max()) return false;
  const auto to = static_cast<size_t>(target);
  if (column >= columns.size() || to == column || to >= columns.size()) return false;
  auto& source = columns[column].cards;
  if (index >= source.size()) return false;
  KanbanCard card = std::move(source[index]);
  source.erase(source.begin() + static_cast<std::ptrdiff_t>(index));
  columns[to].cards.push_back(std::move(card));
  return true;
}

bool KanbanBoard::move_card_to(size_t from_column, size_t from_index, size_t to_column,
                               size_t to_index) {
  if (from_column >= columns.size() || to_column >= columns.size()) return false;
  auto& source = columns[from_column].cards;
  if (from_index >= source.size()) return false;
  KanbanCard card = std::move(source[from_index]);
  source.erase(source.begin() + static_cast<std::ptrdiff_t>(from_index));
  size_t at = to_index;
  // Taking the card out moves the later ones up by one: in [A, B, C], moving index 0 to 2 leaves
  // [B, C], so `at` becomes 1 and the result is [B, A, C].
  if (from_column == to_column && from_index < to_index) --at;
  auto& target = columns[to_column].cards;
  at = std::min(at, target.size());
  target.insert(target.begin() + static_cast<std::ptrdiff_t>(at), std::move(card));
  return true;
}

}  // namespace brackwin_core::kanban
