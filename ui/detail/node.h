#pragma once
// The element node and the per-frame arena it lives in. Private to ui/.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "layout/layout.h"
#include "ui/element.h"

namespace ui::detail {

enum class Kind : uint8_t { Div, Text, Image, Canvas };

struct Handlers {
  std::vector<ClickHandler> click;
  std::vector<std::pair<MouseButton, MouseHandler>> down, up;
  std::vector<MouseHandler> move, up_anywhere;
  std::vector<WheelHandler> wheel;
  std::vector<KeyDownHandler> key_down, key_capture;
  std::vector<std::pair<std::string, ActionHandler>> actions;
  struct Drag {
    std::shared_ptr<const void> payload;
    std::type_index type = std::type_index(typeid(void));
    std::function<AnyElement(Window&, App&)> preview;
  };
  std::optional<Drag> drag;
  std::vector<std::pair<std::type_index, std::function<void(const void*, Window&, App&)>>> drops;
};

struct ListElement;
struct TextEntry;

// One drawing call of a canvas, kept so the frame's drawing pass can replay it
// without asking the view again.
struct CanvasOp {
  enum Kind : uint8_t { FillRect, FillRounded, MoveTo, LineTo, ClosePath, Stroke, Fill };
  Kind kind = FillRect;
  Bounds b;    // the rectangle, or the point in b.x / b.y
  float f = 0;  // radius or line width
  Rgba colour;
  bool operator==(const CanvasOp&) const = default;
};

struct Extras {
  StyleRefine hover, active;
  std::string group;
  std::vector<std::pair<std::string, StyleRefine>> group_hover;
  std::optional<Animation> animation;
  std::function<void(Style&, float)> animate;
};

struct Node {
  Kind kind = Kind::Div;
  bool occlude = false;
  bool deferred = false;
  bool stop = false;
  bool keep_in_view = false;  // its nearest scrolling ancestor scrolls to show it
  uint64_t focus_id = 0;  // focus handle tracked by this element
  ListElement* list = nullptr;  // arena-owned: a virtual list's items
  std::optional<TextLayout> text_layout;  // filled at paint
  Style style;
  std::optional<ElementId> id;
  Extras* extras = nullptr;      // arena-owned, only when used
  Handlers* handlers = nullptr;  // arena-owned, only when used
  std::string text;
  std::vector<TextRun> runs;
  std::shared_ptr<const Bitmap> image;
  CanvasPaint paint;
  bool live = false;  // a canvas whose picture may change while the tree stays
  Node* parent = nullptr;
  Node* first = nullptr;
  Node* last = nullptr;
  Node* next = nullptr;

  // Frame data, filled after the tree is built.
  uint64_t key = 0;          // state key: id path, or structural path without id
  uint64_t scope = 0;        // key of the nearest ancestor with an id (or self)
  Style used;                // style after hover/active/animation refinements
  TextStyle text_used;       // inherited text style, all fields set
  layout::NodeId lnode = layout::kNoNode;
  Bounds bounds;             // on-screen bounds (scroll applied) of the last paint
  Bounds clip;               // visible part of the bounds
  float baseline = 0;        // first baseline below the top edge
  bool hovered = false;
  bool pressed = false;
  bool painted = false;
  Point scroll;              // scroll offset applied to the children
  int unknown_glyphs = 0;    // of the text painted last
  void* natural_text = nullptr;  // this frame's unwrapped text layout (TextEntry)

  // What the frame's first pass found for the drawing pass (see window_paint.cpp).
  bool drawn = false;        // reached, visible and not opaque to nothing
  Bounds extent;             // what this element and its children paint, window px
  TextEntry* text_entry = nullptr;  // the layout painted, at (text_x, bounds.y)
  float text_x = 0;
  std::vector<CanvasOp>* canvas_ops = nullptr;  // arena-owned
  uint64_t paint_key = 0;    // its entry in the window's paint records, 0: none
  Bounds paint_clip;         // the clip its paint was recorded within
  bool scrollbar = false;    // a scrollbar of this range and position is drawn
  float bar_range = 0, bar_scrolled = 0;
};

// Bump allocator for a frame's nodes; objects with destructors are destroyed on reset.
struct FrameArena {
  FrameArena();
  ~FrameArena();
  FrameArena(const FrameArena&) = delete;
  FrameArena& operator=(const FrameArena&) = delete;

  void* allocate(size_t size, size_t align);
  template <typename T, typename... A>
  T* make(A&&... args) {
    void* p = allocate(sizeof(T), alignof(T));
    T* t = new (p) T(std::forward<A>(args)...);
    if constexpr (!std::is_trivially_destructible_v<T>) dtors_.push_back({t, [](void* o) { static_cast<T*>(o)->~T(); }});
    return t;
  }
  void reset();
  size_t bytes_used() const;
  size_t nodes = 0;

 private:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    size_t size = 0, used = 0;
  };
  std::vector<Block> blocks_;
  size_t current_ = 0;
  std::vector<std::pair<void*, void (*)(void*)>> dtors_;
};

// The arena that new elements go to; a window sets its own around render.
class ArenaScope {
 public:
  explicit ArenaScope(FrameArena* a);
  ~ArenaScope();

 private:
  FrameArena* prev_;
};

Extras& extras(Node* n);
Handlers& handlers(Node* n);

}  // namespace ui::detail
