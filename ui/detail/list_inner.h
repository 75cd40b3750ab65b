#pragma once
// Shared state of a virtual list and the per-frame element data. Private to ui/.

#include <unordered_map>
#include <vector>

#include "layout/layout.h"
#include "ui/list.h"

namespace ui::detail {

struct Node;

struct ListInner {
  size_t count = 0;
  ListAlignment alignment = ListAlignment::Top;
  float overdraw = 800;
  std::vector<float> heights;
  std::vector<uint8_t> measured;
  std::vector<double> fenwick;  // prefix sums of `heights`
  float estimate = 24;
  bool have_estimate = false;
  ListAnchor anchor;
  bool follow_end = false;
  std::optional<size_t> reveal;
  std::optional<Bounds> viewport;
  float width = -1;
  std::optional<float> drag_height;
  bool laid_out = false;
  bool scrolled = false;  // since the last layout
  std::function<void(const ListScrollEvent&, Window&, App&)> on_scroll;

  void rebuild();
  void set_height(size_t i, float h);
  // Sum of the heights of items [0, i).
  double prefix(size_t i) const;
  double total() const { return prefix(count); }
  // The item at offset y from the top (clamped to the last item).
  size_t find(double y) const;
  double top() const { return prefix(std::min(anchor.item, count)) + anchor.offset; }
  void set_top(double y);
  float viewport_height() const { return viewport ? viewport->height : 0; }
};

struct ListElement {
  ListState state;
  ItemRenderer renderer;
  std::unordered_map<size_t, Node*> rendered;  // this frame's item elements
  std::vector<std::pair<size_t, Node*>> painted;  // in order, for inspection and drawing
  // The items laid out under the window's layout `built_generation` (their root
  // layout nodes): while the window keeps that layout, a paint places them again
  // without measuring them.
  uint64_t built_generation = 0;
  std::unordered_map<size_t, layout::NodeId> built;
  bool scrollbar = false;  // drawn with this range and position
  float bar_range = 0, bar_scrolled = 0;
};

}  // namespace ui::detail
