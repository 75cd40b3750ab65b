// Input: hit testing on the last frame's hitboxes, pointer dispatch (hover, press,
// click, drag and drop, wheel scrolling), keyboard focus, key, text and input-method
// dispatch, actions and the application menu.

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "ui/detail/frame_builder.h"
#include "ui/detail/list_inner.h"
#include "ui/detail/window_impl.h"

namespace ui {

using detail::Kind;
using detail::Node;

namespace {

constexpr double kDoubleClickMs = 500;

// Whether an element whose look depends on hover entered or left the hovered set; an
// idle window does not repaint for pointer moves that change nothing visible.
bool hover_changes_look(const Window::Impl& w, const std::unordered_set<uint64_t>& next) {
  // Both directions count: an element entered gains its hover style and one left loses it.
  // Elements in both sets look the same and are skipped.
  for (uint64_t k : next)
    if (!w.hovered.count(k) && w.hover_sensitive.count(k)) return true;
  for (uint64_t k : w.hovered)
    if (!next.count(k) && w.hover_sensitive.count(k)) return true;
  return false;
}

// The height of one line of the text a scroll container holds: its inherited text
// style's line height, or the font's own for that size.
float text_line_height(Window::Impl& w, const Node* n, float rem) {
  // Only without a line height of its own is a sample shaped to learn the font's. The runs are
  // dropped because they describe the node's text, not the sample.
  detail::TextParams p = detail::text_params(n, rem);
  p.text = "Hg";
  p.runs = nullptr;
  p.width = -1;
  p.overflow = TextOverflow::Clip;
  if (p.line_height > 0) return p.line_height;
  return w.text.get(p).height;
}

}  // namespace

// Turns a wheel delta into pixels. Deltas already in pixels pass unchanged and ignore line_height,
// so callers may give 0 for it then; notches are multiplied by lines and line height.
float wheel_pixels(float delta, bool pixels, float line_height) {
  return pixels ? delta : delta * kWheelLinesPerNotch * line_height;
}

namespace {

// Returns the nodes under p, last registered hitbox first. The occluding node is included and ends
// the walk: with A, B and C registered in that order, all under p and B occluding, the path is C,
// B. It need not be a chain of ancestors, since overlapping siblings can both be in it.
std::vector<Node*> hit_path(Window::Impl& w, Point p) {
  std::vector<Node*> out;
  for (auto it = w.hitboxes.rbegin(); it != w.hitboxes.rend(); ++it) {
    if (!it->rect.contains(p)) continue;
    out.push_back(it->node);
    if (it->node->occlude) break;
  }
  return out;
}

// Names an element for the log by the nearest id on the way to the root, since most handlers may
// sit on elements without one.
std::string describe(const Node* n) {
  for (; n; n = n->parent)
    if (n->id) return n->id->to_string();
  return "(element)";
}

}  // namespace

void Window::dispatch_mouse_move(Point p, ButtonSet held, Modifiers m) {
  App::DispatchScope scope(*app_);
  Impl& w = *impl_;
  mouse_ = p;
  // Stored before anything else runs because prepare reads it to decide whether pressed elements
  // still show their active style.
  w.held = held;
  if (w.drag_candidate && (held & button_bit(MouseButton::Left))) {
    constexpr float kDragThreshold = 4;
    // The distance is a straight line and must exceed 4: a move of 3 by 3 (about 4.24) starts the
    // drag, a move of exactly 4 along one axis does not. Until then the press can still become a
    // click.
    if (!w.dragging && std::hypot(p.x - w.drag_start.x, p.y - w.drag_start.y) > kDragThreshold) w.dragging = true;
    if (w.dragging) dirty_ = true;  // the preview follows the pointer
  }
  auto path = hit_path(w, p);
  std::unordered_set<uint64_t> hovered;
  Cursor cur = Cursor::Arrow;
  bool have_cursor = false;
  // The first node with a cursor decides, so the frontmost one wins, while the hovered set takes
  // in the whole path.
  for (Node* n : path) {
    hovered.insert(n->key);
    if (!have_cursor && n->used.cursor_style) {
      cur = *n->used.cursor_style;
      have_cursor = true;
    }
  }
  if (hovered != w.hovered) {
    // Compares against the old set, so it has to come before the assignment. The set itself is
    // updated even when nothing visible changes.
    if (hover_changes_look(w, hovered)) needs_paint_ = true;
    w.hovered = std::move(hovered);
  }
  if (cur != cursor_) {
    cursor_ = cur;
    if (platform_) platform_->set_cursor(cur);
  }
  w.stop = false;
  // Moves go to all nodes on the path; unlike presses and releases, this loop does not look at the
  // stop flag.
  for (Node* n : path) {
    if (!n->handlers) continue;
    for (auto& h : n->handlers->move) {
      MouseEvent e;
      e.position = p;
      e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
      e.held = held;
      e.modifiers = m;
      app_->guarded("mouse move on " + describe(n), [&] { h(e, *this, *app_); });
    }
  }
  scope.finish();
}

void Window::dispatch_mouse_leave() {
  App::DispatchScope scope(*app_);
  Impl& w = *impl_;
  // Negative coordinates mean that the pointer is outside; update_hover returns early on them and
  // does not hover anything until the next pointer event.
  mouse_ = {-1, -1};
  if (!w.hovered.empty()) {
    if (hover_changes_look(w, {})) needs_paint_ = true;
    w.hovered.clear();
  }
  scope.finish();
}

void Window::note_user_input() {
  if (input_hook_) app_->guarded("user input hook", [&] { input_hook_(*this); });
}

void Window::dispatch_mouse_down(Point p, MouseButton b, Modifiers m, int click_count) {
  App::DispatchScope scope(*app_);
  note_user_input();
  Impl& w = *impl_;
  mouse_ = p;
  w.held |= button_bit(b);
  double now = app_->now_ms();
  // A count of 0 or less leaves the counting to this code. After a first press at (100, 100), one
  // at (102, 101) 300 ms later counts as 2; at exactly 500 ms, or 4 px away on either axis, it
  // starts again at 1.
  if (click_count <= 0) {
    bool near = std::fabs(p.x - w.last_click_pos.x) < 4 && std::fabs(p.y - w.last_click_pos.y) < 4;
    click_count = (near && now - w.last_click_time < kDoubleClickMs) ? w.last_click_count + 1 : 1;
  }
  w.last_click_time = now;
  w.last_click_pos = p;
  w.last_click_count = click_count;
  auto path = hit_path(w, p);
  w.pressed.clear();
  // The whole path is recorded before handlers run, whatever they stop later. The release compares
  // keys and not nodes, so a click survives a render between press and release.
  for (Node* n : path) w.pressed.insert(n->key);
  MouseEvent e;
  e.position = p;
  e.button = b;
  e.held = w.held;
  e.click_count = click_count;
  e.modifiers = m;
  w.down_event = e;
  // Drops what an earlier press may have left, so a new press begins without a drag.
  w.drag_candidate.reset();
  w.dragging = false;
  if (b == MouseButton::Left) {
    for (Node* n : path) {
      if (n->handlers && n->handlers->drag) {
        // The first draggable node on the path wins. The drag data is copied out of the node,
        // since renders during the drag replace the tree; it becomes a drag once
        // dispatch_mouse_move sees the threshold passed.
        w.drag_candidate = *n->handlers->drag;
        w.drag_start = p;
        break;
      }
    }
  }
  for (uint64_t k : w.pressed)
    if (w.hover_sensitive.count(k)) needs_paint_ = true;  // active styles
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& [btn, h] : n->handlers->down) {
        if (btn != b) continue;
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("mouse down on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    // Tested after the node's own handlers, so all of them for this button run even if the first
    // one stops propagation. A node can also end the walk by its own stop setting, without any
    // handler.
    if (w.stop || n->stop) break;
  }
  scope.finish();
}

void Window::dispatch_mouse_up(Point p, MouseButton b, Modifiers m) {
  App::DispatchScope scope(*app_);
  Impl& w = *impl_;
  mouse_ = p;
  // Cleared before the handlers run, so they see the buttons as they are after the release. The
  // cast brings the complement back to the mask's type.
  w.held &= static_cast<ButtonSet>(~button_bit(b));
  MouseEvent e;
  e.position = p;
  e.button = b;
  e.held = w.held;
  e.click_count = w.last_click_count;
  e.modifiers = m;
  // Window-wide listeners first: a drag ends wherever the pointer is.
  std::vector<Node*> anywhere = w.up_anywhere;
  for (Node* n : anywhere) {
    for (auto& h : n->handlers->up_anywhere) {
      e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
      app_->guarded("mouse up on " + describe(n), [&] { h(e, *this, *app_); });
    }
  }
  auto path = hit_path(w, p);
  if (b == MouseButton::Left && w.dragging && w.drag_candidate) {
    // The drag is taken out of the window before the drop handlers run, so they already see it as
    // finished. The payload stays alive in the local until the function leaves this block.
    auto drag = std::move(*w.drag_candidate);
    w.drag_candidate.reset();
    w.dragging = false;
    w.pressed.clear();  // no click after a drag
    dirty_ = true;
    for (Node* n : path) {
      if (!n->handlers) continue;
      bool taken = false;
      // The first node on the path with a handler for the payload's type takes the drop, and only
      // its first matching handler runs. Nodes that accept other types are passed over.
      for (auto& [type, h] : n->handlers->drops) {
        if (type != drag.type) continue;
        app_->guarded("drop on " + describe(n), [&] { h(drag.payload.get(), *this, *app_); });
        taken = true;
        break;
      }
      if (taken) break;
    }
  }
  // A press that did not move far enough leaves a candidate behind; without this a later move
  // could turn it into a drag.
  if (b == MouseButton::Left) w.drag_candidate.reset();
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& [btn, h] : n->handlers->up) {
        if (btn != b) continue;
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("mouse up on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    if (w.stop || n->stop) break;
  }
  if (b == MouseButton::Left) {
    // Reset again, so stopping the release event does not suppress the click that follows from it.
    w.stop = false;
    for (Node* n : path) {
      // A click needs press and release on the same element. Nodes that were not under the press
      // are skipped, but the walk goes on, so a common container still gets the click when the
      // pointer slid from one child to another.
      if (!w.pressed.count(n->key)) continue;
      if (n->handlers && !n->handlers->click.empty()) {
        ClickEvent c;
        c.down = w.down_event;
        // The local position of the press is recomputed for this node, because down_event still
        // carries none that belongs to it.
        c.down.local = {c.down.position.x - n->bounds.x, c.down.position.y - n->bounds.y};
        c.up = e;
        c.up.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        c.click_count = w.down_event.click_count;
        c.modifiers = m;
        for (auto& h : n->handlers->click)
          app_->guarded("click on " + describe(n), [&] { h(c, *this, *app_); });
      }
      if (w.stop || n->stop) break;
    }
  }
  // Active styles end here. After a drag the set is already empty, and the dirty flag set above
  // brings the redraw instead.
  for (uint64_t k : w.pressed)
    if (w.hover_sensitive.count(k)) needs_paint_ = true;
  w.pressed.clear();
  scope.finish();
}

void Window::dispatch_wheel(Point p, float dx, float dy, bool pixels, Modifiers m) {
  App::DispatchScope scope(*app_);
  Impl& w = *impl_;
  mouse_ = p;
  auto path = hit_path(w, p);
  ScrollWheelEvent e;
  e.position = p;
  e.delta_x = dx;
  e.delta_y = dy;
  e.pixels = pixels;
  e.modifiers = m;
  w.stop = false;
  for (Node* n : path) {
    if (n->handlers) {
      for (auto& h : n->handlers->wheel) {
        e.local = {p.x - n->bounds.x, p.y - n->bounds.y};
        app_->guarded("wheel on " + describe(n), [&] { h(e, *this, *app_); });
      }
    }
    if (w.stop || n->stop) break;
  }
  // Only a handler's stop_propagation call prevents the default scrolling. A node's own stop
  // setting ends the handler walk above but leaves the default in place.
  if (!w.stop) {
    // Default: the innermost scroll container under the pointer scrolls, by lines of
    // its own text.
    for (Node* n : path) {
      const bool scrolls = n->list || n->used.overflow_x == layout::Overflow::Scroll ||
                           n->used.overflow_y == layout::Overflow::Scroll;
      if (!scrolls) continue;
      const float line = pixels ? 0 : text_line_height(w, n, rem_size_);
      const float px_x = wheel_pixels(dx, pixels, line), px_y = wheel_pixels(dy, pixels, line);
      if (n->list) {
        // A list that reports no movement, for instance at its end, lets the loop go on to the
        // next container. A moved list needs a render, while a plain container below only needs a
        // paint.
        if (px_y != 0 && n->list->state.scroll_by(px_y)) {
          dirty_ = true;
          break;
        }
        continue;
      }
      bool sx = n->used.overflow_x == layout::Overflow::Scroll, sy = n->used.overflow_y == layout::Overflow::Scroll;
      if (!sx && !sy) continue;
      // prepare creates the state of scroll containers, and the offset is kept there under the
      // key, so it outlasts the nodes.
      auto it = w.states.find(n->key);
      if (it == w.states.end()) continue;
      float rx = w.tree.scroll_range_x(n->lnode), ry = w.tree.scroll_range_y(n->lnode);
      // Positive deltas go toward older content: up, so the offset shrinks. A container
      // already at its limit passes the wheel to the next outer one.
      Point& sc = it->second.scroll;
      // At offset 100, a delta of 60 px moves to 40 and the next one to 0. A third changes
      // nothing, so the comparison below fails and an outer container gets its turn.
      float ny = sy ? std::clamp(sc.y - px_y, 0.0f, ry) : sc.y;
      float nx = sx ? std::clamp(sc.x - px_x, 0.0f, rx) : sc.x;
      if (ny != sc.y || nx != sc.x) {
        sc = {nx, ny};
        needs_paint_ = true;
        break;
      }
    }
  }
  scope.finish();
}

// One flag serves all kinds of events; each dispatch that uses it clears it first, so a call has
// effect only while handlers run.
void Window::stop_propagation() { impl_->stop = true; }

// ---- keyboard, text and actions ------------------------------------------------

namespace {

// The focused element and its ancestors up to the root; the root alone when nothing
// is focused (or the focused element is not drawn).
std::vector<Node*> focus_path(Window::Impl& w) {
  std::vector<Node*> path;
  Node* n = nullptr;
  if (w.focused) {
    auto it = w.focus_nodes.find(w.focused);
    if (it != w.focus_nodes.end()) n = it->second;
  }
  if (!n) n = w.root;
  for (; n; n = n->parent) path.push_back(n);
  return path;
}

}  // namespace

void Window::focus(const FocusHandle& handle) {
  // Views may ask for the focus repeatedly; an unchanged id returns early and causes no repaint.
  if (impl_->focused == handle.id()) return;
  impl_->focused = handle.id();
  needs_paint_ = true;
}

void Window::blur() { impl_->focused = 0; }

uint64_t Window::focused_id() const { return impl_->focused; }

void Window::dispatch_key_down(const KeyDownEvent& e) {
  App::DispatchScope scope(*app_);
  note_user_input();
  Impl& w = *impl_;
  // While the menu is open, escape only closes it and does not reach the focused element.
  if (w.menu_open && e.key == "escape") {
    close_app_menu();
    scope.finish();
    return;
  }
  auto path = focus_path(w);
  w.stop = false;
  // The path starts at the focused element, so it is walked backwards for capture, root first, and
  // forwards for bubbling. A stop takes effect at once, even between two handlers of the same
  // node.
  for (auto it = path.rbegin(); it != path.rend() && !w.stop; ++it) {
    Node* n = *it;
    if (!n->handlers) continue;
    for (auto& h : n->handlers->key_capture) {
      app_->guarded("key capture on " + describe(n), [&] { h(e, DispatchPhase::Capture, *this, *app_); });
      if (w.stop) break;
    }
  }
  for (size_t i = 0; i < path.size() && !w.stop; ++i) {
    Node* n = path[i];
    if (!n->handlers) continue;
    for (auto& h : n->handlers->key_down) {
      app_->guarded("key down on " + describe(n), [&] { h(e, DispatchPhase::Bubble, *this, *app_); });
      if (w.stop) break;
    }
  }
  // Ctrl+S (or Super+S) must not type "s": text of a chord never reaches the field.
  if (e.key_char && !e.modifiers.cmd && !e.modifiers.ctrl) {
    // Looked up after the key handlers: if one of them moved the focus, the registered handler no
    // longer matches and the character is not inserted.
    if (InputHandler* h = active_input_handler())
      app_->guarded("text input", [&] { h->replace_text_in_range(std::nullopt, *e.key_char); });
  }
  scope.finish();
}

void Window::dispatch_text_input(const std::string& text) {
  if (text.empty()) return;
  App::DispatchScope scope(*app_);
  note_user_input();
  // With an active field the text goes straight in, without key events. Otherwise it is sent as a
  // key press that carries only key_char, so key handlers can still react to it.
  if (InputHandler* h = active_input_handler()) {
    app_->guarded("text input", [&] { h->replace_text_in_range(std::nullopt, text); });
  } else {
    KeyDownEvent e;
    e.key_char = text;
    dispatch_key_down(e);
  }
  scope.finish();
}

void Window::dispatch_composition(const std::string& text, std::optional<Utf16Range> selected) {
  InputHandler* h = active_input_handler();
  // A composition needs a field to hold the marked text, so without an active handler it is
  // ignored and does not count as user input.
  if (!h) return;
  App::DispatchScope scope(*app_);
  note_user_input();
  app_->guarded("input method composition", [&] {
    if (text.empty()) {
      // Ending a composition removes the composing text, never the selection.
      if (auto marked = h->marked_text_range()) h->replace_text_in_range(*marked, "");
      return;
    }
    h->replace_and_mark_text_in_range(std::nullopt, text, selected);
  });
  scope.finish();
}

void Window::handle_input(const FocusHandle& handle, Bounds bounds, std::shared_ptr<InputHandler> handler) {
  if (!handle || !handler) return;
  // The window holds one registration; a later call replaces an earlier one. Whether the handle
  // has the focus is not tested here but in active_input_handler, at the time of use.
  impl_->input = Impl::InputRegistration{handle.id(), bounds, std::move(handler)};
}

// Returns a handler only if its registration belongs to the focused element and it accepts text at
// the moment. The pointer is not owning and is good only while the registration stands, so callers
// should not keep it.
InputHandler* Window::active_input_handler() const {
  const Impl& w = *impl_;
  if (!w.input || !w.focused || w.input->focus != w.focused) return nullptr;
  InputHandler* h = w.input->handler.get();
  return h->accepts_text_input() ? h : nullptr;
}

std::optional<Bounds> Window::text_input_rect() const { return impl_->text_rect; }

void Window::dispatch_action(const Action& action) {
  App::DispatchScope scope(*app_);
  Impl& w = *impl_;
  auto path = focus_path(w);
  w.stop = false;
  auto run = [&](Node* n, DispatchPhase phase) {
    if (!n->handlers) return;
    for (auto& [name, h] : n->handlers->actions) {
      if (name != action.name) continue;
      app_->guarded("action " + name + " on " + describe(n), [&] { h(action, phase, *this, *app_); });
      if (w.stop) return;
    }
  };
  // Each matching handler on the path can be called twice, once per phase, and has to check the
  // phase if it should act once. The application's handler by that name runs last, and only if
  // nothing stopped the action.
  for (auto it = path.rbegin(); it != path.rend() && !w.stop; ++it) run(*it, DispatchPhase::Capture);
  for (size_t i = 0; i < path.size() && !w.stop; ++i) run(path[i], DispatchPhase::Bubble);
  if (!w.stop) {
    auto it = app_->action_handlers_.find(action.name);
    if (it != app_->action_handlers_.end()) {
      // Copied so that the function stays alive if the handler changes the registered actions
      // while it runs.
      auto f = it->second;
      app_->guarded("action " + action.name, [&] { f(action, *this, *app_); });
    }
  }
  scope.finish();
}

void Window::show_app_menu(Point at) {
  impl_->menu_open = true;
  impl_->menu_at = at;
  dirty_ = true;
}

void Window::close_app_menu() {
  // Closing a closed menu returns early, so it costs no render.
  if (!impl_->menu_open) return;
  impl_->menu_open = false;
  dirty_ = true;
}

bool Window::app_menu_open() const { return impl_->menu_open; }

void Window::Impl::place_text_input(Window& win) {
  Impl& w = *this;
  InputHandler* h = win.active_input_handler();
  if (!h) return;
  // Chooses the narrowest rectangle it can get: the composing text, else the selection, else the
  // whole field. The field's bounds also remain when the handler has no rectangle for the range.
  Bounds rect = w.input->bounds;
  std::optional<Utf16Range> r = h->marked_text_range();
  if (!r) {
    if (auto sel = h->selected_text_range()) r = sel->range;
  }
  if (r) {
    if (auto b = h->bounds_for_range(*r, w.input->bounds)) rect = *b;
  }
  // The platform is told only when the rectangle differs from the last one sent, so unchanged
  // frames make no call.
  if (!w.text_rect || !(w.text_rect->x == rect.x && w.text_rect->y == rect.y && w.text_rect->width == rect.width &&
                        w.text_rect->height == rect.height)) {
    w.text_rect = rect;
    if (win.platform_) win.platform_->set_text_input_rect(rect);
  }
}

// Repeats the hit test for a pointer that did not move while the boxes under it did, as after
// scrolling. It follows the same order and occlusion rule as hit_path but runs no move handlers.
void Window::Impl::update_hover(Window& win) {
  Impl& w = *this;
  if (win.mouse_.x < 0) return;
  std::unordered_set<uint64_t> now_hovered;
  Cursor cur = Cursor::Arrow;
  bool have_cursor = false;
  for (auto it = w.hitboxes.rbegin(); it != w.hitboxes.rend(); ++it) {
    if (!it->rect.contains(win.mouse_)) continue;
    now_hovered.insert(it->node->key);
    if (!have_cursor && it->node->used.cursor_style) {
      cur = *it->node->used.cursor_style;
      have_cursor = true;
    }
    if (it->node->occlude) break;
  }
  if (now_hovered != w.hovered) {
    // The styles were resolved with the old hovered set, so a change that affects the look needs
    // another paint.
    if (hover_changes_look(w, now_hovered)) win.needs_paint_ = true;
    w.hovered = std::move(now_hovered);
  }
  if (cur != win.cursor_) {
    win.cursor_ = cur;
    if (win.platform_) win.platform_->set_cursor(cur);
  }
}

}  // namespace ui
