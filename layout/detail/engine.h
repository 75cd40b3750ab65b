#pragma once
// Private to layout/: the engine's node storage and sizing core (layout.cpp), shared
// with the flex algorithm (flex.cpp).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "layout/layout.h"

namespace layout {

namespace detail {

using Opt = std::optional<float>;
inline constexpr float kInf = std::numeric_limits<float>::infinity();

struct OptSize {
  Opt w, h;
};

struct SizeResult {
  float w = 0, h = 0;
  Opt baseline;
};

inline float clampf(float v, Opt lo, Opt hi) {
  // A maximum below the minimum loses, as in CSS.
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;
  return v;
}

inline Opt sub(Opt a, float b) {
  if (!a) return std::nullopt;
  return std::max(0.0f, *a - b);
}

inline AvailableSpace sub_avail(AvailableSpace a, float b) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - b));
  return a;
}

// A box's padding, border and margins in pixels.
struct Resolved {
  Edges<float> padding, border, margin;
  Edges<bool> margin_auto;
  float pb_h() const { return padding.left + padding.right + border.left + border.right; }
  float pb_v() const { return padding.top + padding.bottom + border.top + border.bottom; }
};

Resolved resolve_box(const Style& s, Opt parent_inner_width);

inline bool is_row(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
inline bool is_reverse(FlexDirection d) { return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse; }

}  // namespace detail

struct Tree::Node {
  Style style;
  NodeId parent = kNoNode, first = kNoNode, last = kNoNode, next = kNoNode;
  MeasureFn measure;
  NodeLayout layout;

  struct CacheEntry {
    detail::OptSize known;
    detail::OptSize parent;
    AvailableSpace aw, ah;
    uint8_t own_size = 0;  // Impl::OwnSize
    detail::SizeResult result;
  };
  // Enough for the questions one pass puts to a container: its min-content and
  // max-content sizes, the sizes at its final width, and the final layout's.
  static constexpr uint8_t kCacheSize = 8;
  CacheEntry cache[kCacheSize];
  uint8_t cache_len = 0;
  uint8_t cache_next = 0;
  uint32_t cache_generation = 0;

  // A leaf's measure answers of the current pass (see Tree::Impl::measure).
  struct MeasureEntry {
    MeasureInput in;
    Measured out;
  };
  MeasureEntry measured[4];
  uint8_t measured_len = 0;
  uint8_t measured_next = 0;
  uint32_t measured_generation = 0;
};

struct Tree::Impl {
  using Opt = detail::Opt;
  using OptSize = detail::OptSize;
  using SizeResult = detail::SizeResult;
  using Resolved = detail::Resolved;

  Tree& t;

  Node& node(NodeId id) { return t.nodes_[id]; }

  // The heart of the engine: the border-box size of a node given what is already
  // known, and when `perform` is set, the final placement of its children.
  // `own_size` false: the node's own width or height style is left out on that axis
  // (the content-based size of a flex item); such answers are cached apart.
  enum class OwnSize : uint8_t { Both, NoWidth, NoHeight };
  SizeResult compute(NodeId id, OptSize known, OptSize parent_inner, AvailableSpace aw, AvailableSpace ah,
                     bool perform, OwnSize own_size = OwnSize::Both);

  void hide_subtree(NodeId id);

  // The leaf's measure callback, asked at most once per distinct question in a pass.
  Measured measure(Node& n, const MeasureInput& in);
  static bool answers(const Node::MeasureEntry& e, const MeasureInput& in);

  SizeResult compute_leaf(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw, AvailableSpace ah,
                          Opt min_w, Opt max_w, Opt min_h, Opt max_h);

  // A flex container (or a block box, laid out as a column); in flex.cpp.
  SizeResult compute_flex(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw, AvailableSpace ah,
                          Opt min_w, Opt max_w, Opt min_h, Opt max_h, bool perform);
  class FlexLayout;

  void snap_subtree(NodeId id, float abs_x, float abs_y);

  // A flex item while its container is laid out.
  struct Item {
    NodeId id;
    const Style* s;
    Resolved box;
    Opt size_main, size_cross;
    Opt min_main, max_main, min_cross, max_cross;
    bool min_main_auto = false;
    bool min_main_ready = false;
    float grow = 0, shrink = 0;
    float base = 0, hypo = 0, target = 0;
    float cross = 0;
    Opt baseline;
    float margin_main_start = 0, margin_main_end = 0, margin_cross_start = 0, margin_cross_end = 0;
    bool auto_main_start = false, auto_main_end = false, auto_cross_start = false, auto_cross_end = false;
    AlignSelf align = AlignSelf::Start;
    bool frozen = false;
    float violation = 0;
    float pos_main = 0, pos_cross = 0;
    Opt known_cross_for_measure;
    float outer_hypo() const { return hypo + margin_main_start + margin_main_end; }
    float outer_target() const { return target + margin_main_start + margin_main_end; }
    float outer_cross() const { return cross + margin_cross_start + margin_cross_end; }
  };

  struct Line {
    size_t begin = 0, end = 0;
    float cross = 0;
    float pos = 0;
    float max_ascent = 0;
  };

  // Work lists from a per-depth pool: no allocation once the tree was laid out.
  struct ScratchLevel {
    Impl& impl;
    size_t depth;
    explicit ScratchLevel(Impl& i);
    ~ScratchLevel();
    std::vector<Item>& items();
    std::vector<Line>& lines();
    std::vector<NodeId>& absolutes();
  };
};

}  // namespace layout
