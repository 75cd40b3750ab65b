#pragma once
// Arrangements of the workbench's agent panes on a grid of 2 rows and 2 columns
// (3 columns for three_column), with each pane's cell and a pane's neighbours.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace brackwin_core::split {

enum class Direction : uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

struct Cell {
  int row = 0;
  int col = 0;
  int row_span = 1;
  int col_span = 1;

  bool operator==(const Cell&) const = default;
};

class SplitLayout {
 public:
  enum Value : uint8_t {
    Single = 0,
    LeftRight = 1,
    TopBottom = 2,
    Quad = 3,
    LeftStackRight = 4,
    ThreeColumn = 5,
  };

  constexpr SplitLayout() = default;
  constexpr SplitLayout(Value value) : value_(value) {}  // NOLINT: a layout is its value
  constexpr operator Value() const { return value_; }    // NOLINT: usable in switch

  // The stored key ("single", "left_right", ...): exact match, anything else is none.
  static std::optional<SplitLayout> from_key(std::string_view key);
  std::string_view key() const;

  // Cells in pane order.
  std::span<const Cell> slots() const;
  size_t pane_count() const { return slots().size(); }
  int columns() const { return value_ == ThreeColumn ? 3 : 2; }

  // The first pane (in pane order) whose cell covers the grid position next to
  // `pane`'s cell in `direction`; none off the grid, for the pane itself, or for a
  // pane index past the layout's panes.
  std::optional<size_t> neighbor(size_t pane, Direction direction) const;

 private:
  Value value_ = Single;
};

}  // namespace brackwin_core::split
