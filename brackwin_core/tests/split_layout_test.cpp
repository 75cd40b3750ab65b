/*
 * Checks that split layouts turn into keys and back, and that their panes have the expected count,
 * grid cells and neighbours.
 */
#include "brackwin_core/split_layout.h"

#include <gtest/gtest.h>

namespace brackwin_core::split {
namespace {

TEST(SplitLayout, KeysAndPaneCounts) {
  const std::vector<std::tuple<std::string, SplitLayout, size_t>> cases = {
      {"single", SplitLayout::Single, 1},         {"left_right", SplitLayout::LeftRight, 2},
      {"top_bottom", SplitLayout::TopBottom, 2},  {"quad", SplitLayout::Quad, 4},
      {"left_stack_right", SplitLayout::LeftStackRight, 3},
      {"three_column", SplitLayout::ThreeColumn, 3},
  };
  for (const auto& [key, layout, panes] : cases) {
    SCOPED_TRACE(key);
    auto parsed = SplitLayout::from_key(key);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, layout);
    EXPECT_EQ(parsed->key(), key);
    EXPECT_EQ(parsed->pane_count(), panes);
  }
  // Keys are matched with their letter case, and an unknown or empty key gives no layout rather
  // than the default one.
  EXPECT_FALSE(SplitLayout::from_key("Quad").has_value());
  EXPECT_FALSE(SplitLayout::from_key("").has_value());
  EXPECT_EQ(SplitLayout().key(), "single");
  const auto lsr = SplitLayout(SplitLayout::LeftStackRight).slots();
  // The cells read as row, column, rows spanned and columns spanned: {0, 1, 2, 1} is pane 2, which
  // starts in row 0, column 1 and covers both rows beside the stack.
  EXPECT_EQ(std::vector<Cell>(lsr.begin(), lsr.end()),
            (std::vector<Cell>{{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}}));
}

// Moving stops at the edge and does not wrap, as pane 2 of ThreeColumn has nothing to its right.
// Pane 2 of LeftStackRight touches panes 0 and 1 on its left, and 0 is taken. A pane number past
// the layout, such as 4 in Quad, gives none.
TEST(SplitLayout, Neighbours) {
  using D = Direction;
  constexpr std::optional<size_t> none;
  const std::vector<std::tuple<SplitLayout, size_t, Direction, std::optional<size_t>>> cases = {
      {SplitLayout::LeftStackRight, 0, D::Down, 1},  {SplitLayout::LeftStackRight, 0, D::Right, 2},
      {SplitLayout::LeftStackRight, 2, D::Left, 0},  {SplitLayout::LeftStackRight, 1, D::Up, 0},
      {SplitLayout::LeftStackRight, 2, D::Right, none}, {SplitLayout::LeftStackRight, 1, D::Right, 2},
      {SplitLayout::ThreeColumn, 1, D::Right, 2},    {SplitLayout::ThreeColumn, 2, D::Right, none},
      {SplitLayout::Quad, 1, D::Left, 0},            {SplitLayout::Quad, 1, D::Down, 3},
      {SplitLayout::Quad, 3, D::Up, 1},              {SplitLayout::Quad, 4, D::Up, none},
      {SplitLayout::TopBottom, 0, D::Down, 1},       {SplitLayout::LeftRight, 0, D::Down, none},
  };
  for (const auto& [layout, pane, dir, expected] : cases) {
    SCOPED_TRACE(std::string(layout.key()) + " pane " + std::to_string(pane) + " dir " +
                 std::to_string(static_cast<int>(dir)));
    EXPECT_EQ(layout.neighbor(pane, dir), expected);
  }
  for (auto dir : {D::Up, D::Down, D::Left, D::Right}) {
    EXPECT_EQ(SplitLayout(SplitLayout::Single).neighbor(0, dir), none);
  }
}

}  // namespace
}  // namespace brackwin_core::split
