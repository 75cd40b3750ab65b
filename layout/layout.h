#pragma once
// Box layout engine: CSS flexbox and block stacking over a tree of nodes, with measure
// callbacks for leaves whose size comes from their content (text, images).
//
// Knows pixels and percentages only; callers convert their own units first. Has no
// dependency on any toolkit, so it can run on any thread (one Tree per thread).
//
//   layout::Tree t;
//   auto root = t.add(style);            // style: layout::Style
//   auto child = t.add(child_style);
//   t.append_child(root, child);
//   t.compute(root, 1440, 900);
//   t.layout(child).snapped;             // whole-pixel bounds in root coordinates

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace layout {

struct Dimension {
  enum Kind : uint8_t { Auto, Px, Percent };
  Kind kind = Auto;
  float value = 0;

  bool is_auto() const { return kind == Auto; }
  // The length in pixels; percentages need a definite base.
  std::optional<float> resolve(std::optional<float> base) const {
    if (kind == Px) return value;
    if (kind == Percent && base) return *base * value / 100.0f;
    return std::nullopt;
  }
  float resolve_or_zero(std::optional<float> base) const { return resolve(base).value_or(0.0f); }
  bool operator==(const Dimension&) const = default;
};

inline Dimension px(float v) { return {Dimension::Px, v}; }
inline Dimension pct(float v) { return {Dimension::Percent, v}; }
inline Dimension auto_dim() { return {}; }

template <typename T>
struct Edges {
  T left{}, top{}, right{}, bottom{};
  static Edges all(T v) { return {v, v, v, v}; }
  bool operator==(const Edges&) const = default;
};

enum class Display : uint8_t { Block, Flex, None };
enum class Position : uint8_t { Relative, Absolute };
enum class FlexDirection : uint8_t { Row, Column, RowReverse, ColumnReverse };
enum class FlexWrap : uint8_t { NoWrap, Wrap, WrapReverse };
enum class JustifyContent : uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { Start, End, Center, Baseline, Stretch };
enum class AlignSelf : uint8_t { Auto, Start, End, Center, Baseline, Stretch };
enum class AlignContent : uint8_t { Start, End, Center, Stretch, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };

// Sizes are border-box sizes (padding and border included).
struct Style {
  Display display = Display::Block;
  Position position = Position::Relative;
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  JustifyContent justify = JustifyContent::Start;
  AlignItems align_items = AlignItems::Stretch;
  AlignSelf align_self = AlignSelf::Auto;
  AlignContent align_content = AlignContent::Stretch;
  float grow = 0;
  float shrink = 1;
  Dimension basis;
  Dimension width, height;
  Dimension min_width, min_height;  // auto: the automatic minimum of flex items
  Dimension max_width, max_height;  // auto: none
  Edges<Dimension> margin = Edges<Dimension>::all(px(0));  // auto margins absorb free space
  Edges<Dimension> padding;
  Edges<float> border;
  Edges<Dimension> inset;            // top/left/right/bottom of absolute boxes
  Dimension gap_row, gap_column;     // between lines / between items of a line
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
};

struct AvailableSpace {
  enum Kind : uint8_t { Definite, MinContent, MaxContent };
  Kind kind = MaxContent;
  float value = 0;

  static AvailableSpace definite(float v) { return {Definite, v}; }
  static AvailableSpace min_content() { return {MinContent, 0}; }
  static AvailableSpace max_content() { return {MaxContent, 0}; }
  bool is_definite() const { return kind == Definite; }
  bool operator==(const AvailableSpace&) const = default;
};

// What a measure callback is asked: a size of the content box, given the sizes that
// are already fixed and the space available. Within one compute() a callback is asked
// each distinct question once: a known side also matches an earlier answer of exactly
// that size, and questions that differ only in the available height share an answer
// (a leaf's content flows across its width).
struct MeasureInput {
  std::optional<float> known_width, known_height;
  AvailableSpace available_width, available_height;
};

struct Measured {
  float width = 0, height = 0;
  std::optional<float> baseline;  // from the content box top
};

using MeasureFn = std::function<Measured(const MeasureInput&)>;

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  float right() const { return x + width; }
  float bottom() const { return y + height; }
  bool operator==(const Rect&) const = default;
};

struct NodeLayout {
  Rect rect;               // relative to the parent's border box, unrounded
  Rect snapped;            // in root coordinates, edges rounded to whole pixels
  float content_width = 0;   // extent of the children plus padding (scroll extent)
  float content_height = 0;
  float baseline = 0;      // first baseline from the border box top
  bool hidden = false;     // display none, or inside such a box
};

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = 0xffffffffu;

class Tree {
 public:
  Tree();
  ~Tree();
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  NodeId add(const Style& style);
  void append_child(NodeId parent, NodeId child);
  void set_measure(NodeId node, MeasureFn fn);
  Style& style(NodeId node);
  const Style& style(NodeId node) const;
  NodeId parent(NodeId node) const;
  std::vector<NodeId> children(NodeId node) const;
  size_t size() const;
  // Drops every node; keeps the storage for the next build.
  void clear();

  // Lays out the subtree of `root` in a viewport of the given size. The root takes
  // its own specified size, else the viewport width and its content height (or the
  // viewport height when `fill_height`).
  void compute(NodeId root, float viewport_width, float viewport_height, bool fill_height = true);
  // Lays out the subtree of `root` in the box `rect` (relative to its parent's border
  // box, as a compute of the whole tree placed it there) whose parent's border box
  // stands at (`parent_x`, `parent_y`) in root coordinates, unrounded: for a subtree
  // built anew whose box keeps the place and size of the one it replaces, without
  // laying out the rest of the tree again.
  void compute_in_place(NodeId root, Rect rect, float parent_x, float parent_y);

  const NodeLayout& layout(NodeId node) const;

  // Scroll range of a box: how far its content reaches past its padding box.
  float scroll_range_x(NodeId node) const;
  float scroll_range_y(NodeId node) const;

  // Number of measure callback calls since the tree was made (for tests of caching).
  uint64_t measure_calls() const { return measure_calls_; }
  // Number of containers whose min-content size was computed (not answered from the
  // pass's cache) since the tree was made; within one compute() each container's
  // min-content size is worked out about once.
  uint64_t min_content_computations() const { return min_content_computations_; }

 private:
  struct Impl;
  friend struct Impl;
  struct Node;
  struct Scratch;  // per-depth work lists, kept between passes
  std::vector<Node> nodes_;
  std::unique_ptr<Scratch> scratch_;
  uint64_t measure_calls_ = 0;
  uint64_t min_content_computations_ = 0;
  uint32_t generation_ = 0;
};

}  // namespace layout
