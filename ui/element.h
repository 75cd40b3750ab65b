#pragma once
// The element tree a view builds on every render: boxes, text, styled text, images
// and canvases. Elements live in the window's frame arena, so building a tree costs
// little; a builder is a handle to its node and may be copied.
//
//   div().id("help-btn").flex().items_center().cursor_pointer()
//       .hover([](Style& s) { s.bg(rgb(0x333333)); })
//       .on_click([](const ClickEvent&, Window&, App&) { ... })
//       .child("?");

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "ui/geometry.h"
#include "ui/input.h"
#include "ui/style.h"

namespace ui {

class App;
class Window;

// An element id: a name, optionally with one or two numbers ("kb-card", column, row).
struct ElementId {
  std::string name;
  int64_t a = 0, b = 0;
  uint8_t numbers = 0;

  ElementId() = default;
  ElementId(const char* n) : name(n) {}  // NOLINT: ids are written as plain names
  ElementId(std::string n) : name(std::move(n)) {}  // NOLINT
  ElementId(std::string n, int64_t x) : name(std::move(n)), a(x), numbers(1) {}
  ElementId(std::string n, int64_t x, int64_t y) : name(std::move(n)), a(x), b(y), numbers(2) {}
  // "name", "name/3" or "name/3/4".
  std::string to_string() const;
  uint64_t hash() const;
  bool operator==(const ElementId&) const = default;
};

enum class MouseButton : uint8_t { Left, Middle, Right };

struct Modifiers {
  bool shift = false, control = false, alt = false;
  bool cmd = false;  // the Super key
  bool operator==(const Modifiers&) const = default;
};

// Held buttons as a bit set of 1 << MouseButton.
using ButtonSet = uint8_t;
inline constexpr ButtonSet button_bit(MouseButton b) { return static_cast<ButtonSet>(1u << static_cast<int>(b)); }

struct MouseEvent {
  Point position;   // window coordinates
  Point local;      // relative to the receiving element's top-left corner
  MouseButton button = MouseButton::Left;
  ButtonSet held = 0;
  int click_count = 1;
  Modifiers modifiers;
  bool is_held(MouseButton b) const { return (held & button_bit(b)) != 0; }
};

struct ClickEvent {
  MouseEvent down, up;
  int click_count = 1;
  Modifiers modifiers;
};

struct ScrollWheelEvent {
  Point position, local;
  // Positive toward older content (up, left). In notches of a line wheel (a smooth
  // wheel's fractions of one) unless `pixels`.
  float delta_x = 0, delta_y = 0;
  bool pixels = false;
  Modifiers modifiers;
};

// Lines of text one notch of a wheel scrolls, wherever the wheel scrolls text.
inline constexpr float kWheelLinesPerNotch = 3;

// The pixels a wheel delta moves content whose lines of text are `line_height` tall:
// a notch kWheelLinesPerNotch lines, a fraction of a notch that fraction of them, and
// a pixel delta (a touchpad's) as it stands. Every view that scrolls by the wheel
// itself goes through this, so a notch moves the same distance everywhere.
float wheel_pixels(float delta, bool pixels, float line_height);

// Handlers may stop an event from reaching the elements under and around the target.
struct Propagation {
  bool stopped = false;
};

using ClickHandler = std::function<void(const ClickEvent&, Window&, App&)>;
using MouseHandler = std::function<void(const MouseEvent&, Window&, App&)>;
using WheelHandler = std::function<void(const ScrollWheelEvent&, Window&, App&)>;
using StyleRefine = std::function<void(Style&)>;

// Bitmaps shown by image elements: 1 px per logical px. Shared between frames.
struct Bitmap {
  enum class Format : uint8_t { Rgba, Bgra };  // straight alpha, bytes in this order
  int width = 0, height = 0;
  Format format = Format::Rgba;
  std::vector<uint8_t> pixels;  // width * height * 4
  mutable std::shared_ptr<void> paint_cache;  // the painter's converted copy
};

// Drawing inside a canvas element, in window coordinates.
class Painter {
 public:
  virtual ~Painter() = default;
  virtual void fill_rect(Bounds b, Rgba c) = 0;
  // Quad with rounded corners (all the same radius).
  virtual void fill_rounded(Bounds b, float radius, Rgba c) = 0;
  virtual void move_to(Point p) = 0;
  virtual void line_to(Point p) = 0;
  virtual void close_path() = 0;
  virtual void stroke(float width, Rgba c) = 0;  // anti-aliased, consumes the path
  virtual void fill(Rgba c) = 0;                 // consumes the path
};

using CanvasPaint = std::function<void(Bounds, Painter&)>;

struct Underline {
  float thickness = 1;
  std::optional<Rgba> colour;
  bool wavy = false;
};

// A styled range of text: half-open UTF-8 byte range.
struct TextRun {
  size_t start = 0, end = 0;
  std::optional<Rgba> color;
  std::optional<int> weight;
  std::optional<Rgba> background;
  std::optional<Underline> underline;
  bool strikethrough = false;
};

// One-shot animation of an element with an id: `apply` gets the eased progress.
struct Animation {
  float duration_ms = 200;
  std::function<float(float)> easing;  // unset: linear
};
float ease_out_cubic(float t);

namespace detail {
struct Node;
struct FrameArena;
FrameArena* current_arena();
Node* new_node(uint8_t kind);
}  // namespace detail

class AnyElement;

// Methods shared by every element builder.
template <typename Self>
class ElementMethods : public StyleMethods<Self> {
 public:
  Style& style();
  Self& id(ElementId id);
  Self& hover(StyleRefine f);
  Self& active(StyleRefine f);  // while pressed
  Self& group(std::string name);
  Self& group_hover(std::string group_name, StyleRefine f);
  Self& on_click(ClickHandler h);
  Self& on_mouse_down(MouseButton button, MouseHandler h);
  Self& on_mouse_up(MouseButton button, MouseHandler h);
  Self& on_mouse_move(MouseHandler h);
  Self& on_scroll_wheel(WheelHandler h);
  // Any mouse-up in the window, wherever the pointer is (ends drags).
  Self& on_mouse_up_anywhere(MouseHandler h);
  // Key-downs in the bubble phase (focused element to root) and in the capture phase
  // (root to focused element); the handler gets the phase.
  Self& on_key_down(KeyDownHandler h);
  Self& capture_key_down(KeyDownHandler h);
  // The element keys go to while `handle` holds the window's focus.
  Self& track_focus(const FocusHandle& handle);
  // Listener for an action dispatched to the window (both phases).
  Self& on_action(std::string name, ActionHandler h);
  // Dragging: a press moved past the threshold starts a drag carrying a copy of
  // `payload`; `preview` is drawn under the pointer. A drop runs the handler of the
  // innermost target under the pointer that takes the payload's type, once.
  template <typename T>
  Self& on_drag(T payload, std::function<AnyElement(const T&, Window&, App&)> preview) {
    auto p = std::make_shared<const T>(std::move(payload));
    return on_drag_erased(p, std::type_index(typeid(T)), [p, preview](Window& w, App& a) { return preview(*p, w, a); });
  }
  template <typename T>
  Self& on_drop(std::function<void(const T&, Window&, App&)> handler) {
    return on_drop_erased(std::type_index(typeid(T)), [handler](const void* p, Window& w, App& a) {
      handler(*static_cast<const T*>(p), w, a);
    });
  }
  Self& on_drag_erased(std::shared_ptr<const void> payload, std::type_index type,
                       std::function<AnyElement(Window&, App&)> preview);
  Self& on_drop_erased(std::type_index type, std::function<void(const void*, Window&, App&)> handler);
  // Blocks hover and mouse input to everything painted before this element.
  Self& occlude();
  // Painted after the rest of the window, outside ancestor clips; hit first.
  Self& deferred();
  Self& with_animation(Animation a, std::function<void(Style&, float)> apply);
  // Stops clicks and mouse-downs here from bubbling to ancestors.
  Self& stop_propagation();
  // Applies f(*this) when `condition` holds, keeping the chain:
  //   div().when(selected, [](Div& d) { d.bg(accent); })
  template <typename F>
  Self& when(bool condition, F&& f) {
    if (condition) f(static_cast<Self&>(*this));
    return static_cast<Self&>(*this);
  }

  detail::Node* node() const { return node_; }

 protected:
  detail::Node* node_ = nullptr;
};

class Div : public ElementMethods<Div> {
 public:
  Div();
  Div& child(AnyElement e);
  Div& children(std::vector<AnyElement> es);
  template <typename It>
  Div& children(It begin, It end) {
    for (; begin != end; ++begin) child(*begin);
    return *this;
  }
};

namespace detail {
struct TextLayoutInner;
}

// Where a character's line sits: its top-left corner (window coordinates) and height.
struct LinePosition {
  Point origin;
  float line_height = 0;
};

// The layout of a drawn text element, filled when it is painted; copies share it.
class TextLayout {
 public:
  TextLayout();
  // The character boundary nearest to a window point (also outside the text); none
  // before the text was laid out.
  std::optional<size_t> index_for_point(Point p) const;
  std::optional<LinePosition> position_for_index(size_t index) const;
  bool laid_out() const;
  const std::shared_ptr<detail::TextLayoutInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<detail::TextLayoutInner> inner_;
};

class Text : public ElementMethods<Text> {
 public:
  explicit Text(std::string_view text);
  // Styled runs over byte ranges of the text.
  Text& runs(std::vector<TextRun> runs);
  // The handle that receives this element's layout when it is painted.
  TextLayout layout();
};

class Img : public ElementMethods<Img> {
 public:
  explicit Img(std::shared_ptr<const Bitmap> bitmap);
};

class Canvas : public ElementMethods<Canvas> {
 public:
  explicit Canvas(CanvasPaint paint);
  // Its picture may change while the element tree stays (a blinking caret):
  // `Window::repaint_live` paints such canvases again without recording the rest.
  Canvas& live();
};

// Any element: what `child` takes and what `render` returns.
class AnyElement {
 public:
  AnyElement();
  template <typename Self>
  AnyElement(const ElementMethods<Self>& e) : node_(e.node()) {}  // NOLINT
  AnyElement(const char* text);              // NOLINT
  AnyElement(const std::string& text);       // NOLINT
  AnyElement(std::string_view text);         // NOLINT
  detail::Node* node() const { return node_; }

 private:
  detail::Node* node_;
};

inline Div div() { return Div(); }
inline Text text(std::string_view s) { return Text(s); }
inline Text styled_text(std::string_view s, std::vector<TextRun> runs) {
  Text t(s);
  t.runs(std::move(runs));
  return t;
}
inline Img img(std::shared_ptr<const Bitmap> b) { return Img(std::move(b)); }
inline Canvas canvas(CanvasPaint p) { return Canvas(std::move(p)); }

}  // namespace ui
