/*
 * Keeps a fixed table of pane arrangements and answers lookups from it. A stored key is turned
 * into a layout value, which then indexes the same table for its key and cells. Neighbour search
 * works on those cells alone, by probing one grid position.
 */
#include "brackwin_core/split_layout.h"

#include <array>

namespace brackwin_core::split {

namespace {

struct LayoutDef {
  std::string_view key;
  std::span<const Cell> cells;
};

// Each cell reads row, column, row span, column span. Within a layout the cells cover the grid
// without overlapping, so a position belongs to one pane.
constexpr std::array<Cell, 1> kSingle{{{0, 0, 2, 2}}};
constexpr std::array<Cell, 2> kLeftRight{{{0, 0, 2, 1}, {0, 1, 2, 1}}};
constexpr std::array<Cell, 2> kTopBottom{{{0, 0, 1, 2}, {1, 0, 1, 2}}};
constexpr std::array<Cell, 4> kQuad{{{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}}};
constexpr std::array<Cell, 3> kLeftStackRight{{{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}}};
constexpr std::array<Cell, 3> kThreeColumn{{{0, 0, 2, 1}, {0, 1, 2, 1}, {0, 2, 2, 1}}};

// Entries must stay in the order of `SplitLayout::Value`: `from_key` casts the index to a value,
// and `key` and `slots` index by it.
const std::array<LayoutDef, 6> kLayouts{{
    {"single", kSingle},
    {"left_right", kLeftRight},
    {"top_bottom", kTopBottom},
    {"quad", kQuad},
    {"left_stack_right", kLeftStackRight},
    {"three_column", kThreeColumn},
}};

constexpr int kRows = 2;

}  // namespace

std::optional<SplitLayout> SplitLayout::from_key(std::string_view key) {
  for (size_t i = 0; i < kLayouts.size(); ++i) {
    if (kLayouts[i].key == key) return SplitLayout(static_cast<Value>(i));
  }
  return std::nullopt;
}

std::string_view SplitLayout::key() const { return kLayouts[value_].key; }

std::span<const Cell> SplitLayout::slots() const { return kLayouts[value_].cells; }

std::optional<size_t> SplitLayout::neighbor(size_t pane, Direction direction) const {
  const auto cells = slots();
  if (pane >= cells.size()) return std::nullopt;
  const Cell& from = cells[pane];
  int row = from.row;
  int col = from.col;
  // Steps from the cell's top-left corner, past its span for Down and Right. In left_stack_right,
  // Right from pane 1 probes (1, 1) and finds pane 2, but Left from pane 2 probes (0, 0) and finds
  // pane 0.
  switch (direction) {
    case Direction::Up: row = from.row - 1; break;
    case Direction::Down: row = from.row + from.row_span; break;
    case Direction::Left: col = from.col - 1; break;
    case Direction::Right: col = from.col + from.col_span; break;
  }
  if (row < 0 || row >= kRows || col < 0 || col >= columns()) return std::nullopt;
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    if (row >= c.row && row < c.row + c.row_span && col >= c.col && col < c.col + c.col_span) {
      if (i == pane) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace brackwin_core::split
