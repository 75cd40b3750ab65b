/*
 * Keeps the scroll state of a list and ties it to an element node. Item heights, measured or
 * estimated, feed a Fenwick tree that turns an item index into a pixel position and back. While
 * follow_end is set, the end of the content counts as the position and the anchor may lag behind.
 * Copies of a ListState work on the same ListInner, and a changed height must reach the tree
 * before positions are read from it.
 */
#include "ui/list.h"

#include <algorithm>
#include <cmath>

#include "ui/detail/list_inner.h"
#include "ui/detail/node.h"

namespace ui {

namespace detail {

void ListInner::rebuild() {
  fenwick.assign(count + 1, 0.0);
  for (size_t i = 0; i < count; ++i) fenwick[i + 1] = heights[i];
  // Each node adds its finished sum to its parent, i plus its lowest set bit, so the build is
  // linear. Heights 10, 20, 30, 40 give nodes 10, 30, 30, 100.
  for (size_t i = 1; i <= count; ++i) {
    size_t j = i + (i & (~i + 1));
    if (j <= count) fenwick[j] += fenwick[i];
  }
}

void ListInner::set_height(size_t i, float h) {
  if (i >= count) return;
  if (!have_estimate) {
    // The first measured height stands for every item not measured yet.
    have_estimate = true;
    estimate = h;
    for (size_t k = 0; k < count; ++k)
      if (!measured[k]) heights[k] = h;
    rebuild();
  }
  // Only the difference goes into the tree, so the old height must be read before it is
  // overwritten.
  double d = static_cast<double>(h) - heights[i];
  heights[i] = h;
  measured[i] = 1;
  if (d == 0) return;
  for (size_t j = i + 1; j <= count; j += j & (~j + 1)) fenwick[j] += d;
}

double ListInner::prefix(size_t i) const {
  double s = 0;
  for (size_t j = std::min(i, count); j > 0; j -= j & (~j + 1)) s += fenwick[j];
  return s;
}

// Descends by powers of two to the last item starting at or before y. With heights 10, 20, 30, 40
// and y = 35, step 4 is too far, step 2 leaves a rest of 5 and step 1 is too far: item 2, which
// starts at 30.
size_t ListInner::find(double y) const {
  if (count == 0) return 0;
  size_t pos = 0;
  size_t step = 1;
  while (step * 2 <= count) step *= 2;
  double rest = y;
  for (; step > 0; step /= 2) {
    if (pos + step <= count && fenwick[pos + step] <= rest) {
      pos += step;
      rest -= fenwick[pos];
    }
  }
  return std::min(pos, count - 1);
}

void ListInner::set_top(double y) {
  double max_top = std::max(0.0, total() - viewport_height());
  y = std::clamp(y, 0.0, max_top);
  size_t i = find(y);
  anchor = {i, static_cast<float>(y - prefix(i))};
  // Reaching the end by scrolling turns following on, and leaving it turns it off; half a pixel of
  // slack absorbs rounding.
  follow_end = viewport && total() > viewport_height() && y >= max_top - 0.5;
}

}  // namespace detail

ListState::ListState(size_t count, ListAlignment alignment, float overdraw) : s_(std::make_shared<detail::ListInner>()) {
  s_->alignment = alignment;
  s_->overdraw = overdraw;
  // Comes after the alignment is set, because reset() derives follow_end from it.
  reset(count);
}

size_t ListState::item_count() const { return s_->count; }

void ListState::reset(size_t count) {
  auto& s = *s_;
  s.count = count;
  s.heights.assign(count, s.estimate);
  s.measured.assign(count, 0);
  s.rebuild();
  s.anchor = {};
  s.follow_end = s.alignment == ListAlignment::Bottom;
  s.reveal.reset();
  s.drag_height.reset();
  s.laid_out = false;
}

// Both bounds are clamped, and heights and measured are edited alike to stay parallel. An anchor
// below the run shifts with its item: at item 10, splice(2, 5, 1) moves it to 8. An anchor inside
// the run goes to its start.
void ListState::splice(size_t start, size_t end, size_t count) {
  auto& s = *s_;
  start = std::min(start, s.count);
  end = std::clamp(end, start, s.count);
  s.heights.erase(s.heights.begin() + static_cast<ptrdiff_t>(start), s.heights.begin() + static_cast<ptrdiff_t>(end));
  s.heights.insert(s.heights.begin() + static_cast<ptrdiff_t>(start), count, s.estimate);
  s.measured.erase(s.measured.begin() + static_cast<ptrdiff_t>(start), s.measured.begin() + static_cast<ptrdiff_t>(end));
  s.measured.insert(s.measured.begin() + static_cast<ptrdiff_t>(start), count, 0);
  s.count = s.count - (end - start) + count;
  s.rebuild();
  // The first visible item keeps its place on screen.
  if (s.anchor.item >= end) s.anchor.item = s.anchor.item - (end - start) + count;
  else if (s.anchor.item >= start) s.anchor = {start, 0};
  if (s.reveal && *s.reveal >= s.count) s.reveal.reset();
}

void ListState::remeasure(size_t start, size_t end) {
  auto& s = *s_;
  end = std::min(end, s.count);
  // The old height stays in the sums until a new one arrives, so nothing shifts and no rebuild is
  // needed.
  for (size_t i = start; i < end; ++i) s.measured[i] = 0;
}

void ListState::declare_keys(std::vector<uint64_t>& declared, std::vector<uint64_t> keys) {
  // A first declaration, or a list declared elsewhere meanwhile, starts at the top.
  if (declared.size() != s_->count || declared.empty()) {
    reset(keys.size());
    declared = std::move(keys);
    return;
  }
  const size_t common = std::min(declared.size(), keys.size());
  size_t head = 0;
  while (head < common && declared[head] == keys[head]) ++head;
  // The tail may not overlap the head: for keys A A becoming A, the head takes the one common item
  // and the tail stays 0, so new_end cannot fall below head.
  size_t tail = 0;
  while (tail < common - head && declared[declared.size() - 1 - tail] == keys[keys.size() - 1 - tail]) ++tail;
  if (head == declared.size() && head == keys.size()) return;
  const size_t old_end = declared.size() - tail, new_end = keys.size() - tail;
  // Changes above and below the viewport make one run that holds the first visible item:
  // it keeps its place when its key is still there.
  std::optional<ListAnchor> kept;
  const ListAnchor anchor = s_->anchor;
  if (anchor.item >= head && anchor.item < old_end) {
    const auto first = keys.begin() + static_cast<ptrdiff_t>(head),
               last = keys.begin() + static_cast<ptrdiff_t>(new_end);
    // When A B C becomes X A B C Y, the whole list is one run, and an anchor at B goes from item 1
    // to 2 with its offset. Among duplicate keys the first match wins.
    const auto at = std::find(first, last, declared[anchor.item]);
    if (at != last) kept = ListAnchor{static_cast<size_t>(at - keys.begin()), anchor.offset};
  }
  splice(head, old_end, new_end - head);
  // Must follow splice(), which has just moved an anchor inside the run to the run's start.
  if (kept) s_->anchor = *kept;
  declared = std::move(keys);
}

// Leaves the anchor alone; scroll_by() and scrollbar_offset() work out the end from the heights
// while follow_end is set.
void ListState::scroll_to_end() {
  s_->follow_end = true;
  s_->reveal.reset();
  s_->scrolled = true;
}

std::optional<bool> ListState::is_at_end() const {
  auto& s = *s_;
  if (!s.laid_out || !s.viewport) return std::nullopt;
  double total = s.total(), h = s.viewport->height;
  if (total <= h + 0.5) return std::nullopt;
  return s.follow_end || s.top() + h >= total - 0.5;
}

void ListState::scroll_to_reveal_item(size_t index) {
  if (index >= s_->count) return;
  s_->reveal = index;
  s_->follow_end = false;
  s_->scrolled = true;
}

bool ListState::scroll_by(float dy) {
  auto& s = *s_;
  if (s.count == 0 || dy == 0) return false;
  double before = s.top();
  bool was_following = s.follow_end;
  double from = before;
  if (was_following) from = std::max(0.0, s.total() - s.viewport_height());
  // A positive dy lowers the top: from 600, a dy of 40 asks for 560.
  s.set_top(from - dy);
  bool moved = std::fabs(s.top() - from) > 0.01 || was_following != s.follow_end;
  if (moved) s.scrolled = true;
  return moved;
}

ListAnchor ListState::logical_scroll_top() const { return s_->anchor; }
std::optional<Bounds> ListState::viewport_bounds() const { return s_->viewport; }
float ListState::total_height() const { return static_cast<float>(s_->total()); }

Point ListState::scrollbar_offset() const {
  auto& s = *s_;
  double top = s.follow_end ? std::max(0.0, s.total() - s.viewport_height()) : s.top();
  return {0, static_cast<float>(-top)};
}

void ListState::set_scrollbar_offset(Point p) {
  // Scrollbar offsets are negative further down, hence the sign change; set_top() clamps the
  // result.
  s_->set_top(-p.y);
  s_->reveal.reset();
  s_->scrolled = true;
}

std::optional<float> ListState::scrollbar_drag_content_height() const { return s_->drag_height; }
void ListState::set_scrollbar_drag_content_height(std::optional<float> h) { s_->drag_height = h; }

void ListState::set_scroll_handler(std::function<void(const ListScrollEvent&, Window&, App&)> f) {
  s_->on_scroll = std::move(f);
}

std::optional<float> ListState::item_height(size_t index) const {
  if (index >= s_->count || !s_->measured[index]) return std::nullopt;
  return s_->heights[index];
}

List::List(ListState state, ItemRenderer renderer) {
  node_ = detail::new_node(static_cast<uint8_t>(detail::Kind::Div));
  node_->list = detail::current_arena()->make<detail::ListElement>();
  // The node's copy shares its ListInner with the view's, so both see the same scroll position.
  node_->list->state = std::move(state);
  node_->list->renderer = std::move(renderer);
  // The list clips its items.
  node_->style.overflow_x = layout::Overflow::Hidden;
  node_->style.overflow_y = layout::Overflow::Hidden;
}

}  // namespace ui
