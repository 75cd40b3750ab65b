#include "layout/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "layout/detail/engine.h"

// The tree, the sizing core with its per-pass caches, leaf measuring and rounding. The
// flex algorithm itself is in flex.cpp.

namespace layout {

namespace detail {

Resolved resolve_box(const Style& s, Opt parent_inner_width) {
  Resolved r;
  r.padding = {s.padding.left.resolve_or_zero(parent_inner_width), s.padding.top.resolve_or_zero(parent_inner_width),
               s.padding.right.resolve_or_zero(parent_inner_width),
               s.padding.bottom.resolve_or_zero(parent_inner_width)};
  r.border = s.border;
  r.margin = {s.margin.left.resolve_or_zero(parent_inner_width), s.margin.top.resolve_or_zero(parent_inner_width),
              s.margin.right.resolve_or_zero(parent_inner_width),
              s.margin.bottom.resolve_or_zero(parent_inner_width)};
  r.margin_auto = {s.margin.left.is_auto(), s.margin.top.is_auto(), s.margin.right.is_auto(),
                   s.margin.bottom.is_auto()};
  return r;
}

}  // namespace detail

using namespace detail;

namespace {

float snap(float v) { return std::floor(v + 0.5f); }

bool same(Opt a, Opt b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

}  // namespace

SizeResult Tree::Impl::compute(NodeId id, OptSize known, OptSize parent_inner, AvailableSpace aw, AvailableSpace ah,
                               bool perform, OwnSize own_size) {
  Node& n = node(id);
  const Style& s = n.style;

  if (s.display == Display::None) {
    if (perform) hide_subtree(id);
    return {};
  }

  if (n.first != kNoNode && !n.measure) {
    // A container's content height is both its min-content and its max-content
    // height: one question, one cache entry.
    if (ah.kind == AvailableSpace::MinContent) ah = AvailableSpace::max_content();
    // Its min-content width does not depend on the height it is offered (a wrapping
    // column's aside): asked the same way from every caller, it is worked out once.
    const bool column_wrap = s.display == Display::Flex && !is_row(s.direction) && s.wrap != FlexWrap::NoWrap;
    if (aw.kind == AvailableSpace::MinContent && !known.w && !column_wrap) {
      known.h.reset();
      parent_inner.h.reset();
      ah = AvailableSpace::max_content();
    }
  }
  // Leaving out a size the node does not have asks the ordinary question.
  if ((own_size == OwnSize::NoWidth && s.width.is_auto()) || (own_size == OwnSize::NoHeight && s.height.is_auto()))
    own_size = OwnSize::Both;
  if (!perform) {
    if (n.cache_generation != t.generation_) {
      n.cache_generation = t.generation_;
      n.cache_len = 0;
      n.cache_next = 0;
    }
    for (uint8_t i = 0; i < n.cache_len; ++i) {
      auto& e = n.cache[i];
      if (same(e.known.w, known.w) && same(e.known.h, known.h) && same(e.parent.w, parent_inner.w) &&
          same(e.parent.h, parent_inner.h) && e.aw == aw && e.ah == ah &&
          e.own_size == static_cast<uint8_t>(own_size))
        return e.result;
    }
  }

  Resolved box = resolve_box(s, parent_inner.w);
  Opt min_w = s.min_width.resolve(parent_inner.w), max_w = s.max_width.resolve(parent_inner.w);
  Opt min_h = s.min_height.resolve(parent_inner.h), max_h = s.max_height.resolve(parent_inner.h);
  // Border-box sizing: never smaller than padding plus border.
  min_w = std::max(min_w.value_or(0.0f), box.pb_h());
  min_h = std::max(min_h.value_or(0.0f), box.pb_v());
  if (!known.w && own_size != OwnSize::NoWidth) {
    if (auto w = s.width.resolve(parent_inner.w)) known.w = clampf(*w, min_w, max_w);
  }
  if (!known.h && own_size != OwnSize::NoHeight) {
    if (auto h = s.height.resolve(parent_inner.h)) known.h = clampf(*h, min_h, max_h);
  }

  SizeResult result;
  if (n.measure) {
    result = compute_leaf(id, known, box, aw, ah, min_w, max_w, min_h, max_h);
  } else if (n.first == kNoNode) {
    result.w = known.w ? *known.w : clampf(box.pb_h(), min_w, max_w);
    result.h = known.h ? *known.h : clampf(box.pb_v(), min_h, max_h);
  } else if (known.w && known.h && !perform) {
    // Both sides fixed: the content does not matter for the size. The baseline is
    // synthesised from the bottom edge.
    result.w = *known.w;
    result.h = *known.h;
  } else {
    if (aw.kind == AvailableSpace::MinContent || ah.kind == AvailableSpace::MinContent)
      ++t.min_content_computations_;
    result = compute_flex(id, known, box, aw, ah, min_w, max_w, min_h, max_h, perform);
  }

  if (perform) {
    n.layout.rect.width = result.w;
    n.layout.rect.height = result.h;
    n.layout.baseline = result.baseline.value_or(result.h);
    n.layout.hidden = false;
    if (n.first == kNoNode) {
      n.layout.content_width = result.w - box.border.left - box.border.right;
      n.layout.content_height = result.h - box.border.top - box.border.bottom;
    }
  } else {
    auto& e = n.cache[n.cache_next];
    e = {known, parent_inner, aw, ah, static_cast<uint8_t>(own_size), result};
    n.cache_next = static_cast<uint8_t>((n.cache_next + 1) % Node::kCacheSize);
    n.cache_len = std::min<uint8_t>(Node::kCacheSize, n.cache_len + 1);
  }
  return result;
}

void Tree::Impl::hide_subtree(NodeId id) {
  Node& n = node(id);
  n.layout = NodeLayout{};
  n.layout.hidden = true;
  for (NodeId c = n.first; c != kNoNode; c = node(c).next) hide_subtree(c);
}

// Whether an earlier answer also answers `in`. A known side matches the same known
// side, or an answer that came out at exactly that size (content laid out at the width
// it chose for itself is laid out the same way). An open width must have been asked
// with the same available width. The available height is not compared: a leaf's
// content flows across its width, so the height it is offered never changes its size.
bool Tree::Impl::answers(const Node::MeasureEntry& e, const MeasureInput& in) {
  if (in.known_width) {
    if (e.in.known_width ? *e.in.known_width != *in.known_width : e.out.width != *in.known_width) return false;
  } else if (e.in.known_width || !(e.in.available_width == in.available_width)) {
    return false;
  }
  if (in.known_height) {
    if (e.in.known_height ? *e.in.known_height != *in.known_height : e.out.height != *in.known_height) return false;
  } else if (e.in.known_height) {
    return false;
  }
  return true;
}

// The leaf's measure callback, asked at most once per distinct question in a pass.
// Answers are kept for one compute() only, since callers may change what a callback
// reads between passes.
Measured Tree::Impl::measure(Node& n, const MeasureInput& in) {
  if (n.measured_generation != t.generation_) {
    n.measured_generation = t.generation_;
    n.measured_len = 0;
    n.measured_next = 0;
  }
  for (uint8_t i = 0; i < n.measured_len; ++i) {
    if (answers(n.measured[i], in)) return n.measured[i].out;
  }
  ++t.measure_calls_;
  Measured m = n.measure(in);
  n.measured[n.measured_next] = {in, m};
  n.measured_next = static_cast<uint8_t>((n.measured_next + 1) % 4);
  n.measured_len = std::min<uint8_t>(4, n.measured_len + 1);
  return m;
}

SizeResult Tree::Impl::compute_leaf(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw,
                                    AvailableSpace ah, Opt min_w, Opt max_w, Opt min_h, Opt max_h) {
  Node& n = node(id);
  SizeResult r;
  if (known.w && known.h) {
    // Still ask for the baseline, through the same (cached) callback.
    MeasureInput in{sub(known.w, box.pb_h()), sub(known.h, box.pb_v()), sub_avail(aw, box.pb_h()),
                    sub_avail(ah, box.pb_v())};
    Measured m = measure(n, in);
    r.w = *known.w;
    r.h = *known.h;
    if (m.baseline) r.baseline = *m.baseline + box.padding.top + box.border.top;
    return r;
  }
  MeasureInput in{sub(known.w, box.pb_h()), sub(known.h, box.pb_v()), sub_avail(aw, box.pb_h()),
                  sub_avail(ah, box.pb_v())};
  Measured m = measure(n, in);
  r.w = known.w ? *known.w : clampf(m.width + box.pb_h(), min_w, max_w);
  r.h = known.h ? *known.h : clampf(m.height + box.pb_v(), min_h, max_h);
  if (m.baseline) r.baseline = *m.baseline + box.padding.top + box.border.top;
  return r;
}

void Tree::Impl::snap_subtree(NodeId id, float abs_x, float abs_y) {
  Node& n = node(id);
  if (n.layout.hidden) return;
  float x = abs_x + n.layout.rect.x, y = abs_y + n.layout.rect.y;
  float l = snap(x), t = snap(y), r = snap(x + n.layout.rect.width), b = snap(y + n.layout.rect.height);
  n.layout.snapped = {l, t, r - l, b - t};
  for (NodeId c = n.first; c != kNoNode; c = node(c).next) snap_subtree(c, x, y);
}

struct Tree::Scratch {
  struct Level {
    std::vector<Impl::Item> items;
    std::vector<Impl::Line> lines;
    std::vector<NodeId> absolutes;
  };
  std::vector<std::unique_ptr<Level>> levels;  // stable addresses while deeper levels grow
  size_t depth = 0;
};

Tree::Impl::ScratchLevel::ScratchLevel(Impl& i) : impl(i), depth(i.t.scratch_->depth++) {
  auto& levels = impl.t.scratch_->levels;
  if (levels.size() <= depth) levels.push_back(std::make_unique<Scratch::Level>());
  auto& l = *levels[depth];
  l.items.clear();
  l.lines.clear();
  l.absolutes.clear();
}
Tree::Impl::ScratchLevel::~ScratchLevel() { --impl.t.scratch_->depth; }
std::vector<Tree::Impl::Item>& Tree::Impl::ScratchLevel::items() { return impl.t.scratch_->levels[depth]->items; }
std::vector<Tree::Impl::Line>& Tree::Impl::ScratchLevel::lines() { return impl.t.scratch_->levels[depth]->lines; }
std::vector<NodeId>& Tree::Impl::ScratchLevel::absolutes() { return impl.t.scratch_->levels[depth]->absolutes; }

Tree::Tree() : scratch_(std::make_unique<Scratch>()) {}
Tree::~Tree() = default;

NodeId Tree::add(const Style& style) {
  nodes_.emplace_back();
  nodes_.back().style = style;
  return static_cast<NodeId>(nodes_.size() - 1);
}

void Tree::append_child(NodeId parent, NodeId child) {
  Node& p = nodes_[parent];
  Node& c = nodes_[child];
  c.parent = parent;
  c.next = kNoNode;
  if (p.last == kNoNode) {
    p.first = p.last = child;
  } else {
    nodes_[p.last].next = child;
    p.last = child;
  }
}

void Tree::set_measure(NodeId node, MeasureFn fn) { nodes_[node].measure = std::move(fn); }
Style& Tree::style(NodeId node) { return nodes_[node].style; }
const Style& Tree::style(NodeId node) const { return nodes_[node].style; }
NodeId Tree::parent(NodeId node) const { return nodes_[node].parent; }

std::vector<NodeId> Tree::children(NodeId node) const {
  std::vector<NodeId> out;
  for (NodeId c = nodes_[node].first; c != kNoNode; c = nodes_[c].next) out.push_back(c);
  return out;
}

size_t Tree::size() const { return nodes_.size(); }
void Tree::clear() { nodes_.clear(); }

const NodeLayout& Tree::layout(NodeId node) const { return nodes_[node].layout; }

void Tree::compute(NodeId root, float viewport_width, float viewport_height, bool fill_height) {
  ++generation_;
  Impl impl{*this};
  Node& r = nodes_[root];
  OptSize known;
  OptSize vp{viewport_width, viewport_height};
  Resolved box = resolve_box(r.style, viewport_width);
  if (auto w = r.style.width.resolve(viewport_width)) known.w = *w;
  else known.w = std::max(0.0f, viewport_width - box.margin.left - box.margin.right);
  if (auto h = r.style.height.resolve(viewport_height)) known.h = *h;
  else if (fill_height) known.h = std::max(0.0f, viewport_height - box.margin.top - box.margin.bottom);
  if (!known.h) {
    SizeResult s = impl.compute(root, known, vp, AvailableSpace::definite(viewport_width),
                                AvailableSpace::definite(viewport_height), false);
    known.h = s.h;
  }
  impl.compute(root, known, vp, AvailableSpace::definite(*known.w), AvailableSpace::definite(*known.h), true);
  r.layout.rect.x = box.margin.left;
  r.layout.rect.y = box.margin.top;
  impl.snap_subtree(root, 0, 0);
}

void Tree::compute_in_place(NodeId root, Rect rect, float parent_x, float parent_y) {
  ++generation_;
  Impl impl{*this};
  const OptSize known{rect.width, rect.height};
  impl.compute(root, known, known, AvailableSpace::definite(rect.width), AvailableSpace::definite(rect.height), true);
  Node& r = nodes_[root];
  r.layout.rect.x = rect.x;
  r.layout.rect.y = rect.y;
  impl.snap_subtree(root, parent_x, parent_y);
}

float Tree::scroll_range_x(NodeId node) const {
  const auto& n = nodes_[node];
  float client = n.layout.rect.width - n.style.border.left - n.style.border.right;
  return std::max(0.0f, n.layout.content_width - client);
}

float Tree::scroll_range_y(NodeId node) const {
  const auto& n = nodes_[node];
  float client = n.layout.rect.height - n.style.border.top - n.style.border.bottom;
  return std::max(0.0f, n.layout.content_height - client);
}

}  // namespace layout
