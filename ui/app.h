#pragma once
// The application loop, windows, view entities, executors and timers.
//
// Immediate mode: a window holds one root view; when the view is notified the window
// calls its `render`, which rebuilds the element tree; then layout, paint and present.
// Everything here belongs to the UI thread; other threads may only `post`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "ui/element.h"

namespace ui {

class App;
class Window;
class Platform;
class PlatformWindow;
struct WindowState;

// ---- Entities -------------------------------------------------------------------

namespace detail {
struct EntitySlotBase {
  uint64_t id = 0;
  bool borrowed = false;
  virtual ~EntitySlotBase() = default;
};
template <typename T>
struct EntitySlot : EntitySlotBase {
  template <typename... A>
  explicit EntitySlot(A&&... a) : value(std::forward<A>(a)...) {}
  T value;
};
// Marks a slot borrowed for the duration of an update; re-entry is an error.
struct BorrowGuard {
  EntitySlotBase* s;
  explicit BorrowGuard(EntitySlotBase* slot) : s(slot) { s->borrowed = true; }
  ~BorrowGuard() { s->borrowed = false; }
};
base::Error reentrant_error(uint64_t id);
// Work bound to a weak handle does nothing once its entity is gone; any other failed
// update (one that re-enters its own entity) is a fault, logged under "ui".
void log_failed_update(const base::Status& status);
}  // namespace detail

template <typename T>
class Context;
template <typename T>
class WeakEntity;

// A strong handle: the entity lives while a strong handle does.
template <typename T>
class Entity {
 public:
  Entity() = default;
  explicit Entity(std::shared_ptr<detail::EntitySlot<T>> s) : slot_(std::move(s)) {}
  uint64_t entity_id() const { return slot_ ? slot_->id : 0; }
  const T& read() const { return slot_->value; }
  WeakEntity<T> downgrade() const { return WeakEntity<T>(slot_); }
  // Runs f(T&, Context<T>&). Updating an entity that is already being updated is
  // reported as an error and f does not run.
  template <typename F>
  base::Status update(App& app, F&& f) const;
  explicit operator bool() const { return slot_ != nullptr; }
  const std::shared_ptr<detail::EntitySlot<T>>& slot() const { return slot_; }

 private:
  std::shared_ptr<detail::EntitySlot<T>> slot_;
};

template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  explicit WeakEntity(std::weak_ptr<detail::EntitySlot<T>> s) : slot_(std::move(s)) {}
  std::optional<Entity<T>> upgrade() const {
    if (auto s = slot_.lock()) return Entity<T>(std::move(s));
    return std::nullopt;
  }
  // Fails when the entity is gone or already being updated.
  template <typename F>
  base::Status update(App& app, F&& f) const {
    auto e = upgrade();
    if (!e) return base::Error("entity was released", base::ErrorKind::NotFound);
    return e->update(app, std::forward<F>(f));
  }

 private:
  std::weak_ptr<detail::EntitySlot<T>> slot_;
};

using TimerId = uint64_t;

// ---- Windows --------------------------------------------------------------------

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
  std::optional<Size> min_size;          // unset: none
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
  // Asks for the window to close (as if the window manager asked).
  void request_close();
  // Called after each frame reached the platform window (tools and tests wait on it).
  void on_present(std::function<void(Window&)> f) { present_hook_ = std::move(f); }
  // Paints again on the next flush even if no view was notified.
  void refresh() { needs_paint_ = true; }

  uint64_t render_count() const { return render_count_; }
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
  // Scroll position of a scroll container with this id (a scrollbar drags it).
  void set_scroll_offset(const std::string& id, Point offset);
  // The last frame's pixels: ARGB32 premultiplied, `stride` bytes per row.
  const uint8_t* frame_data(int* width, int* height, int* stride) const;

  struct Impl;  // private to ui/
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

 private:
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
  bool closed_ = false;
  uint64_t render_count_ = 0, paint_count_ = 0;
  Cursor cursor_ = Cursor::Arrow;
  Point mouse_{-1, -1};
  std::unique_ptr<PlatformWindow> platform_;
  std::shared_ptr<detail::EntitySlotBase> root_;
  std::function<AnyElement(Window&, App&)> render_root_;
  std::unordered_set<uint64_t> observed_;
  std::function<void(Window&)> present_hook_;
};

// ---- Platform -------------------------------------------------------------------

// Clipboard kept in memory: the headless backend's, and the fallback.
class MemoryClipboard : public Clipboard {
 public:
  void write_text(const std::string& text) override;
  std::optional<std::string> read_text() override;
  bool has_text() override { return text_.has_value(); }
  // What another program would put there (tests): raw bytes.
  void set_raw(std::optional<std::string> bytes) { text_ = std::move(bytes); }

 private:
  std::optional<std::string> text_;
};

class PlatformWindow {
 public:
  virtual ~PlatformWindow() = default;
  virtual void present(const uint8_t* argb, int width, int height, int stride) = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void set_cursor(Cursor c) = 0;
  virtual void activate() = 0;
  virtual Size size() const = 0;
  // Where the input method shows its candidates.
  virtual void set_text_input_rect(Bounds b) { (void)b; }
};

class Platform {
 public:
  virtual ~Platform() = default;
  virtual base::Result<std::unique_ptr<PlatformWindow>> open_window(const WindowOptions& o, WindowId id) = 0;
  // The whole frame of the primary display, if one is known.
  virtual std::optional<Bounds> primary_display_bounds() = 0;
  // Runs the loop until the app quits (the headless loop also ends when idle).
  virtual void run(App& app) = 0;
  // Wakes an idle loop; called from any thread.
  virtual void wake() = 0;
  // Milliseconds on the loop's clock.
  virtual double now_ms() = 0;
  // Moves a virtual clock forward (headless); real clocks ignore it.
  virtual void advance_to(double ms) { (void)ms; }
  virtual Clipboard& clipboard() { return memory_clipboard_; }

 private:
  MemoryClipboard memory_clipboard_;
};

// Headless backend: no display; a virtual clock that tests advance.
struct HeadlessConfig {
  std::optional<Bounds> display = Bounds{0, 0, 1440, 900};  // nullopt: no display known
};
std::unique_ptr<Platform> make_headless_platform(HeadlessConfig config = {});
// SDL2 backend. Fails when no display can be opened.
base::Result<std::unique_ptr<Platform>> make_sdl_platform();

// ---- App ------------------------------------------------------------------------

class App {
 public:
  explicit App(std::unique_ptr<Platform> platform);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Calls `on_start` once, then runs the loop until quit (headless: until idle).
  void run(std::function<void(App&)> on_start);
  // Ends the loop after the current dispatch.
  void quit() { quit_ = true; }
  bool quitting() const { return quit_; }
  // Headless driving: process everything due now; advance the virtual clock.
  void run_until_idle();
  void advance_clock(double ms);
  double now_ms() const;

  template <typename T, typename... A>
  Entity<T> new_entity(A&&... args) {
    auto slot = std::make_shared<detail::EntitySlot<T>>(std::forward<A>(args)...);
    slot->id = ++next_entity_id_;
    return Entity<T>(std::move(slot));
  }

  // Opens a window whose root view is made by `make_root`; its type T needs
  // `AnyElement render(Window&, Context<T>&)`.
  template <typename T>
  base::Result<Window*> open_window(WindowOptions options, std::function<Entity<T>(Window&, App&)> make_root);
  // Default options: maximised to the primary display, or 1440 x 900 without one.
  WindowOptions default_window_options();
  std::optional<Bounds> primary_display_bounds() { return platform_->primary_display_bounds(); }
  size_t window_count() const;
  std::vector<Window*> windows() const;
  Window* window(WindowId id) const;
  void close_window(WindowId id);

  // Hooks: a close request from the window manager (default: close the window),
  // and the platform's quit request (default: quit).
  void on_window_close_request(std::function<void(Window&, App&)> f) { close_hook_ = std::move(f); }
  void on_quit_request(std::function<void(App&)> f) { quit_hook_ = std::move(f); }

  // Marks every window that renders the entity for a new render.
  void notify(uint64_t entity_id);
  // Runs after the current dispatch.
  void defer(std::function<void(App&)> f);
  // From any thread: runs f on the UI thread.
  void post(std::function<void(App&)> f);
  // Runs work on a background thread; `done` gets its result on the UI thread.
  template <typename R>
  void background(std::function<R()> work, std::function<void(R, App&)> done) {
    spawn_thread([this, work = std::move(work), done = std::move(done)]() mutable {
      auto r = std::make_shared<R>(work());
      post([r, done = std::move(done)](App& app) { done(std::move(*r), app); });
    });
  }
  TimerId after(double ms, std::function<void(App&)> f, std::string name = "timer");
  // Repeats every `ms`; a late callback does not cause a burst of catch-up calls.
  TimerId every(double ms, std::function<void(App&)> f, std::string name = "interval");
  void cancel_timer(TimerId id);

  Clipboard& clipboard() { return platform_->clipboard(); }
  FocusHandle focus_handle();

  // The application menu: menus of action items and separators, set once at start.
  struct MenuItem {
    std::string label;
    std::string action;  // empty: a separator
    bool separator() const { return action.empty(); }
  };
  struct Menu {
    std::string name;
    std::vector<MenuItem> items;
  };
  void set_menus(std::vector<Menu> menus) { menus_ = std::move(menus); }
  const std::vector<Menu>& menus() const { return menus_; }
  // Application-wide handler of an action; runs in the bubble phase only, after the
  // element listeners. A later handler for the same name replaces the earlier one.
  void on_action(const std::string& name, std::function<void(const Action&, Window&, App&)> f) {
    action_handlers_[name] = std::move(f);
  }

  // Asks the user for a folder with the desktop's chooser (zenity). `done` runs on the
  // UI thread with the chosen path, none on cancel, or an error (no chooser, no
  // display, a failure); with `window` set it does not run once that window closed.
  struct PathPromptOptions {
    bool files = false;
    bool directories = true;
    bool multiple = false;
    std::optional<std::string> start_folder;
    std::string prompt;  // the confirm label
  };
  void prompt_for_paths(const PathPromptOptions& options, std::optional<WindowId> window,
                        std::function<void(base::Result<std::optional<std::string>>, App&)> done);

  // Test hook of the headless backend: the next n window creations fail.
  void fail_next_window_creations(int n) { fail_windows_ = n; }

  // Called by platforms.
  void start(std::function<void(App&)> on_start);
  // Runs due tasks and timers, then renders and paints dirty windows. Returns the
  // time of the next timer (or nullopt) and whether any window animates.
  std::optional<double> pump(bool* animating = nullptr);
  void platform_close_request(WindowId id);
  void platform_quit_request();
  Platform& platform() { return *platform_; }
  // Runs f, catching and logging anything it throws (the loop goes on).
  bool guarded(const std::string& what, const std::function<void()>& f);

 private:
  friend class Window;
  struct Timer {
    double deadline;
    double period;  // 0: one-shot
    std::function<void(App&)> f;
    std::string name;
  };
  void flush();
  void run_tasks();
  void fire_timers();
  void spawn_thread(std::function<void()> f);
  base::Result<Window*> open_window_impl(WindowOptions options, std::function<void(Window&)> install);

  std::unique_ptr<Platform> platform_;
  std::map<WindowId, std::unique_ptr<Window>> windows_;
  WindowId next_window_id_ = 0;
  uint64_t next_entity_id_ = 0;
  bool quit_ = false;
  int fail_windows_ = 0;
  std::vector<std::function<void(App&)>> deferred_;
  std::mutex posted_mu_;
  std::vector<std::function<void(App&)>> posted_;
  std::map<TimerId, Timer> timers_;
  TimerId next_timer_ = 0;
  std::function<void(Window&, App&)> close_hook_;
  std::function<void(App&)> quit_hook_;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mu_;
  std::vector<Worker> threads_;
  std::vector<std::unique_ptr<Window>> closed_windows_;
  uint64_t next_focus_id_ = 0;
  std::vector<Menu> menus_;
  std::map<std::string, std::function<void(const Action&, Window&, App&)>> action_handlers_;
};

// ---- Context --------------------------------------------------------------------

template <typename T>
class Context {
 public:
  Context(App& app, WeakEntity<T> self, uint64_t id) : app_(app), self_(std::move(self)), id_(id) {}
  App& app() { return app_; }
  WeakEntity<T> weak_entity() const { return self_; }
  uint64_t entity_id() const { return id_; }
  void notify() { app_.notify(id_); }
  FocusHandle focus_handle() { return app_.focus_handle(); }
  void defer(std::function<void(T&, Context<T>&)> f) {
    app_.defer([self = self_, f = std::move(f)](App& app) { detail::log_failed_update(self.update(app, f)); });
  }
  // Repeating timer bound to this entity: stops when the entity is gone.
  TimerId every(double ms, std::function<void(T&, Context<T>&)> f) {
    auto id = std::make_shared<TimerId>(0);
    *id = app_.every(ms, [self = self_, f = std::move(f), id](App& app) {
      if (!self.upgrade()) {
        app.cancel_timer(*id);
        return;
      }
      detail::log_failed_update(self.update(app, f));
    });
    return *id;
  }
  TimerId after(double ms, std::function<void(T&, Context<T>&)> f) {
    return app_.after(ms, [self = self_, f = std::move(f)](App& app) {
      detail::log_failed_update(self.update(app, f));
    });
  }
  // Background work whose result comes back to this entity on the UI thread.
  template <typename R>
  void background(std::function<R()> work, std::function<void(T&, R, Context<T>&)> done) {
    app_.background<R>(std::move(work), [self = self_, done = std::move(done)](R r, App& app) {
      detail::log_failed_update(self.update(app, [&](T& v, Context<T>& cx) { done(v, std::move(r), cx); }));
    });
  }

 private:
  App& app_;
  WeakEntity<T> self_;
  uint64_t id_;
};

template <typename T>
template <typename F>
base::Status Entity<T>::update(App& app, F&& f) const {
  if (!slot_) return base::Error("empty entity handle");
  if (slot_->borrowed) return detail::reentrant_error(slot_->id);
  detail::BorrowGuard guard(slot_.get());
  Context<T> cx(app, downgrade(), slot_->id);
  f(slot_->value, cx);
  return {};
}

// A handler bound to a view through a weak handle: when the view is gone it does
// nothing. `f` is called as f(view, event, window, context).
template <typename T, typename F>
auto view_handler(Context<T>& cx, F f) {
  return [self = cx.weak_entity(), f = std::move(f)](const auto& event, Window& window, App& app) {
    detail::log_failed_update(self.update(app, [&](T& v, Context<T>& c) { f(v, event, window, c); }));
  };
}

template <typename T>
base::Result<Window*> App::open_window(WindowOptions options, std::function<Entity<T>(Window&, App&)> make_root) {
  return open_window_impl(std::move(options), [this, make_root = std::move(make_root)](Window& w) {
    Entity<T> root = make_root(w, *this);
    w.root_ = root.slot();
    w.observed_.insert(root.entity_id());
    auto weak = root.downgrade();
    w.render_root_ = [weak](Window& win, App& app) -> AnyElement {
      auto e = weak.upgrade();
      if (!e) return AnyElement();
      if (e->slot()->borrowed) throw std::runtime_error("root view is being updated during render");
      detail::BorrowGuard guard(e->slot().get());
      Context<T> cx(app, weak, e->entity_id());
      return e->slot()->value.render(win, cx);
    };
  });
}

}  // namespace ui
