#pragma once
// Virtualised lists: only the items covering the viewport (plus an overdraw margin)
// are rendered in a frame. Item heights are measured at the list's width and kept
// in a prefix-sum structure; the scroll position is an anchor item plus an offset,
// so measuring or inserting items above the viewport does not move what is shown.
//
//   list(timeline_list, item_renderer(cx, &RootView::render_timeline_item)).flex_1().min_h(px(0))
//
// A list draws the thin scrollbar of scroll containers when asked with
// `.overflow_y_scroll()`; it scrolls (wheel, `Window::set_scroll_offset`) either way.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/app.h"

namespace ui {

enum class ListAlignment : uint8_t { Top, Bottom };

struct ListScrollEvent {
  size_t visible_start = 0, visible_end = 0;  // half-open item range
  size_t count = 0;
  bool is_scrolled = false;  // not at the list's resting end
};

struct ListAnchor {
  size_t item = 0;
  float offset = 0;  // pixels of the item above the viewport's top
};

namespace detail {
struct ListInner;
}

// The list's state, owned by the view and shared by reference (copies share it).
class ListState {
 public:
  ListState(size_t count = 0, ListAlignment alignment = ListAlignment::Top, float overdraw = 800);
  size_t item_count() const;
  // Forgets heights, the scroll position and the drag content height; a bottom-aligned
  // list then shows its end.
  void reset(size_t count);
  // Replaces items [start, end) by `count` new ones, keeping the first visible item
  // where it is on screen.
  void splice(size_t start, size_t end, size_t count);
  // Measures items [start, end) again at the next layout, keeping the anchor.
  void remeasure(size_t start, size_t end);
  // Declares the items by a key each (what the item shows, e.g. a hash of its text or
  // id). `declared` holds the keys of the previous call and receives `keys`. Only the
  // run between the longest common head and tail of the two is spliced, so the items
  // kept stay measured, and the first visible item keeps its place on screen while its
  // key is still declared (opening a section above or below does not move what is shown).
  void declare_keys(std::vector<uint64_t>& declared, std::vector<uint64_t> keys);
  void scroll_to_end();
  // True at the end, false above it, none before the first layout or when the
  // content does not overflow.
  std::optional<bool> is_at_end() const;
  void scroll_to_reveal_item(size_t index);
  // Moves the content by `dy` pixels; positive goes toward the start. Returns whether
  // the position changed.
  bool scroll_by(float dy);
  ListAnchor logical_scroll_top() const;
  std::optional<Bounds> viewport_bounds() const;
  // Content height (measured items, and an estimate for the others).
  float total_height() const;
  // Scrollbar position: y 0 at the top, negative further down.
  Point scrollbar_offset() const;
  void set_scrollbar_offset(Point p);
  std::optional<float> scrollbar_drag_content_height() const;
  void set_scrollbar_drag_content_height(std::optional<float> h);
  void set_scroll_handler(std::function<void(const ListScrollEvent&, Window&, App&)> f);
  // Measured height of an item, if it has been measured at the current width.
  std::optional<float> item_height(size_t index) const;

  const std::shared_ptr<detail::ListInner>& inner() const { return s_; }

 private:
  std::shared_ptr<detail::ListInner> s_;
};

// Renders item `index`; an empty element (or an index it cannot serve) is an empty box.
using ItemRenderer = std::function<AnyElement(size_t index, Window&, App&)>;

class List : public ElementMethods<List> {
 public:
  List(ListState state, ItemRenderer renderer);
};
inline List list(ListState state, ItemRenderer renderer) { return List(std::move(state), std::move(renderer)); }

// An item renderer calling `method` on the view: AnyElement (T::*)(size_t, Window&, Context<T>&).
template <typename T>
ItemRenderer item_renderer(Context<T>& cx, AnyElement (T::*method)(size_t, Window&, Context<T>&)) {
  return [self = cx.weak_entity(), method](size_t index, Window& w, App& app) -> AnyElement {
    AnyElement out;
    detail::log_failed_update(self.update(app, [&](T& v, Context<T>& c) { out = (v.*method)(index, w, c); }));
    return out;
  };
}

}  // namespace ui
