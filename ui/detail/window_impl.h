#pragma once
// A window's private state, shared by the files of the window's concerns: frame
// building (window_frame.cpp), painting (window_paint.cpp, the only one that sees
// Cairo), input (window_input.cpp) and inspection (window_inspect.cpp).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "layout/layout.h"
#include "ui/app.h"
#include "ui/detail/node.h"
#include "ui/detail/text_system.h"

namespace ui {

namespace detail {

// The window's last frame: ARGB32 premultiplied pixels. Its Cairo surface stays
// behind this class, in window_paint.cpp.
class Surface {
 public:
  Surface() = default;
  ~Surface();
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  bool empty() const { return handle_ == nullptr; }
  int width() const;
  int height() const;
  int stride() const;
  const uint8_t* data() const;
  base::Status write_png(const std::string& path) const;

 private:
  friend struct ::ui::Window::Impl;
  void* handle_ = nullptr;  // cairo_surface_t*
};

}  // namespace detail

struct ElementState {
  Point scroll;
  // The key of the descendant kept in view that this scroll container last scrolled
  // to; 0 when it has none.
  uint64_t kept_in_view = 0;
  std::optional<double> anim_start;
  uint64_t last_frame = 0;
};

struct Hitbox {
  detail::Node* node;
  Bounds rect;
};

struct Window::Impl {
  detail::FrameArena arenas[2];
  int cur = 0;
  detail::Node* root = nullptr;
  layout::Tree tree;
  detail::TextSystem text;
  detail::Surface surface;
  std::unordered_map<uint64_t, ElementState> states;
  std::vector<Hitbox> hitboxes;
  std::vector<detail::Node*> up_anywhere;
  std::unordered_set<uint64_t> hovered;
  std::unordered_set<uint64_t> hover_sensitive;  // keys whose look depends on hover
  std::unordered_set<uint64_t> pressed;
  ButtonSet held = 0;
  uint64_t frame = 0;
  bool animating = false;
  bool stop = false;
  struct Deferred {
    detail::Node* node;
    Point offset;
  };
  std::vector<Deferred> deferred;
  double last_click_time = -1e9;
  Point last_click_pos;
  int last_click_count = 0;
  MouseEvent down_event;

  // Keyboard focus and the text input handler registered in the last frame.
  uint64_t focused = 0;
  std::unordered_map<uint64_t, detail::Node*> focus_nodes;
  struct InputRegistration {
    uint64_t focus;
    Bounds bounds;
    std::shared_ptr<InputHandler> handler;
  };
  std::optional<InputRegistration> input;
  std::optional<Bounds> text_rect;
  bool menu_open = false;
  Point menu_at;
  // Drag and drop: a press on a draggable element, and the drag once it moved.
  std::optional<detail::Handlers::Drag> drag_candidate;
  Point drag_start;
  bool dragging = false;
  detail::Node* drag_preview = nullptr;

  // What each element painted in the last frame (by state key): where, and a hash of
  // how. A frame draws only where these differ, and hands only that to the platform.
  struct PaintRecord {
    uint64_t sig = 0;
    Bounds extent;
  };
  std::unordered_map<uint64_t, PaintRecord> last_paint;
  std::vector<Bounds> damage;  // whole pixels drawn by the last frame
  // The live canvases the last paint drew (nodes of the current tree).
  std::vector<detail::Node*> live_canvases;
  bool repaint_all = true;     // the next frame draws every pixel

  // What the last layout was computed from. A frame drawn again without a new element
  // tree (a caret that paints differently, a scroll) with the same inputs keeps that
  // layout: styles, element sizes and places depend on nothing else.
  struct LayoutInputs {
    const detail::Node* root = nullptr;
    uint64_t renders = 0;
    Size size;
    float rem = 0;
    uint64_t pointer = 0;  // the hovered and pressed elements and the held buttons
    bool dragging = false;
    bool operator==(const LayoutInputs& o) const {
      return root == o.root && renders == o.renders && size.width == o.size.width &&
             size.height == o.size.height && rem == o.rem && pointer == o.pointer && dragging == o.dragging;
    }
  };
  // The parts of the current tree (Window::part) by name, those of the render under way,
  // the names refresh_part asked for, and the parts rendered alone since the last whole
  // render (their elements stay in the frame's arena until then).
  struct Part {
    std::function<AnyElement(Window&, App&)> render_again;
    detail::Node* node = nullptr;
  };
  std::unordered_map<std::string, Part> parts, parts_building;
  std::vector<std::string> parts_due;
  uint32_t parts_since_render = 0;
  // More parts in a row than this render the whole tree, which frees their elements.
  static constexpr uint32_t kPartsPerRender = 64;

  std::optional<LayoutInputs> laid_out_with;
  uint64_t laid_out_frame = 0;
  uint64_t layout_generation = 0;  // counts the layouts computed (lay_out)
  // A kept layout is computed again after this many frames: well under the age at which
  // the text cache drops a layout (TextSystem::end_frame), so that the texts the kept
  // layout measured, including those it has not painted, are still cached.
  static constexpr uint64_t kKeepLayoutFrames = 60;
  LayoutInputs layout_inputs(const Window& win) const;

  ~Impl() {
    arenas[0].reset();
    arenas[1].reset();
  }

  // The steps of a frame (Window::draw), each in the file of its concern.
  // window_frame.cpp: the root view renders a new element tree (with the drag preview
  // and the application menu on top); a failed render keeps the previous tree.
  void render(Window& win);
  // window_frame.cpp: the parts due rendered again in place of their elements in the
  // current tree; with `lay_out_parts` their subtrees are laid out in their old boxes
  // (the rest of the layout is kept), else the caller lays out the whole tree. False
  // when one could not be (the whole tree must render).
  bool render_parts(Window& win, bool lay_out_parts, double now);
  // window_frame.cpp: styles resolved (hover, active, group hover, animation), the
  // layout tree built and computed at the window's size.
  void lay_out(Window& win, double now);
  // The part of lay_out a frame that keeps the layout still needs: the per-frame lists
  // the paint fills again.
  void clear_frame_lists();
  // window_paint.cpp: the tree painted into the surface, deferred elements last;
  // records hitboxes, focus nodes and painted bounds for input and inspection. Only
  // the pixels whose elements changed since the last frame are drawn (`damage`).
  void paint(Window& win);
  // window_paint.cpp: the live canvases painted again over the last frame, and only
  // where their pictures changed (`damage`); nothing else is recorded. False when
  // that frame cannot be drawn over (a full paint is due).
  bool repaint_live(Window& win);
  // window_paint.cpp: clears `damage` in the surface and draws every element there.
  void draw_damage(Window& win);
  // window_input.cpp: the input method's candidate rectangle follows the handler,
  // and the hovered set and cursor follow the new geometry.
  void place_text_input(Window& win);
  void update_hover(Window& win);
};

}  // namespace ui
