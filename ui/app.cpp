#include "ui/app.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace ui {

namespace detail {

base::Error reentrant_error(uint64_t id) {
  return base::Error("entity " + std::to_string(id) + " is already being updated (re-entrant update)");
}

void log_failed_update(const base::Status& status) {
  if (status.ok() || status.error().kind() == base::ErrorKind::NotFound) return;
  braklog::log_if_error(status, "ui", "entity update");
}

}  // namespace detail

App::App(std::unique_ptr<Platform> platform) : platform_(std::move(platform)) {}

App::~App() {
  windows_.clear();
  closed_windows_.clear();
  std::vector<Worker> threads;
  {
    std::lock_guard<std::mutex> lock(threads_mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.thread.joinable()) t.thread.join();
}

double App::now_ms() const { return platform_->now_ms(); }

bool App::guarded(const std::string& what, const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    BRAKLOG_ERROR("ui", "{} failed: {}", what, e.what());
  } catch (...) {
    BRAKLOG_ERROR("ui", "{} failed with an unknown exception", what);
  }
  return false;
}

void App::start(std::function<void(App&)> on_start) {
  // Not a dispatch: a start callback may drive the loop itself (a headless tool that
  // opens a window, runs until idle and saves the picture).
  guarded("start callback", [&] { on_start(*this); });
  flush();
}

void App::run(std::function<void(App&)> on_start) {
  start(std::move(on_start));
  if (!quit_) platform_->run(*this);
}

WindowOptions App::default_window_options() {
  WindowOptions o;
  if (auto d = platform_->primary_display_bounds()) {
    o.bounds = *d;
    o.restore_bounds = *d;
  } else {
    o.bounds = Bounds{0, 0, 1440, 900};
    o.restore_bounds = Bounds{0, 0, 1440, 900};
  }
  o.maximized = true;
  return o;
}

base::Result<Window*> App::open_window_impl(WindowOptions options, std::function<void(Window&)> install) {
  WindowId id = ++next_window_id_;
  if (fail_windows_ > 0) {
    --fail_windows_;
    return base::Error("could not create the platform window");
  }
  auto pw = platform_->open_window(options, id);
  if (!pw.ok()) return std::move(pw).error().context("opening a window");
  Size size = (*pw)->size();
  auto w = std::unique_ptr<Window>(new Window(*this, id, std::move(options), size));
  w->platform_ = std::move(pw).value();
  Window* raw = w.get();
  windows_[id] = std::move(w);
  bool ok = guarded("building the root view", [&] { install(*raw); });
  if (!ok) {
    windows_.erase(id);
    return base::Error("building the root view of a window failed");
  }
  raw->dirty_ = true;
  return raw;
}

size_t App::window_count() const { return windows_.size(); }

std::vector<Window*> App::windows() const {
  std::vector<Window*> out;
  for (auto& [id, w] : windows_) out.push_back(w.get());
  return out;
}

Window* App::window(WindowId id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : it->second.get();
}

void App::close_window(WindowId id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  // The window object may be on the stack of the current dispatch (a listener of its
  // frame may be running): it is destroyed by the outermost flush, but its root view is
  // released now.
  it->second->closed_ = true;
  it->second->root_.reset();
  it->second->render_root_ = nullptr;
  closed_windows_.push_back(std::move(it->second));
  windows_.erase(it);
}

void App::platform_close_request(WindowId id) {
  Window* w = window(id);
  if (!w) return;
  // Also reached from a handler (Window::request_close): the scope keeps the flush,
  // and the window's destruction, for the outermost dispatch.
  DispatchScope scope(*this);
  if (close_hook_) guarded("window close hook", [&] { close_hook_(*w, *this); });
  else close_window(id);
  scope.finish();
}

void App::platform_quit_request() {
  DispatchScope scope(*this);
  if (quit_hook_) guarded("quit hook", [&] { quit_hook_(*this); });
  else quit();
  scope.finish();
}

void App::notify(uint64_t entity_id) {
  for (auto& [id, w] : windows_)
    if (w->observed_.count(entity_id)) w->dirty_ = true;
}

void App::defer(std::function<void(App&)> f) { deferred_.push_back(std::move(f)); }

void App::post(std::function<void(App&)> f) {
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    posted_.push_back(std::move(f));
  }
  platform_->wake();
}

void App::spawn_thread(std::function<void()> f) {
  std::lock_guard<std::mutex> lock(threads_mu_);
  // Finished workers are joined here, so a long session does not pile them up.
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Worker{std::thread([f = std::move(f), done] {
                              try {
                                f();
                              } catch (const std::exception& e) {
                                BRAKLOG_ERROR("ui", "background task failed: {}", e.what());
                              } catch (...) {
                                BRAKLOG_ERROR("ui", "background task failed with an unknown exception");
                              }
                              done->store(true);
                            }),
                            done});
}

TimerId App::after(double ms, std::function<void(App&)> f, std::string name) {
  TimerId id = ++next_timer_;
  timers_[id] = Timer{now_ms() + ms, 0, std::move(f), std::move(name)};
  return id;
}

TimerId App::every(double ms, std::function<void(App&)> f, std::string name) {
  TimerId id = ++next_timer_;
  timers_[id] = Timer{now_ms() + ms, std::max(1.0, ms), std::move(f), std::move(name)};
  return id;
}

void App::cancel_timer(TimerId id) { timers_.erase(id); }

void App::run_tasks() {
  std::vector<std::function<void(App&)>> tasks;
  {
    std::lock_guard<std::mutex> lock(posted_mu_);
    tasks.swap(posted_);
  }
  // The loop's pump flushes after them.
  DispatchScope scope(*this);
  for (auto& t : tasks) guarded("posted task", [&] { t(*this); });
}

void App::fire_timers() {
  double now = now_ms();
  // Each due timer fires once per pass, in deadline order.
  std::vector<std::pair<double, TimerId>> due;
  for (auto& [id, t] : timers_)
    if (t.deadline <= now) due.emplace_back(t.deadline, id);
  std::sort(due.begin(), due.end());
  for (auto& [deadline, id] : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;
    auto f = it->second.f;
    std::string name = it->second.name;
    if (it->second.period > 0) {
      double next = it->second.deadline + it->second.period;
      // Late: start again from now instead of firing a burst to catch up.
      if (next <= now) next = now + it->second.period;
      it->second.deadline = next;
    } else {
      timers_.erase(it);
    }
    DispatchScope scope(*this);
    guarded(name, [&] { f(*this); });
    scope.finish();
  }
}

void App::flush() {
  if (dispatch_depth_ > 0) return;
  // What the deferred closures, renders and present hooks dispatch is flushed here.
  DispatchScope scope(*this);
  // Deferred closures run after the dispatch; they may defer more.
  for (int round = 0; round < 100 && !deferred_.empty(); ++round) {
    auto batch = std::move(deferred_);
    deferred_.clear();
    for (auto& f : batch) guarded("deferred task", [&] { f(*this); });
  }
  // By id: a present hook may close a window, which leaves the map.
  std::vector<WindowId> ids;
  for (auto& [id, w] : windows_) ids.push_back(id);
  for (WindowId id : ids) {
    Window* w = window(id);
    if (!w || w->closed_) continue;
    if (w->dirty_) w->draw(true);
    else if (w->needs_paint_ || w->part_due_) w->draw(false);
    // One more paint when the hovered set changed with the new geometry; animations
    // paint on the loop's next frame instead.
    if (w->needs_paint_ && !w->dirty_ && !w->animating()) w->draw(false);
  }
  closed_windows_.clear();
}

std::optional<double> App::pump(bool* animating) {
  run_tasks();
  fire_timers();
  flush();
  bool anim = false;
  for (auto& [id, w] : windows_)
    if (w->needs_paint_ || w->dirty_ || w->part_due_) anim = true;
  if (animating) *animating = anim;
  std::optional<double> next;
  for (auto& [id, t] : timers_)
    if (!next || t.deadline < *next) next = t.deadline;
  return next;
}

void App::advance_clock(double ms) {
  double target = now_ms() + ms;
  while (true) {
    std::optional<double> next;
    for (auto& [id, t] : timers_)
      if (!next || t.deadline < *next) next = t.deadline;
    if (!next || *next > target) break;
    platform_->advance_to(std::max(*next, now_ms()));
    pump();
  }
  platform_->advance_to(target);
  pump();
  for (auto& [id, w] : windows_)
    if (w->needs_paint_) w->draw(false);
}

void App::run_until_idle() {
  for (int i = 0; i < 1000; ++i) {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(posted_mu_);
      pending = !posted_.empty();
    }
    bool due = false;
    double now = now_ms();
    for (auto& [id, t] : timers_)
      if (t.deadline <= now) due = true;
    bool dirty = false;
    for (auto& [id, w] : windows_)
      if (w->dirty_ || w->part_due_) dirty = true;
    if (!pending && !due && !dirty && deferred_.empty()) return;
    pump();
  }
}

}  // namespace ui
