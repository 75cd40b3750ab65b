#include "brackwin/shell/tick_wake.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace brackwin {

namespace {

struct Registered {
  ui::App* app;
  std::weak_ptr<TickTimer> timer;
};

// Apps (tests run several, one after another or side by side) and their windows' ticks.
struct Registry {
  std::mutex mu;
  std::vector<Registered> ticks;
  // Apps with a wake task queued and not yet run.
  std::vector<ui::App*> queued;
};

Registry& registry() {
  static auto* r = new Registry;  // never destroyed: threads may wake the ticks at exit
  return *r;
}

}  // namespace

void arm_tick(ui::App& app, TickTimer& timer, double delay) {
  if (timer.id) app.cancel_timer(timer.id);
  timer.due = app.now_ms() + delay;
  timer.id = app.after(delay, timer.fire, "window tick");
}

void rest_tick(ui::App& app, TickTimer& timer) {
  if (timer.id) app.cancel_timer(timer.id);
  timer.id = 0;
  timer.due = std::numeric_limits<double>::infinity();
}

void wake_tick(ui::App& app, TickTimer& timer) {
  if (timer.id && timer.due <= app.now_ms() + kTickMs) return;
  arm_tick(app, timer, 0);
}

void register_tick(ui::App& app, const std::shared_ptr<TickTimer>& timer) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.ticks.push_back({&app, timer});
}

void unregister_tick(const std::shared_ptr<TickTimer>& timer) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  ui::App* app = nullptr;
  std::erase_if(r.ticks, [&](const Registered& t) {
    const auto live = t.timer.lock();
    if (live == timer) app = t.app;
    return !live || live == timer;
  });
  // An app without windows may be gone before its queued task runs; a later app at the
  // same address must still be woken.
  const bool app_left = std::none_of(r.ticks.begin(), r.ticks.end(), [&](const Registered& t) { return t.app == app; });
  if (app && app_left) std::erase(r.queued, app);
}

void wake_window_ticks() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  for (const Registered& t : r.ticks) {
    if (std::find(r.queued.begin(), r.queued.end(), t.app) != r.queued.end()) continue;
    r.queued.push_back(t.app);
    // Posted under the lock: the app's views unregister (under the same lock) before
    // the app is gone, so the pointer is live here.
    t.app->post([](ui::App& app) {
      std::vector<std::shared_ptr<TickTimer>> timers;
      {
        Registry& reg = registry();
        std::lock_guard inner(reg.mu);
        std::erase(reg.queued, &app);
        for (const Registered& each : reg.ticks) {
          if (each.app != &app) continue;
          if (auto live = each.timer.lock()) timers.push_back(std::move(live));
        }
      }
      for (const auto& timer : timers) wake_tick(app, *timer);
    });
  }
}

}  // namespace brackwin
