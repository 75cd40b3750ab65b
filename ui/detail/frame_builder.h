#pragma once
// Frame building, shared by the window's frame step and the painter (a virtual list
// lays out its items while it paints): element state and styles resolved for this
// frame, and the layout tree built from the element tree.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "layout/layout.h"
#include "ui/detail/node.h"
#include "ui/detail/text_system.h"
#include "ui/detail/window_impl.h"

namespace ui::detail {

// A length in pixels; a percentage of `base`, auto as 0.
float resolve_px(Length l, float rem, float base = 0);

// The text layout request of a text element.
TextParams text_params(const Node* n, float rem);
// The layout of a text box of the given width: the natural (unwrapped) layout when it
// fits, which keeps one cache entry per text in the common case.
TextEntry& text_for_width(TextSystem& ts, Node* n, TextParams p, float width);

struct GroupState {
  const std::string* name;
  bool hovered;
};

// Prepares elements (keys, element state, refined styles, inherited text style) and
// builds their layout nodes.
struct Builder {
  App& app;
  Window::Impl& w;
  float rem;
  double now;
  std::vector<GroupState> groups;
  std::unordered_set<uint64_t> seen;

  void prepare(Node* n, Node* parent, size_t index);
  layout::NodeId build(Node* n);
};

}  // namespace ui::detail
