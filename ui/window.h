#pragma once
// A window: its options, what the headless tools report about its elements, and the
// Window itself (render, layout, paint and present of one root view; input dispatch;
// inspection). Windows are made by App::open_window. UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "ui/element.h"

namespace ui {

class App;
class PlatformWindow;
namespace detail {
struct EntitySlotBase;
}  // namespace detail

enum class WindowKind : uint8_t { Normal, PopUp };

struct WindowOptions {
  std::string title = "Brackwin";
  std::optional<Bounds> bounds;          // unset: centred 1440 x 900
  bool maximized = false;
  std::optional<Bounds> restore_bounds;  // bounds when leaving the maximised state
  bool focus = true;
  bool show = true;
  WindowKind kind = WindowKind::Normal;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  std::optional<int> display;            // unset: the default display
  bool opaque = true;
  // Unset: none. The platform window is kept at least this big, also where the window
  // system ignores the hint; `Window::resize` (the headless tools') is not held to it.
  std::optional<Size> min_size;
};

using WindowId = uint64_t;

// What the headless tools report about a drawn element.
struct ElementInfo {
  std::string kind;
  std::string id_path;
  Bounds bounds;
  std::string text;
  Style style;  // used style (after hover and animation)
  TextStyle text_style;
  bool hovered = false;
  int unknown_glyphs = 0;  // glyphs no font could show
  float baseline = 0;      // first baseline, window y
};

class Window {
 public:
  WindowId id() const { return id_; }
  App& app() { return *app_; }
  Size size() const { return size_; }
  Bounds bounds() const;
  float rem_size() const { return rem_size_; }
  // The root view sets the rem size on every render.
  void set_rem_size(float px) { rem_size_ = px; }
  void set_title(const std::string& title);
  void activate();
  // Off the screen at once; the window lives on until it is closed.
  void hide();
  // Asks for the window to close (as if the window manager asked).
  void request_close();
  // Called after each frame reached the platform window (tools and tests wait on it).
  void on_present(std::function<void(Window&)> f) { present_hook_ = std::move(f); }
  // Called before every key press, typed text, input-method change and mouse press is
  // dispatched: a view that rests while nothing happens (a caret that stopped
  // blinking, a tick that sleeps) wakes up here.
  void on_user_input(std::function<void(Window&)> f) { input_hook_ = std::move(f); }
  // Paints again on the next flush even if no view was notified.
  void refresh() { needs_paint_ = true; }
  // Paints the live canvases again now, over the last frame, where their pictures
  // changed (a caret's blink), without recording the other elements; asks for a full
  // paint instead when one is due anyway.
  void repaint_live();
  // Draws every pixel on the next flush (after the window system lost them), rather
  // than only where elements changed.
  void repaint_all();
  // Counts the times the window gained the keyboard focus from the window system, so
  // that a view can bring itself up to date when the user comes back to it.
  void gained_focus() { ++focus_gains_; }
  uint64_t focus_gains() const { return focus_gains_; }
  // Where the last frame drew (whole pixels): empty when it drew the same pixels as
  // the frame before, in which case nothing was presented either.
  const std::vector<Bounds>& last_damage() const;

  // The size of `text` laid out on one line in `family` at `size_px`, shaped through
  // the window's text cache (asking again shapes nothing): for views that place text
  // by their own measure, such as a terminal's grid of character cells.
  Size measure_text(std::string_view text, const std::string& family, float size_px, int weight = 400);

  // A part of the element tree that can be rendered again on its own (a status bar whose
  // figures change on their own): `element` is what the root view's render built for
  // it, `render_again` builds it anew later (from outside the root view's render, so it
  // updates the view itself). Called from the root view's render; returns `element`.
  AnyElement part(const std::string& name, AnyElement element, std::function<AnyElement(Window&, App&)> render_again);
  // On the next flush the part `name` of the last frame is rendered again in place of
  // the whole tree: its box keeps its place and size, the rest of the tree is neither
  // rendered nor laid out again, and only what changed is drawn. The whole tree renders
  // instead when the last frame has no such part, when its box cannot keep its place
  // (the layout is due anyway) or after many parts in a row (a part's elements are kept
  // until the next whole render). A part does not take the group hover of the elements
  // around it.
  void refresh_part(const std::string& name);

  uint64_t render_count() const { return render_count_; }
  // Parts rendered alone (refresh_part); a whole render counts in render_count only.
  uint64_t part_render_count() const { return part_render_count_; }
  uint64_t paint_count() const { return paint_count_; }
  uint64_t text_layouts_created() const;
  size_t text_cache_size() const;
  // Bytes of the current frame's element arena (elements and their data).
  size_t frame_arena_bytes() const;
  Cursor cursor() const { return cursor_; }
  Point mouse_position() const { return mouse_; }
  bool animating() const;
  const WindowOptions& options() const { return options_; }

  // Input, as the platform delivers it (and tests inject it).
  void dispatch_mouse_move(Point p, ButtonSet held, Modifiers m);
  void dispatch_mouse_down(Point p, MouseButton b, Modifiers m, int click_count = 0);
  void dispatch_mouse_up(Point p, MouseButton b, Modifiers m);
  void dispatch_wheel(Point p, float dx, float dy, bool pixels, Modifiers m);
  void dispatch_mouse_leave();
  // From a handler: the event goes no further (no bubbling to outer elements).
  void stop_propagation();

  // Keyboard focus. A handle whose element is not drawn in a frame loses the focus.
  void focus(const FocusHandle& handle);
  void blur();
  uint64_t focused_id() const;
  // A key press: dispatched to the elements, then its `key_char` (unless cmd or ctrl
  // is held) goes to the active input handler.
  void dispatch_key_down(const KeyDownEvent& e);
  // Text that came without a key (an input-method commit, synthetic typing): to the
  // active input handler, or else as a key event with an empty name.
  void dispatch_text_input(const std::string& text);
  // Input-method composition; empty text ends it. `selected` is the cursor inside
  // the composition (UTF-16). Dropped when no input handler is active.
  void dispatch_composition(const std::string& text, std::optional<Utf16Range> selected = std::nullopt);
  // Called by a canvas while painting: `handler` takes text while `handle` holds the
  // focus; the registration lasts one frame.
  void handle_input(const FocusHandle& handle, Bounds bounds, std::shared_ptr<InputHandler> handler);
  // The handler text would go to now, if any.
  InputHandler* active_input_handler() const;
  // Where the last frame placed the input method's candidate window.
  std::optional<Bounds> text_input_rect() const;
  // Sends an action to the elements on the focus path, then the app-wide handlers.
  void dispatch_action(const Action& action);
  // The application menu as a popup at `at` (the title bar's right-click).
  void show_app_menu(Point at);
  void close_app_menu();
  bool app_menu_open() const;
  void resize(Size s);

  // Headless inspection.
  base::Status save_png(const std::string& path) const;
  // One pixel of the last frame as 0xRRGGBBAA.
  uint32_t pixel(int x, int y) const;
  std::string dump_tree() const;
  std::string dump_json() const;
  std::optional<ElementInfo> find(const std::string& id) const;
  std::vector<ElementInfo> find_all(const std::string& id) const;
  float scroll_offset_y(const std::string& id) const;
  // Scroll position of a scroll container or a virtual list with this id (a scrollbar
  // drags it); a list takes only `offset.y`.
  void set_scroll_offset(const std::string& id, Point offset);
  // The last frame's pixels: ARGB32 premultiplied, `stride` bytes per row.
  const uint8_t* frame_data(int* width, int* height, int* stride) const;

  struct Impl;  // private to ui/
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
  uint64_t focus_gains_ = 0;
  friend class App;
  Window(App& app, WindowId id, WindowOptions options, Size size);
  void draw(bool rerender);
  std::unique_ptr<Impl> impl_;
  App* app_;
  WindowId id_;
  WindowOptions options_;
  Size size_;
  float rem_size_ = 15;
  bool dirty_ = true;       // the root view must render
  bool needs_paint_ = false;
  bool part_due_ = false;  // refresh_part asked for a part
  bool closed_ = false;
  uint64_t render_count_ = 0, paint_count_ = 0, part_render_count_ = 0;
  Cursor cursor_ = Cursor::Arrow;
  Point mouse_{-1, -1};
  std::unique_ptr<PlatformWindow> platform_;
  std::shared_ptr<detail::EntitySlotBase> root_;
  std::function<AnyElement(Window&, App&)> render_root_;
  std::unordered_set<uint64_t> observed_;
  std::function<void(Window&)> present_hook_;
  std::function<void(Window&)> input_hook_;
  void note_user_input();
};

}  // namespace ui
