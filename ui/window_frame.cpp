// Frame building: the root view renders an element tree; styles are resolved for
// this frame (hover, active, group hover, animation) and the layout tree is built
// and computed.

#include <algorithm>
#include <string>

#include "braklog/braklog.h"
#include "ui/detail/frame_builder.h"
#include "ui/detail/window_impl.h"

namespace ui {

using detail::Kind;
using detail::Node;

namespace detail {

namespace {

// The operand order matters: mixing a scope with an id differs from mixing the id with the scope,
// so nesting the same two ids the other way round gives other keys. The arithmetic is unsigned and
// wraps.
uint64_t mix(uint64_t a, uint64_t b) {
  a ^= b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2);
  return a;
}

constexpr float kDefaultTextRem = 1.0f;

// Rem is settled here, so 1.5 rem at a rem size of 16 enters the layout tree as 24 px. Percentages
// and auto stay symbolic, because what they refer to is known only once the tree is computed.
layout::Dimension dim(Length l, float rem) {
  switch (l.kind) {
    case Length::Px: return layout::px(l.value);
    case Length::Rem: return layout::px(l.value * rem);
    case Length::Pct: return layout::pct(l.value);
    case Length::Auto: return layout::auto_dim();
  }
  return {};
}

// Copies a resolved style into the layout tree's own form. It must be given the style after
// refinements (Node::used), or hover and animation changes to sizes would not reach the layout.
layout::Style to_layout(const Style& s, float rem) {
  layout::Style o;
  o.display = s.display;
  o.position = s.position;
  o.direction = s.direction;
  o.wrap = s.flex_wrap_mode;
  o.justify = s.justify;
  o.align_items = s.align_items;
  o.align_self = s.align_self;
  o.align_content = s.align_content;
  o.grow = s.grow;
  o.shrink = s.shrink;
  o.basis = dim(s.basis, rem);
  o.width = dim(s.width, rem);
  o.height = dim(s.height, rem);
  o.min_width = dim(s.min_width, rem);
  o.min_height = dim(s.min_height, rem);
  o.max_width = dim(s.max_width, rem);
  o.max_height = dim(s.max_height, rem);
  o.margin = {dim(s.margin_left, rem), dim(s.margin_top, rem), dim(s.margin_right, rem), dim(s.margin_bottom, rem)};
  // Auto has a meaning for margins and insets, which keep it, but not for padding, where it
  // becomes 0 px. Borders go through resolve_px and also turn auto into 0.
  auto pad = [&](Length l) { return l.is_auto() ? layout::px(0) : dim(l, rem); };
  o.padding = {pad(s.padding_left), pad(s.padding_top), pad(s.padding_right), pad(s.padding_bottom)};
  o.border = {resolve_px(s.border_left, rem), resolve_px(s.border_top, rem), resolve_px(s.border_right, rem),
              resolve_px(s.border_bottom, rem)};
  o.inset = {dim(s.inset_left, rem), dim(s.inset_top, rem), dim(s.inset_right, rem), dim(s.inset_bottom, rem)};
  o.gap_row = dim(s.gap_rows, rem);
  o.gap_column = dim(s.gap_columns, rem);
  o.overflow_x = s.overflow_x;
  o.overflow_y = s.overflow_y;
  return o;
}

}  // namespace

// Gives a plain number where no layout tree is there to resolve a length. A percentage is taken of
// base: 150 pct with a base of 16 gives 24. Auto has no size here and counts as 0.
float resolve_px(Length l, float rem, float base) {
  switch (l.kind) {
    case Length::Px: return l.value;
    case Length::Rem: return l.value * rem;
    case Length::Pct: return base * l.value / 100;
    case Length::Auto: return 0;
  }
  return 0;
}

// Needs a node that prepare has been through: the optional fields are dereferenced without a test,
// relying on the defaults the root hands down. Line height and hyphens are not among those
// defaults, so they get a fallback here.
TextParams text_params(const Node* n, float rem) {
  const TextStyle& t = n->text_used;
  TextParams p;
  p.text = n->text;
  p.family = *t.family;
  p.size = resolve_px(*t.size, rem);
  p.weight = *t.weight;
  // A percentage line height refers to the font size just resolved, so p.size has to be set first.
  // 0 stands for no line height given.
  p.line_height = t.line_height ? resolve_px(*t.line_height, rem, p.size) : 0;
  p.italic = *t.italic;
  p.strikethrough = *t.strikethrough;
  p.align = *t.align;
  p.overflow = *t.overflow;
  p.hyphens = t.hyphens.value_or(true);
  // Points into the node instead of copying, so the params must not be used after the node is gone
  // or its runs change.
  p.runs = n->runs.empty() ? nullptr : &n->runs;
  return p;
}

// Finds the shaped text that shows n in the given width; a negative width asks for the unwrapped
// layout. The unwrapped entry is remembered in n->natural_text, which prepare clears, so that
// pointer serves one layout pass.
TextEntry& text_for_width(TextSystem& ts, Node* n, TextParams p, float width) {
  p.width = -1;
  // Measure asks several times per frame: the unwrapped layout is looked up once.
  if (!n->natural_text) {
    // A wrapped text of a known width is shaped at that width alone unless its
    // unwrapped layout is already at hand: shaping it unwrapped as well doubled the
    // work of every keystroke in a draft. When no line broke, the layout at the width
    // draws what the unwrapped one draws and stands for it too, so other widths (a
    // window resize) find it without shaping again.
    if (width >= 0 && p.overflow == TextOverflow::Wrap && p.align == TextAlign::Left) {
      TextEntry* known = ts.find(p);
      if (!known) {
        TextParams at = p;
        at.width = width;
        TextEntry& e = ts.get(at);
        if (!e.as_unwrapped) return e;
        known = &ts.share(p, at);
      }
      n->natural_text = known;
    } else {
      n->natural_text = &ts.get(p);
    }
  }
  TextEntry& natural = *static_cast<TextEntry*>(n->natural_text);
  ts.touch(natural);
  if (width < 0) return natural;
  // The small tolerance absorbs float rounding: a text 100.005 wide still fits a box of 100 and is
  // not wrapped or cut for a difference nobody sees.
  bool fits = natural.width <= width + 0.01f;
  if (p.overflow == TextOverflow::Wrap) {
    // Only left-aligned text can reuse the unwrapped layout when it fits. Centred or right-aligned
    // lines are placed relative to the width, so they are shaped at that width even if nothing
    // wraps.
    if (fits && p.align == TextAlign::Left) return natural;
    p.width = width;
    return ts.get(p);
  }
  // Ellipsis needs a layout of its own only when the text is too wide. Any other mode that does
  // not wrap falls through to the natural layout, whatever the width.
  if (p.overflow == TextOverflow::Ellipsis && !fits) {
    p.width = width;
    return ts.get(p);
  }
  return natural;
}

// Runs parent first: a child reads its parent's key, scope and inherited text style, so these must
// be final before the recursion. index is the position among the siblings and feeds the key of
// elements without an id.
void Builder::prepare(Node* n, Node* parent, size_t index) {
  n->parent = parent;
  uint64_t parent_scope = parent ? parent->scope : 0;
  // An id is mixed with the nearest enclosing id's scope, so wrapping an element in unnamed boxes
  // leaves its key, and the state stored under it, unchanged. An unnamed element depends on its
  // parent's key and its position, so inserting a sibling before it changes its key.
  if (n->id) {
    n->key = mix(parent_scope, n->id->hash());
    n->scope = n->key;
    // Tolerated: both share one state, the later one wins.
    if (!seen.insert(n->key).second) BRAKLOG_DEBUG("ui", "duplicate element id {} in one frame", n->id->to_string());
  } else {
    n->key = mix(parent ? parent->key : 0x51ed27, index + 1) ^ 0x8000000000000000ull;
    n->scope = parent_scope;
  }
  n->hovered = w.hovered.count(n->key) > 0;
  // Pressed also needs the pointer over the element and a button still down. Dragging off the
  // element drops the active style, and coming back with the button held restores it.
  n->pressed = n->hovered && w.held != 0 && w.pressed.count(n->key) > 0;
  // Starts again from the declared style in each pass, so refinements of an earlier pass do not
  // pile up.
  n->used = n->style;
  n->painted = false;
  n->natural_text = nullptr;
  // State that outlives the frame is kept only for elements with an id and for scroll containers,
  // which need a place for their offset. For the rest st stays null.
  ElementState* st = nullptr;
  if (n->id || n->style.overflow_x == layout::Overflow::Scroll || n->style.overflow_y == layout::Overflow::Scroll) {
    st = &w.states[n->key];
    st->last_frame = w.frame;
  }
  if (n->extras) {
    auto& e = *n->extras;
    // A group member of this set may have no hover style itself; its hover changes the look of
    // descendants, so pointer moves over it must lead to a repaint as well.
    if (e.hover || e.active || !e.group.empty()) w.hover_sensitive.insert(n->key);
    // Refinements are view code: one that throws leaves the style as it was.
    auto refine = [&](const StyleRefine& f) {
      Style copy = n->used;
      if (app.guarded("style refinement of " + (n->id ? n->id->to_string() : std::string("(element)")),
                      [&] { f(copy); }))
        n->used = std::move(copy);
    };
    // The order decides who wins when several refinements set the same field: active overrides
    // hover, group hover overrides both, and the animation has the last word.
    if (n->hovered && e.hover) refine(e.hover);
    if (n->pressed && e.active) refine(e.active);
    // Searches from the innermost group outwards and stops at the first one with the name, hovered
    // or not, so an outer group of the same name is shadowed. The element's own group is pushed
    // later and does not count.
    for (auto& [g, f] : e.group_hover) {
      for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
        if (*it->name == g) {
          if (it->hovered) refine(f);
          break;
        }
      }
    }
    // The start time lives in the element's state, so an element without stored state does not
    // animate. With 200 ms, a frame 50 ms after the start gets t = 0.25. After the end t stays 1:
    // the final style is still applied, but no more frames are requested.
    if (e.animation && e.animate && st) {
      if (!st->anim_start) st->anim_start = now;
      float dur = std::max(1.0f, e.animation->duration_ms);
      float t = static_cast<float>(std::clamp((now - *st->anim_start) / dur, 0.0, 1.0));
      float v = e.animation->easing ? e.animation->easing(t) : t;
      refine([&](Style& st) { e.animate(st, v); });
      if (t < 1) w.animating = true;
    }
  }
  // Taken after the refinements, so a text colour set by a hover style also reaches the children
  // that inherit it.
  n->text_used = n->used.text;
  if (parent) {
    n->text_used.inherit(parent->text_used);
  } else {
    TextStyle root;
    root.size = ui::rem(kDefaultTextRem);
    root.color = rgb(0x000000);
    root.weight = 400;
    root.family = std::string(kSansFamily);
    root.strikethrough = false;
    root.italic = false;
    root.align = TextAlign::Left;
    root.overflow = TextOverflow::Wrap;
    n->text_used.inherit(root);
  }
  bool pushed = false;
  if (n->extras && !n->extras->group.empty()) {
    // Pushed before the children and popped after them, so the stack holds exactly the ancestors'
    // groups while a child is prepared. The name is held by pointer and belongs to the node's
    // extras.
    groups.push_back({&n->extras->group, n->hovered});
    pushed = true;
  }
  size_t i = 0;
  for (Node* c = n->first; c; c = c->next) prepare(c, n, i++);
  if (pushed) groups.pop_back();
}

// Needs prepare to have finished for the subtree, since it reads the resolved styles. Adds the
// layout nodes depth first in sibling order and records each id in the node, where scrolling and
// part rendering look it up.
layout::NodeId Builder::build(Node* n) {
  layout::NodeId id = w.tree.add(to_layout(n->used, rem));
  n->lnode = id;
  if (n->kind == Kind::Text) {
    detail::TextSystem* ts = &w.text;
    float r = rem;
    // Runs later, while the tree is computed, so n has to live until then. rem is captured by
    // value because the builder is a local of its caller.
    w.tree.set_measure(id, [ts, n, r](const layout::MeasureInput& in) -> layout::Measured {
      detail::TextParams p = text_params(n, r);
      if (p.overflow != TextOverflow::Wrap) {
        detail::TextEntry& e = text_for_width(*ts, n, p, -1);
        float wdt = e.width;
        // Text that does not wrap has one height at any width. Reporting 0 as its minimum content
        // width lets the box shrink below the text, which is then clipped or cut with an ellipsis.
        if (in.known_width) wdt = *in.known_width;
        else if (in.available_width.kind == layout::AvailableSpace::MinContent) wdt = 0;
        return {wdt, e.height, e.baseline};
      }
      if (in.known_width) {
        detail::TextEntry& e = text_for_width(*ts, n, p, *in.known_width);
        return {*in.known_width, e.height, e.baseline};
      }
      if (in.available_width.kind == layout::AvailableSpace::MinContent) {
        // Asks the text system directly, so this artificial width of 1 does not end up in
        // natural_text and stand in for the real layout.
        p.width = 1;
        p.min_content = true;
        detail::TextEntry& e = ts->get(p);
        return {e.width, e.height, e.baseline};
      }
      float avail = in.available_width.is_definite() ? in.available_width.value : -1;
      detail::TextEntry& e = text_for_width(*ts, n, p, avail);
      return {avail >= 0 ? std::min(e.width, avail) : e.width, e.height, e.baseline};
    });
  } else if (n->kind == Kind::Image && n->image) {
    float iw = static_cast<float>(n->image->width), ih = static_cast<float>(n->image->height);
    w.tree.set_measure(id, [iw, ih](const layout::MeasureInput& in) -> layout::Measured {
      float width = in.known_width.value_or(iw), height = in.known_height.value_or(ih);
      // With one side given, the other follows the image's proportions: a 400 by 200 image at a
      // known width of 100 gets a height of 50. The tests against 0 avoid dividing by an empty
      // dimension.
      if (in.known_width && !in.known_height && iw > 0) height = ih * width / iw;
      if (in.known_height && !in.known_width && ih > 0) width = iw * height / ih;
      return {width, height, std::nullopt};
    });
  }
  for (Node* c = n->first; c; c = c->next) w.tree.append_child(id, build(c));
  return id;
}

}  // namespace detail

namespace {

void append_child(Node* parent, Node* c) {
  c->parent = parent;
  c->next = nullptr;
  if (!parent->last) {
    parent->first = parent->last = c;
  } else {
    parent->last->next = c;
    parent->last = c;
  }
}

// The application menu popup: a backdrop that takes the click outside, and the
// items of every menu (separators between menus and where the model has them).
Node* app_menu_node(Window& win, App& app, Point at) {
  (void)win;
  Div layer = div();
  layer.id("app-menu-layer").absolute().inset(px(0)).deferred().occlude();
  layer.on_mouse_down(MouseButton::Left, [](const MouseEvent&, Window& w, App&) { w.close_app_menu(); });
  layer.on_mouse_down(MouseButton::Right, [](const MouseEvent&, Window& w, App&) { w.close_app_menu(); });
  Div menu = div();
  menu.id("app-menu").absolute().left(px(at.x)).top(px(at.y)).flex().flex_col().min_w(px(200)).p_y(px(4))
      .bg(rgb(0x2b2b2b)).rounded(px(6)).border().border_color(rgb(0x444444)).shadow_md().occlude();
  menu.on_mouse_down(MouseButton::Left, [](const MouseEvent&, Window& w, App&) { w.stop_propagation(); });
  int index = 0;
  bool first_menu = true;
  for (const auto& m : app.menus()) {
    if (!first_menu) menu.child(div().id(ElementId("app-menu-separator", index++)).h(px(1)).m_y(px(4)).bg(rgb(0x444444)));
    first_menu = false;
    for (const auto& item : m.items) {
      if (item.separator()) {
        menu.child(div().id(ElementId("app-menu-separator", index++)).h(px(1)).m_y(px(4)).bg(rgb(0x444444)));
        continue;
      }
      // Copied because the click handler outlives this loop. The action is built by name at click
      // time; if that fails, the click just closes the menu.
      std::string action = item.action;
      menu.child(div()
                     .id(ElementId("app-menu-item", index++))
                     .p_x(px(12))
                     .p_y(px(4))
                     .text_color(rgb(0xe6e6e6))
                     .text_size(px(13))
                     .hover([](Style& s) { s.bg(rgb(0x3d5a80)); })
                     .on_click([action](const ClickEvent&, Window& w, App&) {
                       w.close_app_menu();
                       auto a = build_action(action);
                       if (a.ok()) w.dispatch_action(*a);
                     })
                     .child(item.label));
    }
  }
  layer.child(menu);
  return layer.node();
}

}  // namespace

AnyElement Window::part(const std::string& name, AnyElement element,
                        std::function<AnyElement(Window&, App&)> render_again) {
  // Collected apart from the parts in use: render swaps the two maps only when the whole tree
  // succeeded, so a failed render leaves the old parts with their old nodes.
  impl_->parts_building[name] = Impl::Part{std::move(render_again), element.node()};
  return element;
}

void Window::refresh_part(const std::string& name) {
  Impl& w = *impl_;
  if (dirty_) return;  // the whole tree renders anyway
  // Part renders add nodes to the current arena, and only a full render resets it. The limit
  // therefore forces a full render after a run of refreshes; an unknown name needs one too.
  if (!w.parts.count(name) || w.parts_since_render >= Impl::kPartsPerRender) {
    dirty_ = true;
    return;
  }
  if (std::find(w.parts_due.begin(), w.parts_due.end(), name) == w.parts_due.end()) w.parts_due.push_back(name);
  part_due_ = true;
}

// Returns false as soon as a part cannot be replaced; parts handled before it stay replaced. With
// lay_out_parts false only the element tree is changed, and lay_out has to run before the new
// nodes have keys and layout ids.
bool Window::Impl::render_parts(Window& win, bool lay_out_parts, double now) {
  Impl& w = *this;
  App& app = *win.app_;
  std::vector<std::string> due;
  // Swapped out first, so a refresh requested by the view code below lands in the next batch and
  // does not change the list being walked.
  due.swap(w.parts_due);
  for (const std::string& name : due) {
    auto it = w.parts.find(name);
    if (it == w.parts.end()) return false;
    Node* old = it->second.node;
    if (!old || !old->parent || old->lnode == layout::kNoNode) return false;
    const layout::NodeLayout old_layout = w.tree.layout(old->lnode);
    if (old_layout.hidden) return false;
    // Where the old box's parent stands, unrounded, as the whole layout placed it.
    float parent_x = 0, parent_y = 0;
    // Rects are relative to their parent, so the offsets of all ancestors are added up: ancestors
    // at x 10 and 200 put the parent at 210.
    for (layout::NodeId a = w.tree.parent(old->lnode); a != layout::kNoNode; a = w.tree.parent(a)) {
      parent_x += w.tree.layout(a).rect.x;
      parent_y += w.tree.layout(a).rect.y;
    }
    // The new elements go to the current frame's arena, beside the tree they join.
    AnyElement fresh;
    bool ok = true;
    {
      detail::ArenaScope scope(&w.arenas[w.cur]);
      ok = app.guarded("render of part " + name, [&] { fresh = it->second.render_again(win, app); });
    }
    if (!ok || !fresh.node()) return false;
    Node* n = fresh.node();
    Node* parent = old->parent;
    size_t index = 0;
    Node* before = nullptr;
    // Siblings are linked one way, so the predecessor must be searched. The count gives the
    // position prepare needs to derive the same key as a full pass would for a part without an id.
    for (Node* c = parent->first; c && c != old; c = c->next) {
      before = c;
      ++index;
    }
    n->next = old->next;
    if (before) before->next = n;
    else parent->first = n;
    if (parent->last == old) parent->last = n;
    it->second.node = n;
    ++w.parts_since_render;
    ++win.part_render_count_;
    if (lay_out_parts) {
      detail::Builder b{app, w, win.rem_size_, now, {}, {}};
      b.prepare(n, parent, index);
      const layout::NodeId l = b.build(n);
      w.tree.compute_in_place(l, old_layout.rect, parent_x, parent_y);
    }
  }
  return true;
}

void Window::Impl::render(Window& win) {
  Impl& w = *this;
  App& app = *win.app_;
  // The new tree is built in the arena not in use, so the nodes on screen stay valid until the
  // render has succeeded.
  int next = 1 - w.cur;
  w.arenas[next].reset();
  w.parts_building.clear();
  w.parts_due.clear();
  win.part_due_ = false;
  AnyElement root;
  bool ok = true;
  {
    detail::ArenaScope scope(&w.arenas[next]);
    ok = app.guarded("render of window " + std::to_string(win.id_), [&] { root = win.render_root_(win, app); });
  }
  // Cleared on failure as well, so a view that throws is not rendered again until something marks
  // the window dirty.
  win.dirty_ = false;
  ++win.render_count_;
  if (ok && w.dragging && w.drag_candidate && root.node()) {
    detail::ArenaScope scope(&w.arenas[next]);
    AnyElement content;
    app.guarded("drag preview", [&] { content = w.drag_candidate->preview(win, app); });
    Div holder = div();
    // A row that starts its items: the preview keeps its own width instead of taking
    // the holder's, which reaches the window's right edge.
    holder.absolute().left(px(win.mouse_.x)).top(px(win.mouse_.y)).flex().flex_row().items_start().deferred();
    if (content.node()) holder.child(content);
    w.drag_preview = holder.node();
    append_child(root.node(), w.drag_preview);
  } else if (ok) {
    w.drag_preview = nullptr;
  }
  if (ok && w.menu_open && root.node()) {
    detail::ArenaScope scope(&w.arenas[next]);
    append_child(root.node(), app_menu_node(win, app, w.menu_at));
  }
  if (ok) {
    // Root, parts and current arena change together, and only then is the old arena reset; the old
    // nodes must not be reachable through them any more at that point.
    w.cur = next;
    w.root = root.node();
    w.arenas[1 - w.cur].reset();
    w.parts.swap(w.parts_building);
    w.parts_since_render = 0;
  } else {
    // A failed render keeps the previous frame (and its parts).
    w.arenas[next].reset();
  }
  w.parts_building.clear();
}

// These lists refer to the nodes of one frame and must be emptied before they are filled for
// another. The input registration goes too, so a text field has to register again each time; the
// focused id itself is kept.
void Window::Impl::clear_frame_lists() {
  hitboxes.clear();
  up_anywhere.clear();
  deferred.clear();
  focus_nodes.clear();
  input.reset();
}

Window::Impl::LayoutInputs Window::Impl::layout_inputs(const Window& win) const {
  LayoutInputs in;
  in.root = root;
  in.renders = win.render_count_;
  in.size = win.size_;
  in.rem = win.rem_size_;
  // Order-independent over the sets, mixed so that moving between elements changes it.
  uint64_t pointer = detail::mix(hovered.size(), pressed.size() + 1) ^ detail::mix(held, 0x5eed);
  for (uint64_t k : hovered) pointer += detail::mix(k, 0x11);
  for (uint64_t k : pressed) pointer += detail::mix(k, 0x22);
  in.pointer = pointer;
  in.dragging = dragging;
  return in;
}

void Window::Impl::lay_out(Window& win, double now) {
  clear_frame_lists();
  // prepare fills this set again, so it is emptied first; otherwise keys of elements that are gone
  // would stay in it.
  hover_sensitive.clear();
  ++layout_generation;
  if (!root) return;
  detail::Builder b{*win.app_, *this, win.rem_size_, now, {}, {}};
  // The whole tree is prepared before any layout node is made, as build and the measure callbacks
  // read the results.
  b.prepare(root, nullptr, 0);
  tree.clear();
  layout::NodeId lroot = b.build(root);
  tree.compute(lroot, win.size_.width, win.size_.height, true);
}

}  // namespace ui
