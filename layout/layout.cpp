#include "layout/layout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace layout {

namespace {

using Opt = std::optional<float>;
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Size2 {
  float w = 0, h = 0;
};

struct OptSize {
  Opt w, h;
};

struct SizeResult {
  float w = 0, h = 0;
  Opt baseline;
};

float snap(float v) { return std::floor(v + 0.5f); }

float clampf(float v, Opt lo, Opt hi) {
  // A maximum below the minimum loses, as in CSS.
  if (hi && v > *hi) v = *hi;
  if (lo && v < *lo) v = *lo;
  return v;
}

Opt sub(Opt a, float b) {
  if (!a) return std::nullopt;
  return std::max(0.0f, *a - b);
}

AvailableSpace sub_avail(AvailableSpace a, float b) {
  if (a.is_definite()) return AvailableSpace::definite(std::max(0.0f, a.value - b));
  return a;
}

struct Resolved {
  Edges<float> padding, border, margin;
  Edges<bool> margin_auto;
  float pb_h() const { return padding.left + padding.right + border.left + border.right; }
  float pb_v() const { return padding.top + padding.bottom + border.top + border.bottom; }
};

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

bool is_row(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool is_reverse(FlexDirection d) { return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse; }

}  // namespace

struct Tree::Node {
  Style style;
  NodeId parent = kNoNode, first = kNoNode, last = kNoNode, next = kNoNode;
  MeasureFn measure;
  NodeLayout layout;

  struct CacheEntry {
    OptSize known;
    OptSize parent;
    AvailableSpace aw, ah;
    uint8_t own_size = 0;  // Impl::OwnSize
    SizeResult result;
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

namespace {

bool same(Opt a, Opt b) { return a.has_value() == b.has_value() && (!a || *a == *b); }

}  // namespace

struct Tree::Impl {
  Tree& t;

  Node& node(NodeId id) { return t.nodes_[id]; }

  // The heart of the engine: the border-box size of a node given what is already
  // known, and when `perform` is set, the final placement of its children.
  // `own_size` false: the node's own width or height style is left out on that axis
  // (the content-based size of a flex item); such answers are cached apart.
  enum class OwnSize : uint8_t { Both, NoWidth, NoHeight };
  SizeResult compute(NodeId id, OptSize known, OptSize parent_inner, AvailableSpace aw, AvailableSpace ah,
                     bool perform, OwnSize own_size = OwnSize::Both) {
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

  void hide_subtree(NodeId id) {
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
  static bool answers(const Node::MeasureEntry& e, const MeasureInput& in) {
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
  Measured measure(Node& n, const MeasureInput& in) {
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

  SizeResult compute_leaf(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw, AvailableSpace ah,
                          Opt min_w, Opt max_w, Opt min_h, Opt max_h) {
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

  struct ScratchLevel {
    Impl& impl;
    size_t depth;
    explicit ScratchLevel(Impl& i);
    ~ScratchLevel();
    std::vector<Item>& items();
    std::vector<Line>& lines();
    std::vector<NodeId>& absolutes();
  };

  SizeResult compute_flex(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw, AvailableSpace ah,
                          Opt min_w, Opt max_w, Opt min_h, Opt max_h, bool perform) {
    Node& n = node(id);
    const Style& s = n.style;
    const bool block = s.display == Display::Block;
    const FlexDirection dir = block ? FlexDirection::Column : s.direction;
    const bool row = is_row(dir);
    const FlexWrap wrap = block ? FlexWrap::NoWrap : s.wrap;

    // Inner (content-box) sizes.
    OptSize inner{sub(known.w, box.pb_h()), sub(known.h, box.pb_v())};
    AvailableSpace inner_aw = inner.w ? AvailableSpace::definite(*inner.w) : sub_avail(aw, box.pb_h());
    AvailableSpace inner_ah = inner.h ? AvailableSpace::definite(*inner.h) : sub_avail(ah, box.pb_v());

    Opt inner_main = row ? inner.w : inner.h;
    Opt inner_cross = row ? inner.h : inner.w;
    AvailableSpace avail_main = row ? inner_aw : inner_ah;
    AvailableSpace avail_cross = row ? inner_ah : inner_aw;
    Opt min_main_c = row ? min_w : min_h, max_main_c = row ? max_w : max_h;
    Opt min_cross_c = row ? min_h : min_w, max_cross_c = row ? max_h : max_w;
    const float pb_main = row ? box.pb_h() : box.pb_v();
    const float pb_cross = row ? box.pb_v() : box.pb_h();

    const float gap_main = (row ? s.gap_column : s.gap_row).resolve_or_zero(inner_main);
    const float gap_cross = (row ? s.gap_row : s.gap_column).resolve_or_zero(inner_cross);

    // Asked for its min-content width, a row lays its items out at their min-content
    // contributions: side by side, or one under another when it wraps.
    const bool min_content_row = row && !inner_main && avail_main.kind == AvailableSpace::MinContent;

    // 1. Collect the in-flow items and their flex base sizes.
    // Work lists come from a per-depth pool: no allocation once the tree was laid out.
    ScratchLevel level(*this);
    std::vector<Item>& items = level.items();
    std::vector<NodeId>& absolutes = level.absolutes();
    for (NodeId c = n.first; c != kNoNode; c = node(c).next) {
      const Style& cs = node(c).style;
      if (cs.display == Display::None) {
        if (perform) hide_subtree(c);
        continue;
      }
      if (cs.position == Position::Absolute) {
        absolutes.push_back(c);
        continue;
      }
      items.emplace_back();
      Item& it = items.back();
      it.id = c;
      it.s = &cs;
      it.box = resolve_box(cs, inner.w);
      const auto& m = it.box.margin;
      const auto& ma = it.box.margin_auto;
      if (row) {
        it.margin_main_start = m.left; it.margin_main_end = m.right;
        it.margin_cross_start = m.top; it.margin_cross_end = m.bottom;
        it.auto_main_start = ma.left; it.auto_main_end = ma.right;
        it.auto_cross_start = ma.top; it.auto_cross_end = ma.bottom;
      } else {
        it.margin_main_start = m.top; it.margin_main_end = m.bottom;
        it.margin_cross_start = m.left; it.margin_cross_end = m.right;
        it.auto_main_start = ma.top; it.auto_main_end = ma.bottom;
        it.auto_cross_start = ma.left; it.auto_cross_end = ma.right;
      }
      const float item_pb_main = row ? it.box.pb_h() : it.box.pb_v();
      const float item_pb_cross = row ? it.box.pb_v() : it.box.pb_h();
      Dimension size_main = row ? cs.width : cs.height, size_cross = row ? cs.height : cs.width;
      Dimension dmin_main = row ? cs.min_width : cs.min_height, dmax_main = row ? cs.max_width : cs.max_height;
      Dimension dmin_cross = row ? cs.min_height : cs.min_width, dmax_cross = row ? cs.max_height : cs.max_width;
      it.size_main = size_main.resolve(inner_main);
      it.size_cross = size_cross.resolve(inner_cross);
      it.max_main = dmax_main.resolve(inner_main);
      it.max_cross = dmax_cross.resolve(inner_cross);
      it.min_cross = std::max(dmin_cross.resolve(inner_cross).value_or(0.0f), item_pb_cross);
      if (auto mm = dmin_main.resolve(inner_main)) {
        it.min_main = std::max(*mm, item_pb_main);
        it.min_main_ready = true;
      } else {
        Overflow ov = row ? cs.overflow_x : cs.overflow_y;
        if (!block && ov == Overflow::Visible) {
          it.min_main_auto = true;
        } else {
          it.min_main = item_pb_main;
          it.min_main_ready = true;
        }
      }
      // The flex base size takes the item's own size as written; only the hypothetical size is clamped.
      if (it.size_cross) it.size_cross = clampf(*it.size_cross, it.min_cross, it.max_cross);

      AlignSelf a = cs.align_self;
      if (a == AlignSelf::Auto) a = static_cast<AlignSelf>(static_cast<int>(s.align_items) + 1);
      if (block) a = AlignSelf::Stretch;
      it.align = a;
      it.grow = block ? 0.0f : cs.grow;
      it.shrink = block ? 0.0f : cs.shrink;

      // The cross size used while measuring: the item's own, or the stretched size
      // when the container's cross size is already fixed and there is one line.
      it.known_cross_for_measure = it.size_cross;
      if (!it.known_cross_for_measure && a == AlignSelf::Stretch && !it.auto_cross_start && !it.auto_cross_end &&
          wrap == FlexWrap::NoWrap) {
        Opt avail_c = inner_cross;
        if (!avail_c && !row && avail_cross.is_definite()) avail_c = avail_cross.value;
        if (avail_c)
          it.known_cross_for_measure =
              clampf(*avail_c - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      }

      if (min_content_row) {
        // The container's min-content width is made of its items' min-content
        // contributions: their own width, else their content's min-content width,
        // within their limits. The flex base size plays no part.
        it.base = it.size_main ? *it.size_main : content_main(it, row, inner, avail_main, avail_cross, true);
        it.hypo = it.base = clampf(it.base, it.min_main_ready ? it.min_main : Opt(item_pb_main), it.max_main);
        continue;
      }

      // Flex base size. With border-box sizing a basis below the item's padding and
      // border still leaves it a content box of zero, not less.
      Opt basis = block ? std::nullopt : cs.basis.resolve(inner_main);
      if (basis) {
        it.base = *basis;
      } else if (it.size_main) {
        it.base = *it.size_main;
      } else {
        it.base = content_main(it, row, inner, avail_main, avail_cross, false);
      }
      it.base = std::max(it.base, item_pb_main);
      it.hypo = clampf(it.base, it.min_main_ready ? it.min_main : Opt(item_pb_main), it.max_main);
      if (basis && it.min_main_auto) {
        // A definite basis may be smaller than the content: the automatic minimum applies.
        it.hypo = clampf(it.base, min_main_of(it, row, inner, avail_main, avail_cross), it.max_main);
      }
    }

    // 2. Break into lines.
    std::vector<Line>& lines = level.lines();
    float line_limit = kInf;
    if (wrap != FlexWrap::NoWrap) {
      if (inner_main) line_limit = *inner_main;
      else if (max_main_c) line_limit = std::max(0.0f, *max_main_c - pb_main);
      else if (avail_main.is_definite()) line_limit = avail_main.value;
      if (min_content_row) {
        line_limit = 0;
        for (auto& it : items) line_limit = std::max(line_limit, it.outer_hypo());
      }
    }
    {
      Line cur;
      float used = 0;
      for (size_t i = 0; i < items.size(); ++i) {
        float outer = items[i].outer_hypo();
        if (i > cur.begin && used + gap_main + outer > line_limit + 0.001f) {
          cur.end = i;
          lines.push_back(cur);
          cur = Line{};
          cur.begin = i;
          used = outer;
        } else {
          used += (i > cur.begin ? gap_main : 0.0f) + outer;
        }
      }
      cur.end = items.size();
      lines.push_back(cur);
    }

    // 3. The main size the lines are resolved against.
    float container_inner_main;
    if (inner_main) {
      container_inner_main = *inner_main;
    } else {
      float longest = 0;
      for (auto& l : lines) {
        float sum = 0;
        for (size_t i = l.begin; i < l.end; ++i) sum += items[i].outer_hypo() + (i > l.begin ? gap_main : 0.0f);
        longest = std::max(longest, sum);
      }
      // Fit-content: the content size, shrunk to the available space if that is smaller.
      container_inner_main = longest;
      if (avail_main.is_definite() && row && container_inner_main > avail_main.value)
        container_inner_main = avail_main.value;
      if (avail_main.kind == AvailableSpace::MinContent && row) {
        float widest = 0;
        for (auto& it : items) widest = std::max(widest, it.outer_hypo());
        container_inner_main = wrap != FlexWrap::NoWrap ? widest : longest;
      }
      container_inner_main =
          clampf(container_inner_main + pb_main, min_main_c, max_main_c) - pb_main;
      container_inner_main = std::max(0.0f, container_inner_main);
    }

    // 4. Resolve flexible lengths, line by line.
    for (auto& l : lines) resolve_flexible(items, l, container_inner_main, gap_main, row, inner, avail_main, avail_cross);

    // 5. Hypothetical cross sizes.
    for (auto& it : items) {
      OptSize k;
      if (row) { k.w = it.target; k.h = it.known_cross_for_measure; }
      else { k.h = it.target; k.w = it.known_cross_for_measure; }
      AvailableSpace ac = sub_avail(avail_cross, it.margin_cross_start + it.margin_cross_end);
      AvailableSpace amain = AvailableSpace::definite(it.target);
      SizeResult r;
      if (!row && !k.w && ac.kind == AvailableSpace::MinContent) {
        // The column's min-content width is its widest item's min-content contribution.
        r = compute(it.id, k, inner, ac, amain, false);
      } else if (!row && !k.w) {
        // An item that is not stretched gets its fit-content width: its max-content
        // width, unless that exceeds the space available.
        r = compute(it.id, k, inner, AvailableSpace::max_content(), amain, false);
        if (ac.is_definite() && r.w > ac.value) r = compute(it.id, k, inner, ac, amain, false);
      } else {
        r = compute(it.id, k, inner, row ? amain : ac, row ? ac : amain, false);
      }
      it.cross = row ? r.h : r.w;
      it.cross = clampf(it.cross, it.min_cross, it.max_cross);
      // Rows align items on it; a column takes its own baseline from its first item.
      it.baseline = r.baseline.value_or(r.h);
    }

    // 6. Line cross sizes.
    for (auto& l : lines) {
      float max_outer = 0, max_ascent = 0, max_descent = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        if (it.align == AlignSelf::Baseline && row && !it.auto_cross_start && !it.auto_cross_end) {
          float asc = it.margin_cross_start + it.baseline.value_or(it.cross);
          float desc = it.outer_cross() - asc;
          max_ascent = std::max(max_ascent, asc);
          max_descent = std::max(max_descent, desc);
        } else {
          max_outer = std::max(max_outer, it.outer_cross());
        }
      }
      l.max_ascent = max_ascent;
      l.cross = std::max(max_outer, max_ascent + max_descent);
    }
    if (wrap == FlexWrap::NoWrap && inner_cross) lines[0].cross = *inner_cross;
    if (wrap == FlexWrap::NoWrap && !inner_cross) {
      float c = clampf(lines[0].cross + pb_cross, min_cross_c, max_cross_c) - pb_cross;
      lines[0].cross = std::max(0.0f, c);
    }

    float total_lines_cross = 0;
    for (size_t i = 0; i < lines.size(); ++i) total_lines_cross += lines[i].cross + (i ? gap_cross : 0.0f);
    float container_inner_cross;
    if (inner_cross) {
      container_inner_cross = *inner_cross;
    } else {
      container_inner_cross = std::max(0.0f, clampf(total_lines_cross + pb_cross, min_cross_c, max_cross_c) - pb_cross);
    }

    // 7. Align content (distribution of the lines).
    float free_cross = container_inner_cross - total_lines_cross;
    float lead = 0, between = gap_cross;
    if (wrap != FlexWrap::NoWrap) {
      size_t nl = lines.size();
      switch (s.align_content) {
        case AlignContent::Start: break;
        case AlignContent::End: lead = free_cross; break;
        case AlignContent::Center: lead = free_cross / 2; break;
        case AlignContent::Stretch:
          if (free_cross > 0)
            for (auto& l : lines) l.cross += free_cross / static_cast<float>(nl);
          break;
        case AlignContent::SpaceBetween:
          if (nl > 1 && free_cross > 0) between += free_cross / static_cast<float>(nl - 1);
          break;
        case AlignContent::SpaceAround:
          if (free_cross > 0) {
            lead = free_cross / static_cast<float>(nl) / 2;
            between += free_cross / static_cast<float>(nl);
          } else {
            lead = free_cross / 2;
          }
          break;
        case AlignContent::SpaceEvenly:
          if (free_cross > 0) {
            lead = free_cross / static_cast<float>(nl + 1);
            between += lead;
          } else {
            lead = free_cross / 2;
          }
          break;
      }
    }
    {
      float p = lead;
      for (auto& l : lines) {
        l.pos = p;
        p += l.cross + between;
      }
    }

    // 8. Stretch, then place items on both axes.
    SizeResult result;
    for (auto& l : lines) {
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        if (it.align == AlignSelf::Stretch && !it.size_cross && !it.auto_cross_start && !it.auto_cross_end) {
          it.cross = clampf(l.cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
        }
      }
      // Main axis.
      float used = 0;
      int auto_margins = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        used += items[i].outer_target() + (i > l.begin ? gap_main : 0.0f);
        auto_margins += items[i].auto_main_start + items[i].auto_main_end;
      }
      float free_main = container_inner_main - used;
      size_t count = l.end - l.begin;
      float start = 0, extra_between = 0;
      if (auto_margins > 0) {
        float each = free_main > 0 ? free_main / static_cast<float>(auto_margins) : 0.0f;
        for (size_t i = l.begin; i < l.end; ++i) {
          if (items[i].auto_main_start) items[i].margin_main_start = each;
          if (items[i].auto_main_end) items[i].margin_main_end = each;
        }
      } else {
        switch (s.justify) {
          case JustifyContent::Start: break;
          case JustifyContent::End: start = free_main; break;
          case JustifyContent::Center: start = free_main / 2; break;
          case JustifyContent::SpaceBetween:
            if (count > 1 && free_main > 0) extra_between = free_main / static_cast<float>(count - 1);
            break;
          case JustifyContent::SpaceAround:
            if (free_main > 0) {
              extra_between = free_main / static_cast<float>(count);
              start = extra_between / 2;
            } else {
              start = free_main / 2;
            }
            break;
          case JustifyContent::SpaceEvenly:
            if (free_main > 0) {
              extra_between = free_main / static_cast<float>(count + 1);
              start = extra_between;
            } else {
              start = free_main / 2;
            }
            break;
        }
      }
      float p = start;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        p += it.margin_main_start;
        it.pos_main = p;
        p += it.target + it.margin_main_end + gap_main + extra_between;
      }
      // Cross axis.
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        float free = l.cross - it.outer_cross();
        float off;
        if (it.auto_cross_start || it.auto_cross_end) {
          float f = std::max(0.0f, free);
          if (it.auto_cross_start && it.auto_cross_end) off = f / 2;
          else if (it.auto_cross_start) off = f;
          else off = 0;
        } else {
          switch (it.align) {
            case AlignSelf::End: off = free; break;
            case AlignSelf::Center: off = free / 2; break;
            case AlignSelf::Baseline:
              off = row ? l.max_ascent - it.margin_cross_start - it.baseline.value_or(it.cross) : 0.0f;
              break;
            default: off = 0; break;
          }
        }
        it.pos_cross = l.pos + off + it.margin_cross_start;
      }
    }

    // 9. The container's own size.
    float w, h;
    if (row) {
      w = known.w ? *known.w : container_inner_main + pb_main;
      h = known.h ? *known.h : container_inner_cross + pb_cross;
    } else {
      h = known.h ? *known.h : container_inner_main + pb_main;
      w = known.w ? *known.w : container_inner_cross + pb_cross;
    }
    result.w = w;
    result.h = h;

    const float content_x = box.padding.left + box.border.left;
    const float content_y = box.padding.top + box.border.top;
    const bool reverse = is_reverse(dir);
    const bool wrap_reverse = wrap == FlexWrap::WrapReverse;

    // Baseline: that of the first item of the first line.
    if (!items.empty()) {
      auto& it = items[0];
      float item_top = row ? it.pos_cross : it.pos_main;
      float bl = it.baseline.value_or(row ? it.cross : it.target);
      result.baseline = content_y + item_top + bl;
    }

    if (!perform) return result;

    // 10. Final layout of each item.
    float extent_w = 0, extent_h = 0;
    for (auto& it : items) {
      float iw = row ? it.target : it.cross;
      float ih = row ? it.cross : it.target;
      float main_pos = it.pos_main, cross_pos = it.pos_cross;
      if (reverse) main_pos = container_inner_main - main_pos - it.target;
      if (wrap_reverse) cross_pos = container_inner_cross - cross_pos - it.cross;
      OptSize k{iw, ih};
      compute(it.id, k, inner_for_children(inner, known, box, row, container_inner_main, container_inner_cross),
              AvailableSpace::definite(iw), AvailableSpace::definite(ih), true);
      Node& cn = node(it.id);
      cn.layout.rect.x = content_x + (row ? main_pos : cross_pos);
      cn.layout.rect.y = content_y + (row ? cross_pos : main_pos);
      extent_w = std::max(extent_w, cn.layout.rect.right() + it.box.margin.right - box.border.left);
      extent_h = std::max(extent_h, cn.layout.rect.bottom() + it.box.margin.bottom - box.border.top);
    }
    if (!items.empty() && !row) {
      Node& first = node(items[0].id);
      result.baseline = first.layout.rect.y + first.layout.baseline;
    }

    // 11. Absolutely positioned children, against the padding box.
    const float pad_w = w - box.border.left - box.border.right;
    const float pad_h = h - box.border.top - box.border.bottom;
    for (NodeId c : absolutes) place_absolute(c, s, box, pad_w, pad_h, row);

    n.layout.content_width = std::max(pad_w, extent_w + box.padding.right);
    n.layout.content_height = std::max(pad_h, extent_h + box.padding.bottom);
    return result;
  }

  // Percentages of the children resolve against the container's final inner size.
  OptSize inner_for_children(OptSize inner, OptSize known, const Resolved& box, bool row, float main, float cross) {
    (void)known;
    (void)box;
    OptSize r = inner;
    if (!r.w) r.w = row ? main : cross;
    if (!r.h) r.h = row ? cross : main;
    return r;
  }

  float content_main(Item& it, bool row, OptSize inner, AvailableSpace avail_main, AvailableSpace avail_cross,
                     bool min_content, bool without_own_main = false) {
    OptSize k;
    AvailableSpace am = row ? (min_content ? AvailableSpace::min_content() : AvailableSpace::max_content())
                            : (min_content ? AvailableSpace::min_content() : avail_main);
    AvailableSpace ac = sub_avail(avail_cross, it.margin_cross_start + it.margin_cross_end);
    if (row) k.h = it.known_cross_for_measure;
    else k.w = it.known_cross_for_measure;
    OwnSize own = !without_own_main ? OwnSize::Both : row ? OwnSize::NoWidth : OwnSize::NoHeight;
    SizeResult r = compute(it.id, k, inner, row ? am : ac, row ? ac : am, false, own);
    return row ? r.w : r.h;
  }

  // The automatic minimum size of a flex item: the min-content size of its content
  // (its own main size left out, so an empty box can shrink to nothing), capped by its
  // specified size.
  float min_main_of(Item& it, bool row, OptSize inner, AvailableSpace avail_main, AvailableSpace avail_cross) {
    if (!it.min_main_ready) {
      float c = content_main(it, row, inner, avail_main, avail_cross, true, /*without_own_main=*/true);
      if (it.size_main) c = std::min(c, *it.size_main);
      if (it.max_main) c = std::min(c, *it.max_main);
      float pb = row ? it.box.pb_h() : it.box.pb_v();
      it.min_main = std::max(c, pb);
      it.min_main_ready = true;
    }
    return *it.min_main;
  }

  // Items shrink in proportion to their content box: padding and border don't shrink.
  static float inner_base(const Item& it, bool row) {
    return std::max(0.0f, it.base - (row ? it.box.pb_h() : it.box.pb_v()));
  }

  void resolve_flexible(std::vector<Item>& items, const Line& l, float inner_main, float gap, bool row, OptSize inner,
                        AvailableSpace avail_main, AvailableSpace avail_cross) {
    float used = 0;
    for (size_t i = l.begin; i < l.end; ++i) used += items[i].outer_hypo() + (i > l.begin ? gap : 0.0f);
    const bool growing = used < inner_main;
    if (std::fabs(used - inner_main) < 1e-3f) {
      // Exactly full: nothing grows or shrinks.
      for (size_t i = l.begin; i < l.end; ++i) items[i].target = items[i].hypo;
      return;
    }
    for (size_t i = l.begin; i < l.end; ++i) {
      auto& it = items[i];
      it.target = it.hypo;
      it.frozen = false;
      float factor = growing ? it.grow : it.shrink;
      if (factor == 0 || (growing && it.base > it.hypo) || (!growing && it.base < it.hypo)) it.frozen = true;
    }
    auto space_left = [&] {
      float sum = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        sum += (it.frozen ? it.target : it.base) + it.margin_main_start + it.margin_main_end;
        if (i > l.begin) sum += gap;
      }
      return inner_main - sum;
    };
    const float initial_free = space_left();
    for (int guard = 0; guard < 64; ++guard) {
      bool all_frozen = true;
      float sum_factors = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        if (items[i].frozen) continue;
        all_frozen = false;
        sum_factors += growing ? items[i].grow : items[i].shrink;
      }
      if (all_frozen) break;
      float free = space_left();
      if (sum_factors < 1) {
        float scaled = initial_free * sum_factors;
        if (std::fabs(scaled) < std::fabs(free)) free = scaled;
      }
      float sum_scaled = 0;
      if (!growing)
        for (size_t i = l.begin; i < l.end; ++i)
          if (!items[i].frozen) sum_scaled += items[i].shrink * inner_base(items[i], row);
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        if (it.frozen) continue;
        if (growing) {
          it.target = it.base + (sum_factors > 0 ? free * it.grow / sum_factors : 0.0f);
        } else if (sum_scaled > 0) {
          it.target = it.base + free * (it.shrink * inner_base(it, row)) / sum_scaled;
        } else {
          it.target = it.base;
        }
      }
      float total_violation = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        if (it.frozen) continue;
        // The automatic minimum costs a min-content measure: only ask for it when
        // the item shrinks.
        float lo = it.min_main_ready ? *it.min_main
                   : (growing ? (row ? it.box.pb_h() : it.box.pb_v())
                              : min_main_of(it, row, inner, avail_main, avail_cross));
        float clamped = clampf(it.target, lo, it.max_main);
        it.violation = clamped - it.target;
        it.target = clamped;
        total_violation += it.violation;
      }
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items[i];
        if (it.frozen) continue;
        if (std::fabs(total_violation) < 1e-4f || (total_violation > 0 && it.violation > 0) ||
            (total_violation < 0 && it.violation < 0))
          it.frozen = true;
      }
    }
  }

  void place_absolute(NodeId c, const Style& parent_style, const Resolved& pbox, float pad_w, float pad_h, bool row) {
    Node& cn = node(c);
    const Style& cs = cn.style;
    OptSize cb{pad_w, pad_h};
    Resolved box = resolve_box(cs, pad_w);
    Opt left = cs.inset.left.resolve(pad_w), right = cs.inset.right.resolve(pad_w);
    Opt top = cs.inset.top.resolve(pad_h), bottom = cs.inset.bottom.resolve(pad_h);
    Opt min_w = std::max(cs.min_width.resolve(pad_w).value_or(0.0f), box.pb_h());
    Opt min_h = std::max(cs.min_height.resolve(pad_h).value_or(0.0f), box.pb_v());
    Opt max_w = cs.max_width.resolve(pad_w), max_h = cs.max_height.resolve(pad_h);
    OptSize k;
    if (auto w = cs.width.resolve(pad_w)) k.w = clampf(*w, min_w, max_w);
    else if (left && right)
      k.w = clampf(std::max(0.0f, pad_w - *left - *right - box.margin.left - box.margin.right), min_w, max_w);
    if (auto h = cs.height.resolve(pad_h)) k.h = clampf(*h, min_h, max_h);
    else if (top && bottom)
      k.h = clampf(std::max(0.0f, pad_h - *top - *bottom - box.margin.top - box.margin.bottom), min_h, max_h);
    if (!k.w || !k.h) {
      float aw = pad_w - left.value_or(0) - right.value_or(0) - box.margin.left - box.margin.right;
      float ah = pad_h - top.value_or(0) - bottom.value_or(0) - box.margin.top - box.margin.bottom;
      SizeResult r = compute(c, k, cb, AvailableSpace::definite(std::max(0.0f, aw)),
                             AvailableSpace::definite(std::max(0.0f, ah)), false);
      if (!k.w) k.w = r.w;
      if (!k.h) k.h = r.h;
    }
    compute(c, k, cb, AvailableSpace::definite(*k.w), AvailableSpace::definite(*k.h), true);
    // Static position: where a sole flex item would go.
    auto static_pos = [&](bool main_axis, float free) -> float {
      if (parent_style.display == Display::Block) return 0;
      if (main_axis) {
        switch (parent_style.justify) {
          case JustifyContent::End: return free;
          case JustifyContent::Center: case JustifyContent::SpaceAround: case JustifyContent::SpaceEvenly:
            return free / 2;
          default: return 0;
        }
      }
      AlignSelf a = cs.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(parent_style.align_items) + 1)
                                                     : cs.align_self;
      if (a == AlignSelf::End) return free;
      if (a == AlignSelf::Center) return free / 2;
      return 0;
    };
    float content_w = pad_w - pbox.padding.left - pbox.padding.right;
    float content_h = pad_h - pbox.padding.top - pbox.padding.bottom;
    float x, y;
    if (left) x = *left + box.margin.left;
    else if (right) x = pad_w - *right - *k.w - box.margin.right;
    else x = pbox.padding.left + box.margin.left +
             static_pos(row, content_w - *k.w - box.margin.left - box.margin.right);
    if (top) y = *top + box.margin.top;
    else if (bottom) y = pad_h - *bottom - *k.h - box.margin.bottom;
    else y = pbox.padding.top + box.margin.top +
             static_pos(!row, content_h - *k.h - box.margin.top - box.margin.bottom);
    cn.layout.rect.x = pbox.border.left + x;
    cn.layout.rect.y = pbox.border.top + y;
  }

  void snap_subtree(NodeId id, float abs_x, float abs_y) {
    Node& n = node(id);
    if (n.layout.hidden) return;
    float x = abs_x + n.layout.rect.x, y = abs_y + n.layout.rect.y;
    float l = snap(x), t = snap(y), r = snap(x + n.layout.rect.width), b = snap(y + n.layout.rect.height);
    n.layout.snapped = {l, t, r - l, b - t};
    for (NodeId c = n.first; c != kNoNode; c = node(c).next) snap_subtree(c, x, y);
  }
};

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
