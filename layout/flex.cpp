// The flex layout algorithm, one method per step of the CSS flexbox algorithm, in its
// order. A block box is laid out as a column that neither grows, shrinks nor wraps.
//
// Sizes are border-box sizes throughout (the style record says so); "main" and "cross"
// are the container's axes. Deliberate departures from the algorithm are marked
// "Departure:" where they happen.

#include <algorithm>
#include <cmath>

#include "layout/detail/engine.h"

namespace layout {

using namespace detail;

class Tree::Impl::FlexLayout {
 public:
  FlexLayout(Impl& engine, NodeId id, OptSize known, const Resolved& box, AvailableSpace aw, AvailableSpace ah,
             Opt min_w, Opt max_w, Opt min_h, Opt max_h, bool perform)
      : engine_(engine),
        node_(engine.node(id)),
        s_(node_.style),
        known_(known),
        box_(box),
        aw_(aw),
        ah_(ah),
        min_w_(min_w),
        max_w_(max_w),
        min_h_(min_h),
        max_h_(max_h),
        perform_(perform),
        block_(s_.display == Display::Block),
        dir_(block_ ? FlexDirection::Column : s_.direction),
        row_(is_row(dir_)),
        wrap_(block_ ? FlexWrap::NoWrap : s_.wrap),
        level_(engine),
        items_(level_.items()),
        lines_(level_.lines()),
        absolutes_(level_.absolutes()) {}

  SizeResult run() {
    // Departure: the available space comes first, since the items' percentages
    // resolve against it as they are generated.
    determine_available_space();
    generate_flex_items();
    determine_flex_base_size_and_hypothetical_main_size();
    // Departure: lines are collected before the container's main size is known, since
    // an indefinite main size is that of the longest line.
    collect_flex_items_into_flex_lines();
    determine_main_size_of_flex_container();
    for (const Line& l : lines_) resolve_flexible_lengths(l);
    determine_hypothetical_cross_size_of_each_item();
    calculate_cross_size_of_each_flex_line();
    // Departure: the container's cross size is settled before the lines are stretched
    // and placed, whether or not it is definite.
    determine_flex_container_used_cross_size();
    handle_align_content_stretch_and_align_flex_lines();
    determine_used_cross_size_of_each_item();
    distribute_remaining_free_space();
    align_flex_items_along_cross_axis();
    SizeResult result = container_size_and_baseline();
    if (!perform_) return result;
    lay_out_flex_items(result);
    lay_out_absolutely_positioned_children();
    return result;
  }

 private:
  Tree::Node& node(NodeId id) { return engine_.node(id); }

  // Step 2: the space available to the items, from the container's content box.
  void determine_available_space() {
    inner_ = {sub(known_.w, box_.pb_h()), sub(known_.h, box_.pb_v())};
    AvailableSpace inner_aw = inner_.w ? AvailableSpace::definite(*inner_.w) : sub_avail(aw_, box_.pb_h());
    AvailableSpace inner_ah = inner_.h ? AvailableSpace::definite(*inner_.h) : sub_avail(ah_, box_.pb_v());

    inner_main_ = row_ ? inner_.w : inner_.h;
    inner_cross_ = row_ ? inner_.h : inner_.w;
    avail_main_ = row_ ? inner_aw : inner_ah;
    avail_cross_ = row_ ? inner_ah : inner_aw;
    min_main_c_ = row_ ? min_w_ : min_h_;
    max_main_c_ = row_ ? max_w_ : max_h_;
    min_cross_c_ = row_ ? min_h_ : min_w_;
    max_cross_c_ = row_ ? max_h_ : max_w_;
    pb_main_ = row_ ? box_.pb_h() : box_.pb_v();
    pb_cross_ = row_ ? box_.pb_v() : box_.pb_h();
    gap_main_ = (row_ ? s_.gap_column : s_.gap_row).resolve_or_zero(inner_main_);
    gap_cross_ = (row_ ? s_.gap_row : s_.gap_column).resolve_or_zero(inner_cross_);

    // Asked for its min-content width, a row lays its items out at their min-content
    // contributions: side by side, or one under another when it wraps.
    min_content_row_ = row_ && !inner_main_ && avail_main_.kind == AvailableSpace::MinContent;
  }

  // Step 1: the in-flow children become flex items; absolutely positioned ones are
  // set aside and hidden ones dropped.
  void generate_flex_items() {
    for (NodeId c = node_.first; c != kNoNode; c = node(c).next) {
      const Style& cs = node(c).style;
      if (cs.display == Display::None) {
        if (perform_) engine_.hide_subtree(c);
        continue;
      }
      if (cs.position == Position::Absolute) {
        absolutes_.push_back(c);
        continue;
      }
      items_.emplace_back();
      Item& it = items_.back();
      it.id = c;
      it.s = &cs;
      it.box = resolve_box(cs, inner_.w);
      const auto& m = it.box.margin;
      const auto& ma = it.box.margin_auto;
      if (row_) {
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
      const float item_pb_main = pb_main_of(it);
      const float item_pb_cross = row_ ? it.box.pb_v() : it.box.pb_h();
      Dimension size_main = row_ ? cs.width : cs.height, size_cross = row_ ? cs.height : cs.width;
      Dimension dmin_main = row_ ? cs.min_width : cs.min_height, dmax_main = row_ ? cs.max_width : cs.max_height;
      Dimension dmin_cross = row_ ? cs.min_height : cs.min_width, dmax_cross = row_ ? cs.max_height : cs.max_width;
      it.size_main = size_main.resolve(inner_main_);
      it.size_cross = size_cross.resolve(inner_cross_);
      it.max_main = dmax_main.resolve(inner_main_);
      it.max_cross = dmax_cross.resolve(inner_cross_);
      it.min_cross = std::max(dmin_cross.resolve(inner_cross_).value_or(0.0f), item_pb_cross);
      if (auto mm = dmin_main.resolve(inner_main_)) {
        it.min_main = std::max(*mm, item_pb_main);
        it.min_main_ready = true;
      } else {
        Overflow ov = row_ ? cs.overflow_x : cs.overflow_y;
        if (!block_ && ov == Overflow::Visible) {
          it.min_main_auto = true;
        } else {
          it.min_main = item_pb_main;
          it.min_main_ready = true;
        }
      }
      // The flex base size takes the item's own size as written; only the hypothetical size is clamped.
      if (it.size_cross) it.size_cross = clampf(*it.size_cross, it.min_cross, it.max_cross);

      AlignSelf a = cs.align_self;
      if (a == AlignSelf::Auto) a = static_cast<AlignSelf>(static_cast<int>(s_.align_items) + 1);
      if (block_) a = AlignSelf::Stretch;
      it.align = a;
      it.grow = block_ ? 0.0f : cs.grow;
      it.shrink = block_ ? 0.0f : cs.shrink;

      // The cross size used while measuring: the item's own, or the stretched size
      // when the container's cross size is already fixed and there is one line.
      it.known_cross_for_measure = it.size_cross;
      if (!it.known_cross_for_measure && a == AlignSelf::Stretch && !it.auto_cross_start && !it.auto_cross_end &&
          wrap_ == FlexWrap::NoWrap) {
        Opt avail_c = inner_cross_;
        if (!avail_c && !row_ && avail_cross_.is_definite()) avail_c = avail_cross_.value;
        if (avail_c)
          it.known_cross_for_measure =
              clampf(*avail_c - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
      }
    }
  }

  // Step 3.
  void determine_flex_base_size_and_hypothetical_main_size() {
    for (Item& it : items_) {
      const float item_pb_main = pb_main_of(it);
      if (min_content_row_) {
        // The container's min-content width is made of its items' min-content
        // contributions: their own width, else their content's min-content width,
        // within their limits. The flex base size plays no part.
        it.base = it.size_main ? *it.size_main : content_main(it, true);
        it.hypo = it.base = clampf(it.base, it.min_main_ready ? it.min_main : Opt(item_pb_main), it.max_main);
        continue;
      }

      // With border-box sizing a basis below the item's padding and border still
      // leaves it a content box of zero, not less.
      Opt basis = block_ ? std::nullopt : it.s->basis.resolve(inner_main_);
      if (basis) {
        it.base = *basis;
      } else if (it.size_main) {
        it.base = *it.size_main;
      } else {
        it.base = content_main(it, false);
      }
      it.base = std::max(it.base, item_pb_main);
      it.hypo = clampf(it.base, it.min_main_ready ? it.min_main : Opt(item_pb_main), it.max_main);
      if (basis && it.min_main_auto) {
        // A definite basis may be smaller than the content: the automatic minimum applies.
        it.hypo = clampf(it.base, automatic_minimum_size(it), it.max_main);
      }
    }
  }

  // Step 5.
  void collect_flex_items_into_flex_lines() {
    float line_limit = kInf;
    if (wrap_ != FlexWrap::NoWrap) {
      if (inner_main_) line_limit = *inner_main_;
      else if (max_main_c_) line_limit = std::max(0.0f, *max_main_c_ - pb_main_);
      else if (avail_main_.is_definite()) line_limit = avail_main_.value;
      if (min_content_row_) {
        line_limit = 0;
        for (auto& it : items_) line_limit = std::max(line_limit, it.outer_hypo());
      }
    }
    Line cur;
    float used = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      float outer = items_[i].outer_hypo();
      if (i > cur.begin && used + gap_main_ + outer > line_limit + 0.001f) {
        cur.end = i;
        lines_.push_back(cur);
        cur = Line{};
        cur.begin = i;
        used = outer;
      } else {
        used += (i > cur.begin ? gap_main_ : 0.0f) + outer;
      }
    }
    cur.end = items_.size();
    lines_.push_back(cur);
  }

  // Step 4: the main size the lines are resolved against.
  void determine_main_size_of_flex_container() {
    if (inner_main_) {
      container_inner_main_ = *inner_main_;
      return;
    }
    float longest = 0;
    for (auto& l : lines_) {
      float sum = 0;
      for (size_t i = l.begin; i < l.end; ++i) sum += items_[i].outer_hypo() + (i > l.begin ? gap_main_ : 0.0f);
      longest = std::max(longest, sum);
    }
    // Fit-content: the content size, shrunk to the available space if that is smaller.
    // Departure: the content size is the longest line of hypothetical main sizes rather
    // than the sum of the items' max-content contributions.
    container_inner_main_ = longest;
    if (avail_main_.is_definite() && row_ && container_inner_main_ > avail_main_.value)
      container_inner_main_ = avail_main_.value;
    if (avail_main_.kind == AvailableSpace::MinContent && row_) {
      float widest = 0;
      for (auto& it : items_) widest = std::max(widest, it.outer_hypo());
      container_inner_main_ = wrap_ != FlexWrap::NoWrap ? widest : longest;
    }
    container_inner_main_ = clampf(container_inner_main_ + pb_main_, min_main_c_, max_main_c_) - pb_main_;
    container_inner_main_ = std::max(0.0f, container_inner_main_);
  }

  // Step 6, one line at a time.
  void resolve_flexible_lengths(const Line& l) {
    const float inner_main = container_inner_main_, gap = gap_main_;
    float used = 0;
    for (size_t i = l.begin; i < l.end; ++i) used += items_[i].outer_hypo() + (i > l.begin ? gap : 0.0f);
    // Determine the used flex factor.
    const bool growing = used < inner_main;
    if (std::fabs(used - inner_main) < 1e-3f) {
      // Exactly full: nothing grows or shrinks.
      for (size_t i = l.begin; i < l.end; ++i) items_[i].target = items_[i].hypo;
      return;
    }
    // Size inflexible items.
    for (size_t i = l.begin; i < l.end; ++i) {
      auto& it = items_[i];
      it.target = it.hypo;
      it.frozen = false;
      float factor = growing ? it.grow : it.shrink;
      if (factor == 0 || (growing && it.base > it.hypo) || (!growing && it.base < it.hypo)) it.frozen = true;
    }
    auto remaining_free_space = [&] {
      float sum = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        sum += (it.frozen ? it.target : it.base) + it.margin_main_start + it.margin_main_end;
        if (i > l.begin) sum += gap;
      }
      return inner_main - sum;
    };
    // Calculate initial free space.
    const float initial_free = remaining_free_space();
    // Loop until every item is frozen.
    for (int guard = 0; guard < 64; ++guard) {
      bool all_frozen = true;
      float sum_factors = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        if (items_[i].frozen) continue;
        all_frozen = false;
        sum_factors += growing ? items_[i].grow : items_[i].shrink;
      }
      if (all_frozen) break;
      float free = remaining_free_space();
      if (sum_factors < 1) {
        float scaled = initial_free * sum_factors;
        if (std::fabs(scaled) < std::fabs(free)) free = scaled;
      }
      // Distribute free space proportional to the flex factors.
      float sum_scaled = 0;
      if (!growing)
        for (size_t i = l.begin; i < l.end; ++i)
          if (!items_[i].frozen) sum_scaled += items_[i].shrink * inner_base(items_[i]);
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        if (it.frozen) continue;
        if (growing) {
          it.target = it.base + (sum_factors > 0 ? free * it.grow / sum_factors : 0.0f);
        } else if (sum_scaled > 0) {
          it.target = it.base + free * (it.shrink * inner_base(it)) / sum_scaled;
        } else {
          it.target = it.base;
        }
      }
      // Fix min/max violations.
      float total_violation = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        if (it.frozen) continue;
        // The automatic minimum costs a min-content measure: only ask for it when
        // the item shrinks.
        float lo = it.min_main_ready ? *it.min_main : (growing ? pb_main_of(it) : automatic_minimum_size(it));
        float clamped = clampf(it.target, lo, it.max_main);
        it.violation = clamped - it.target;
        it.target = clamped;
        total_violation += it.violation;
      }
      // Freeze over-flexed items.
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        if (it.frozen) continue;
        if (std::fabs(total_violation) < 1e-4f || (total_violation > 0 && it.violation > 0) ||
            (total_violation < 0 && it.violation < 0))
          it.frozen = true;
      }
    }
  }

  // Step 7.
  void determine_hypothetical_cross_size_of_each_item() {
    for (auto& it : items_) {
      OptSize k;
      if (row_) { k.w = it.target; k.h = it.known_cross_for_measure; }
      else { k.h = it.target; k.w = it.known_cross_for_measure; }
      AvailableSpace ac = sub_avail(avail_cross_, it.margin_cross_start + it.margin_cross_end);
      AvailableSpace amain = AvailableSpace::definite(it.target);
      SizeResult r;
      if (!row_ && !k.w && ac.kind == AvailableSpace::MinContent) {
        // The column's min-content width is its widest item's min-content contribution.
        r = engine_.compute(it.id, k, inner_, ac, amain, false);
      } else if (!row_ && !k.w) {
        // An item that is not stretched gets its fit-content width: its max-content
        // width, unless that exceeds the space available.
        r = engine_.compute(it.id, k, inner_, AvailableSpace::max_content(), amain, false);
        if (ac.is_definite() && r.w > ac.value) r = engine_.compute(it.id, k, inner_, ac, amain, false);
      } else {
        r = engine_.compute(it.id, k, inner_, row_ ? amain : ac, row_ ? ac : amain, false);
      }
      it.cross = row_ ? r.h : r.w;
      it.cross = clampf(it.cross, it.min_cross, it.max_cross);
      // Rows align items on it; a column takes its own baseline from its first item.
      it.baseline = r.baseline.value_or(r.h);
    }
  }

  // Step 8.
  void calculate_cross_size_of_each_flex_line() {
    for (auto& l : lines_) {
      float max_outer = 0, max_ascent = 0, max_descent = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        if (it.align == AlignSelf::Baseline && row_ && !it.auto_cross_start && !it.auto_cross_end) {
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
    // A single-line container's line is as large as the container's cross size.
    if (wrap_ == FlexWrap::NoWrap && inner_cross_) lines_[0].cross = *inner_cross_;
    if (wrap_ == FlexWrap::NoWrap && !inner_cross_) {
      float c = clampf(lines_[0].cross + pb_cross_, min_cross_c_, max_cross_c_) - pb_cross_;
      lines_[0].cross = std::max(0.0f, c);
    }
  }

  // Step 15.
  void determine_flex_container_used_cross_size() {
    total_lines_cross_ = 0;
    for (size_t i = 0; i < lines_.size(); ++i) total_lines_cross_ += lines_[i].cross + (i ? gap_cross_ : 0.0f);
    if (inner_cross_) {
      container_inner_cross_ = *inner_cross_;
    } else {
      container_inner_cross_ =
          std::max(0.0f, clampf(total_lines_cross_ + pb_cross_, min_cross_c_, max_cross_c_) - pb_cross_);
    }
  }

  // Steps 9 and 16: lines share the free cross space as align-content says.
  void handle_align_content_stretch_and_align_flex_lines() {
    float free_cross = container_inner_cross_ - total_lines_cross_;
    float lead = 0, between = gap_cross_;
    if (wrap_ != FlexWrap::NoWrap) {
      size_t nl = lines_.size();
      switch (s_.align_content) {
        case AlignContent::Start: break;
        case AlignContent::End: lead = free_cross; break;
        case AlignContent::Center: lead = free_cross / 2; break;
        case AlignContent::Stretch:
          if (free_cross > 0)
            for (auto& l : lines_) l.cross += free_cross / static_cast<float>(nl);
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
    float p = lead;
    for (auto& l : lines_) {
      l.pos = p;
      p += l.cross + between;
    }
  }

  // Step 11: stretched items take their line's cross size.
  void determine_used_cross_size_of_each_item() {
    for (auto& l : lines_) {
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
        if (it.align == AlignSelf::Stretch && !it.size_cross && !it.auto_cross_start && !it.auto_cross_end) {
          it.cross = clampf(l.cross - it.margin_cross_start - it.margin_cross_end, it.min_cross, it.max_cross);
        }
      }
    }
  }

  // Step 12: auto margins, else justify-content, share what the items left free.
  void distribute_remaining_free_space() {
    for (auto& l : lines_) {
      float used = 0;
      int auto_margins = 0;
      for (size_t i = l.begin; i < l.end; ++i) {
        used += items_[i].outer_target() + (i > l.begin ? gap_main_ : 0.0f);
        auto_margins += items_[i].auto_main_start + items_[i].auto_main_end;
      }
      float free_main = container_inner_main_ - used;
      size_t count = l.end - l.begin;
      float start = 0, extra_between = 0;
      if (auto_margins > 0) {
        float each = free_main > 0 ? free_main / static_cast<float>(auto_margins) : 0.0f;
        for (size_t i = l.begin; i < l.end; ++i) {
          if (items_[i].auto_main_start) items_[i].margin_main_start = each;
          if (items_[i].auto_main_end) items_[i].margin_main_end = each;
        }
      } else {
        switch (s_.justify) {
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
        auto& it = items_[i];
        p += it.margin_main_start;
        it.pos_main = p;
        p += it.target + it.margin_main_end + gap_main_ + extra_between;
      }
    }
  }

  // Steps 13 and 14: auto margins on the cross axis, else align-self.
  void align_flex_items_along_cross_axis() {
    for (auto& l : lines_) {
      for (size_t i = l.begin; i < l.end; ++i) {
        auto& it = items_[i];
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
              off = row_ ? l.max_ascent - it.margin_cross_start - it.baseline.value_or(it.cross) : 0.0f;
              break;
            default: off = 0; break;
          }
        }
        it.pos_cross = l.pos + off + it.margin_cross_start;
      }
    }
  }

  // The container's border box, and its baseline: that of the first item of the first line.
  SizeResult container_size_and_baseline() {
    SizeResult result;
    if (row_) {
      result.w = known_.w ? *known_.w : container_inner_main_ + pb_main_;
      result.h = known_.h ? *known_.h : container_inner_cross_ + pb_cross_;
    } else {
      result.h = known_.h ? *known_.h : container_inner_main_ + pb_main_;
      result.w = known_.w ? *known_.w : container_inner_cross_ + pb_cross_;
    }
    if (!items_.empty()) {
      auto& it = items_[0];
      float item_top = row_ ? it.pos_cross : it.pos_main;
      float bl = it.baseline.value_or(row_ ? it.cross : it.target);
      result.baseline = box_.padding.top + box_.border.top + item_top + bl;
    }
    return result;
  }

  // The final layout of each item at its used size and position.
  void lay_out_flex_items(SizeResult& result) {
    const float content_x = box_.padding.left + box_.border.left;
    const float content_y = box_.padding.top + box_.border.top;
    const bool reverse = is_reverse(dir_);
    const bool wrap_reverse = wrap_ == FlexWrap::WrapReverse;
    // Percentages of the children resolve against the container's final inner size.
    OptSize for_children = inner_;
    if (!for_children.w) for_children.w = row_ ? container_inner_main_ : container_inner_cross_;
    if (!for_children.h) for_children.h = row_ ? container_inner_cross_ : container_inner_main_;
    extent_w_ = extent_h_ = 0;
    for (auto& it : items_) {
      float iw = row_ ? it.target : it.cross;
      float ih = row_ ? it.cross : it.target;
      float main_pos = it.pos_main, cross_pos = it.pos_cross;
      if (reverse) main_pos = container_inner_main_ - main_pos - it.target;
      if (wrap_reverse) cross_pos = container_inner_cross_ - cross_pos - it.cross;
      OptSize k{iw, ih};
      engine_.compute(it.id, k, for_children, AvailableSpace::definite(iw), AvailableSpace::definite(ih), true);
      Tree::Node& cn = node(it.id);
      cn.layout.rect.x = content_x + (row_ ? main_pos : cross_pos);
      cn.layout.rect.y = content_y + (row_ ? cross_pos : main_pos);
      extent_w_ = std::max(extent_w_, cn.layout.rect.right() + it.box.margin.right - box_.border.left);
      extent_h_ = std::max(extent_h_, cn.layout.rect.bottom() + it.box.margin.bottom - box_.border.top);
    }
    if (!items_.empty() && !row_) {
      Tree::Node& first = node(items_[0].id);
      result.baseline = first.layout.rect.y + first.layout.baseline;
    }
    pad_w_ = result.w - box_.border.left - box_.border.right;
    pad_h_ = result.h - box_.border.top - box_.border.bottom;
    node_.layout.content_width = std::max(pad_w_, extent_w_ + box_.padding.right);
    node_.layout.content_height = std::max(pad_h_, extent_h_ + box_.padding.bottom);
  }

  // Absolutely positioned children, against the padding box; without insets they
  // go where a sole flex item would.
  void lay_out_absolutely_positioned_children() {
    for (NodeId c : absolutes_) place_absolute(c);
  }

  void place_absolute(NodeId c) {
    const float pad_w = pad_w_, pad_h = pad_h_;
    const Resolved& pbox = box_;
    Tree::Node& cn = node(c);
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
      SizeResult r = engine_.compute(c, k, cb, AvailableSpace::definite(std::max(0.0f, aw)),
                                     AvailableSpace::definite(std::max(0.0f, ah)), false);
      if (!k.w) k.w = r.w;
      if (!k.h) k.h = r.h;
    }
    engine_.compute(c, k, cb, AvailableSpace::definite(*k.w), AvailableSpace::definite(*k.h), true);
    // Static position: where a sole flex item would go.
    auto static_pos = [&](bool main_axis, float free) -> float {
      if (s_.display == Display::Block) return 0;
      if (main_axis) {
        switch (s_.justify) {
          case JustifyContent::End: return free;
          case JustifyContent::Center: case JustifyContent::SpaceAround: case JustifyContent::SpaceEvenly:
            return free / 2;
          default: return 0;
        }
      }
      AlignSelf a = cs.align_self == AlignSelf::Auto ? static_cast<AlignSelf>(static_cast<int>(s_.align_items) + 1)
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
             static_pos(row_, content_w - *k.w - box.margin.left - box.margin.right);
    if (top) y = *top + box.margin.top;
    else if (bottom) y = pad_h - *bottom - *k.h - box.margin.bottom;
    else y = pbox.padding.top + box.margin.top +
             static_pos(!row_, content_h - *k.h - box.margin.top - box.margin.bottom);
    cn.layout.rect.x = pbox.border.left + x;
    cn.layout.rect.y = pbox.border.top + y;
  }

  float pb_main_of(const Item& it) const { return row_ ? it.box.pb_h() : it.box.pb_v(); }

  // Items shrink in proportion to their content box: padding and border don't shrink.
  float inner_base(const Item& it) const { return std::max(0.0f, it.base - pb_main_of(it)); }

  // The item's main size from its content: max-content (a row) or at the available
  // space (a column), or min-content; `without_own_main` leaves its own main size out.
  float content_main(Item& it, bool min_content, bool without_own_main = false) {
    OptSize k;
    AvailableSpace am = row_ ? (min_content ? AvailableSpace::min_content() : AvailableSpace::max_content())
                             : (min_content ? AvailableSpace::min_content() : avail_main_);
    AvailableSpace ac = sub_avail(avail_cross_, it.margin_cross_start + it.margin_cross_end);
    if (row_) k.h = it.known_cross_for_measure;
    else k.w = it.known_cross_for_measure;
    OwnSize own = !without_own_main ? OwnSize::Both : row_ ? OwnSize::NoWidth : OwnSize::NoHeight;
    SizeResult r = engine_.compute(it.id, k, inner_, row_ ? am : ac, row_ ? ac : am, false, own);
    return row_ ? r.w : r.h;
  }

  // The automatic minimum size of a flex item: the min-content size of its content
  // (its own main size left out, so an empty box can shrink to nothing), capped by its
  // specified size.
  float automatic_minimum_size(Item& it) {
    if (!it.min_main_ready) {
      float c = content_main(it, true, /*without_own_main=*/true);
      if (it.size_main) c = std::min(c, *it.size_main);
      if (it.max_main) c = std::min(c, *it.max_main);
      it.min_main = std::max(c, pb_main_of(it));
      it.min_main_ready = true;
    }
    return *it.min_main;
  }

  Impl& engine_;
  Tree::Node& node_;
  const Style& s_;
  const OptSize known_;
  const Resolved& box_;
  const AvailableSpace aw_, ah_;
  const Opt min_w_, max_w_, min_h_, max_h_;
  const bool perform_;
  const bool block_;
  const FlexDirection dir_;
  const bool row_;
  const FlexWrap wrap_;
  ScratchLevel level_;
  std::vector<Item>& items_;
  std::vector<Line>& lines_;
  std::vector<NodeId>& absolutes_;

  // Available space (step 2).
  OptSize inner_;
  Opt inner_main_, inner_cross_;
  AvailableSpace avail_main_, avail_cross_;
  Opt min_main_c_, max_main_c_, min_cross_c_, max_cross_c_;
  float pb_main_ = 0, pb_cross_ = 0;
  float gap_main_ = 0, gap_cross_ = 0;
  bool min_content_row_ = false;

  // Results of the steps.
  float container_inner_main_ = 0;
  float total_lines_cross_ = 0;
  float container_inner_cross_ = 0;
  float extent_w_ = 0, extent_h_ = 0;
  float pad_w_ = 0, pad_h_ = 0;
};

Tree::Impl::SizeResult Tree::Impl::compute_flex(NodeId id, OptSize known, const Resolved& box, AvailableSpace aw,
                                                AvailableSpace ah, Opt min_w, Opt max_w, Opt min_h, Opt max_h,
                                                bool perform) {
  return FlexLayout(*this, id, known, box, aw, ah, min_w, max_w, min_h, max_h, perform).run();
}

}  // namespace layout
