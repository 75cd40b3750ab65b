/*
 * Builds the node tree behind the element builders and records on each node what the chained calls
 * ask for. A builder's constructor takes its node from the arena that is current on the thread,
 * which ArenaScope sets; later calls write through that pointer and return the same builder. Less
 * common settings go into Extras and Handlers blocks, made on first use. Div::child links finished
 * nodes into a tree. Resetting the arena makes its memory available again, so no builder or node
 * pointer may be used after that.
 */
#include "ui/element.h"

#include <algorithm>
#include <cmath>

#include "ui/detail/node.h"
#include "ui/list.h"

namespace ui {

// Boxes that do not meet give a size of 0, never a negative one: x 0..10 against x 20..25 has l =
// 20 and r = 10, so width 0, and empty() holds.
Bounds Bounds::intersect(const Bounds& o) const {
  float l = std::max(x, o.x), t = std::max(y, o.y);
  float r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
  return {l, t, std::max(0.0f, r - l), std::max(0.0f, b - t)};
}

// A value already set here wins over the parent's. Only one level is looked at, so `p` must have
// inherited from its own parent first.
void TextStyle::inherit(const TextStyle& p) {
  if (!size) size = p.size;
  if (!color) color = p.color;
  if (!weight) weight = p.weight;
  if (!line_height) line_height = p.line_height;
  if (!family) family = p.family;
  if (!strikethrough) strikethrough = p.strikethrough;
  if (!italic) italic = p.italic;
  if (!align) align = p.align;
  if (!overflow) overflow = p.overflow;
  if (!hyphens) hyphens = p.hyphens;
}

std::string ElementId::to_string() const {
  std::string s = name;
  // The count decides, not the value, so a number that is 0 is still written: ("kb-card", 2, 0)
  // gives "kb-card/2/0".
  if (numbers >= 1) s += "/" + std::to_string(a);
  if (numbers >= 2) s += "/" + std::to_string(b);
  return s;
}

uint64_t ElementId::hash() const {
  // FNV-1a over the name and the numbers.
  uint64_t h = 1469598103934665603ull;
  // Takes the low byte first by shifting, so the result does not depend on the machine's byte
  // order.
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 1099511628211ull;
    }
  };
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The count goes in too, so that "x" and ("x", 0), which compare unequal, also feed the hash
  // different input.
  mix(numbers);
  mix(static_cast<uint64_t>(a));
  mix(static_cast<uint64_t>(b));
  return h;
}

// Starts fast and slows toward the end: 0 gives 0, 0.5 gives 1 - 0.125 = 0.875, 1 gives 1. `t` is
// not clamped.
float ease_out_cubic(float t) {
  float u = 1 - t;
  return 1 - u * u * u;
}

namespace detail {

namespace {
constexpr size_t kBlockSize = 64 * 1024;
// Null while no ArenaScope is active on this thread.
thread_local FrameArena* t_current = nullptr;
}  // namespace

FrameArena::FrameArena() = default;
// The recorded destructors must run while the blocks still exist.
FrameArena::~FrameArena() { reset(); }

// Bump allocation: tries the current block, then later ones kept from before a reset, and adds a
// block only when none is left. Single allocations cannot be freed.
void* FrameArena::allocate(size_t size, size_t align) {
  while (true) {
    if (current_ < blocks_.size()) {
      Block& b = blocks_[current_];
      // Rounds up to a multiple of `align`, which must be a power of two: used 13 with align 8
      // gives 20 & ~7 = 16. It aligns the offset, so the address is only as aligned as the block's
      // start.
      size_t start = (b.used + align - 1) & ~(align - 1);
      if (start + size <= b.size) {
        b.used = start + size;
        return b.data.get() + start;
      }
      // The tail of the skipped block stays unused until the next reset.
      ++current_;
      continue;
    }
    Block nb;
    // An oversized request gets a block large enough for it, so the next pass succeeds.
    nb.size = std::max(kBlockSize, size + align);
    nb.data = std::make_unique<std::byte[]>(nb.size);
    // Growing the vector moves only the owning pointers; the bytes stay put, and addresses handed
    // out earlier remain valid.
    blocks_.push_back(std::move(nb));
    current_ = blocks_.size() - 1;
  }
}

void FrameArena::reset() {
  // Newest first, so an object goes before the older ones it may refer to.
  for (auto it = dtors_.rbegin(); it != dtors_.rend(); ++it) it->second(it->first);
  dtors_.clear();
  // Blocks are kept, so a later frame of similar size needs no new ones. Their old bytes are not
  // cleared.
  for (auto& b : blocks_) b.used = 0;
  current_ = 0;
  nodes = 0;
}

// Includes alignment padding, but not the unused tails of blocks.
size_t FrameArena::bytes_used() const {
  size_t n = 0;
  for (auto& b : blocks_) n += b.used;
  return n;
}

// Remembers the previous arena so that scopes can nest; they must end in reverse order, on the
// thread that began them.
ArenaScope::ArenaScope(FrameArena* a) : prev_(t_current) { t_current = a; }
ArenaScope::~ArenaScope() { t_current = prev_; }

FrameArena* current_arena() {
  if (!t_current) {
    // Elements built outside a render (tests, tools) go to a per-thread arena that
    // lives as long as the thread.
    thread_local FrameArena fallback;
    return &fallback;
  }
  return t_current;
}

// `kind` must be the number of a detail::Kind value; the cast does not check it.
Node* new_node(uint8_t kind) {
  FrameArena* a = current_arena();
  Node* n = a->make<Node>();
  n->kind = static_cast<Kind>(kind);
  ++a->nodes;
  return n;
}

// The block comes from the arena current now, not from the node's own, so builder calls belong in
// the same scope that created the node.
Extras& extras(Node* n) {
  if (!n->extras) n->extras = current_arena()->make<Extras>();
  return *n->extras;
}

Handlers& handlers(Node* n) {
  if (!n->handlers) n->handlers = current_arena()->make<Handlers>();
  return *n->handlers;
}

}  // namespace detail

template <typename Self>
Style& ElementMethods<Self>::style() {
  return node_->style;
}

template <typename Self>
Self& ElementMethods<Self>::id(ElementId id) {
  node_->id = std::move(id);
  return static_cast<Self&>(*this);
}

// A second call replaces the first refinement, whereas group_hover and the event handlers add up.
template <typename Self>
Self& ElementMethods<Self>::hover(StyleRefine f) {
  detail::extras(node_).hover = std::move(f);
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::active(StyleRefine f) {
  detail::extras(node_).active = std::move(f);
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::group(std::string name) {
  detail::extras(node_).group = std::move(name);
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::group_hover(std::string group_name, StyleRefine f) {
  detail::extras(node_).group_hover.emplace_back(std::move(group_name), std::move(f));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_click(ClickHandler h) {
  detail::handlers(node_).click.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_mouse_down(MouseButton b, MouseHandler h) {
  detail::handlers(node_).down.emplace_back(b, std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_mouse_up(MouseButton b, MouseHandler h) {
  detail::handlers(node_).up.emplace_back(b, std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_mouse_move(MouseHandler h) {
  detail::handlers(node_).move.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_scroll_wheel(WheelHandler h) {
  detail::handlers(node_).wheel.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_mouse_up_anywhere(MouseHandler h) {
  detail::handlers(node_).up_anywhere.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_key_down(KeyDownHandler h) {
  detail::handlers(node_).key_down.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::capture_key_down(KeyDownHandler h) {
  detail::handlers(node_).key_capture.push_back(std::move(h));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::track_focus(const FocusHandle& handle) {
  node_->focus_id = handle.id();
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_action(std::string name, ActionHandler h) {
  detail::handlers(node_).actions.emplace_back(std::move(name), std::move(h));
  return static_cast<Self&>(*this);
}

// An element has one drag source, the last one set, but may have several drop types. `type` must
// name the payload's real type, since the on_drop wrapper casts the bare pointer back to it.
template <typename Self>
Self& ElementMethods<Self>::on_drag_erased(std::shared_ptr<const void> payload, std::type_index type,
                                           std::function<AnyElement(Window&, App&)> preview) {
  detail::handlers(node_).drag = detail::Handlers::Drag{std::move(payload), type, std::move(preview)};
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::on_drop_erased(std::type_index type,
                                           std::function<void(const void*, Window&, App&)> handler) {
  detail::handlers(node_).drops.emplace_back(type, std::move(handler));
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::occlude() {
  node_->occlude = true;
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::deferred() {
  node_->deferred = true;
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::stop_propagation() {
  node_->stop = true;
  return static_cast<Self&>(*this);
}

template <typename Self>
Self& ElementMethods<Self>::with_animation(Animation a, std::function<void(Style&, float)> apply) {
  auto& e = detail::extras(node_);
  e.animation = std::move(a);
  e.animate = std::move(apply);
  return static_cast<Self&>(*this);
}

// The method bodies are in this file, so other files link against these instantiations; a new
// builder type needs its own line here.
template class ElementMethods<Div>;
template class ElementMethods<Text>;
template class ElementMethods<Img>;
template class ElementMethods<Canvas>;
template class ElementMethods<List>;

Div::Div() { node_ = detail::new_node(static_cast<uint8_t>(detail::Kind::Div)); }

// Appends in constant time through `last`. An empty element is skipped. A node has a single `next`
// link, so it must be added only once, to one parent.
Div& Div::child(AnyElement e) {
  detail::Node* c = e.node();
  if (!c) return *this;
  c->parent = node_;
  c->next = nullptr;
  if (!node_->last) {
    node_->first = node_->last = c;
  } else {
    node_->last->next = c;
    node_->last = c;
  }
  return *this;
}

Div& Div::children(std::vector<AnyElement> es) {
  for (auto& e : es) child(e);
  return *this;
}

Text::Text(std::string_view text) {
  node_ = detail::new_node(static_cast<uint8_t>(detail::Kind::Text));
  node_->text.assign(text.data(), text.size());
}

Text& Text::runs(std::vector<TextRun> runs) {
  node_->runs = std::move(runs);
  return *this;
}

// The handle is stored on the node, so repeated calls return copies sharing one layout.
TextLayout Text::layout() {
  if (!node_->text_layout) node_->text_layout = TextLayout();
  return *node_->text_layout;
}

Img::Img(std::shared_ptr<const Bitmap> bitmap) {
  node_ = detail::new_node(static_cast<uint8_t>(detail::Kind::Image));
  node_->image = std::move(bitmap);
}

Canvas::Canvas(CanvasPaint paint) {
  node_ = detail::new_node(static_cast<uint8_t>(detail::Kind::Canvas));
  node_->paint = std::move(paint);
}

Canvas& Canvas::live() {
  node_->live = true;
  return *this;
}

AnyElement::AnyElement() : node_(nullptr) {}
// The temporary Text dies here, but its node stays in the arena. `t` must not be null, as it
// becomes a string_view.
AnyElement::AnyElement(const char* t) : node_(Text(t).node()) {}
AnyElement::AnyElement(const std::string& t) : node_(Text(t).node()) {}
AnyElement::AnyElement(std::string_view t) : node_(Text(t).node()) {}

}  // namespace ui
