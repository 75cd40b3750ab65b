#pragma once
// The application loop, windows, view entities, executors and timers.
//
// Immediate mode: a window holds one root view; when the view is notified the window
// calls its `render`, which rebuilds the element tree; then layout, paint and present.
// Everything here belongs to the UI thread; other threads may only `post`.
//
// This header is the module's front door: it brings in the entities (ui/entity.h),
// windows (ui/window.h) and platforms (ui/platform.h), and declares the App and the
// Context a view gets in its updates. Context lives here, beside App, because every
// one of its operations reaches the App.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "ui/element.h"
#include "ui/entity.h"
#include "ui/platform.h"
#include "ui/window.h"

namespace ui {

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
  // Marks an input dispatch, a callback run by the loop, or a flush as on the stack.
  // Only the outermost one flushes: a flush nested in a handler (a click listener
  // that dispatches an action, a menu item, a close request) would render the window
  // again, freeing the frame whose listener is still running, and destroy a closed
  // window its callers still use. The outermost flush does all of that once they
  // have returned.
  struct DispatchScope {
    App& app;
    bool open = true;
    explicit DispatchScope(App& a) : app(a) { ++app.dispatch_depth_; }
    ~DispatchScope() {
      if (open) --app.dispatch_depth_;
    }
    DispatchScope(const DispatchScope&) = delete;
    DispatchScope& operator=(const DispatchScope&) = delete;
    // Ends the dispatch and flushes when it was the outermost one. Nothing of a
    // window may be used after it: a window closed in the dispatch is destroyed here.
    void finish() {
      if (!open) return;
      open = false;
      --app.dispatch_depth_;
      app.flush();
    }
  };
  // Does nothing while a dispatch, loop callback or flush is on the stack.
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
  // Closed windows live until the outermost flush: one may be on the stack of a handler.
  std::vector<std::unique_ptr<Window>> closed_windows_;
  int dispatch_depth_ = 0;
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
