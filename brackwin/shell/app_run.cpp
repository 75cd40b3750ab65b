// The application run: the start callback and what it installs.

#include "brackwin/shell/app_run.h"
#include "braklog/log_if_error.h"

#include <time.h>

#include <cerrno>
#include <thread>

#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/dashboard/refresh.h"
#include "brackwin/shell/process_services.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin/startup/ipc_poll.h"
#include "brackwin_core/window_state.h"

namespace brackwin {

namespace si = brackwin_core::single_instance;
namespace window_state = brackwin_core::window_state;

namespace {

constexpr int kMainWindowAttempts = 4;

std::string debug_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += base::json::compact(base::json::Json(ids[i]));
  }
  return out + "]";
}

// The single-instance server of the running application: it lives as long as the
// loop runs, and its lock file goes with it.
std::shared_ptr<si::IpcServer>& running_ipc_server() {
  static std::shared_ptr<si::IpcServer> server;
  return server;
}

// A blocking pause on the main thread, resumed when a signal interrupts it.
void sleep_ms(double ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(static_cast<int64_t>(ms) % 1000 * 1000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Runs the view of `window` (if it still has one) with `f`.
template <typename F>
void with_view_of(ui::App& app, ui::WindowId window, F f) {
  for (auto& e : views_registry().entries()) {
    if (e.window != window) continue;
    braklog::log_if_error(e.entity.update(app, [&](RootView& v, RootCx& cx) { f(v, cx); }), "brackwin", "view update");
    return;
  }
}

}  // namespace

void open_secondary_window(ui::App& app, const std::optional<std::string>& folder, RootOptions options) {
  auto opened = app.open_window<RootView>(standard_window_options(app), [&](ui::Window& w, ui::App& a) {
    return RootView::create_new_window(a, w, folder, options);
  });
  if (!opened) {
    braklog::error("brackwin", "새 창 오픈 실패: {}", opened.error().chain());
    return;
  }
  (*opened)->activate();
}

std::vector<ui::App::Menu> app_menus(brackwin_core::i18n::Lang lang) {
  namespace i18n = brackwin_core::i18n;
  return {ui::App::Menu{"Brackwin",
                        {{std::string(i18n::t(lang, "menu.new_window")), kNewWindowAction},
                         {std::string(i18n::t(lang, "menu.close_window")), kCloseWindowAction},
                         {"", ""},
                         {std::string(i18n::t(lang, "menu.quit")), kQuitAction}}}};
}

bool start_application(ui::App& app, std::unique_ptr<si::IpcServer>& server, const RunOptions& options) {
  // 1–3. The main window, a few attempts apart.
  ui::Window* main_window = nullptr;
  for (int attempt = 1; attempt <= kMainWindowAttempts; ++attempt) {
    auto opened = app.open_window<RootView>(standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      return RootView::create(a, w, options.root);
    });
    if (opened) {
      main_window = *opened;
      break;
    }
    if (attempt < kMainWindowAttempts) {
      braklog::error("brackwin", "윈도우 오픈 실패(시도 {}/4), 재시도: {}", attempt, opened.error().chain());
      sleep_ms(options.retry_pause_ms);
    } else {
      braklog::error("brackwin", "윈도우 오픈 최종 실패 — 종료: {}", opened.error().chain());
      app.quit();
      server.reset();
      return false;
    }
  }

  // 4. To the front.
  main_window->activate();

  // 5–6. Application-wide actions and the menu.
  const RootOptions root_options = options.root;
  app.on_action(kNewWindowAction, [root_options](const ui::Action&, ui::Window&, ui::App& a) {
    a.defer([root_options](ui::App& app2) { open_secondary_window(app2, std::nullopt, root_options); });
  });
  app.on_action(kQuitAction, [](const ui::Action&, ui::Window&, ui::App& a) { quit_application(a); });
  brackwin_core::i18n::Lang lang;
  with_view_of(app, main_window->id(), [&](RootView& v, RootCx&) { lang = v.model.lang; });
  app.set_menus(app_menus(lang));
  app.on_quit_request([](ui::App& a) { quit_application(a); });
  app.on_window_close_request([](ui::Window& w, ui::App& a) {
    const ui::WindowId id = w.id();
    a.defer([id](ui::App& a2) {
      ui::Window* win = a2.window(id);
      if (!win) return;
      with_view_of(a2, id, [&](RootView& v, RootCx& cx) { v.close_window(*win, cx); });
    });
  });

  // 7. Secondary windows of the last run (a damaged or lost index rebuilt from their
  //    state files first, so that none of them is left behind for good).
  window_state::repair_index();
  const auto ids = window_state::load_index();
  braklog::info("brackwin", "보조 창 복원 대상 {}개: {}", ids.size(), debug_list(ids));
  for (const auto& id : ids) {
    auto saved = window_state::load_for_restore(id);
    if (!saved) continue;
    braklog::info("brackwin", "보조 창 복원: {} (패널 {}개)", id, saved->pane_roots.size());
    auto opened = app.open_window<RootView>(standard_window_options(app), [&](ui::Window& w, ui::App& a) {
      return RootView::create_restored_window(a, w, id, *saved, root_options);
    });
    if (!opened) continue;  // kept in the index for the next start
  }

  // 8. Requests of later instances, taken as they arrive (the loop sleeps meanwhile).
  if (server) {
    std::shared_ptr<si::IpcServer> shared(std::move(server));
    auto drain = [weak = std::weak_ptr<si::IpcServer>(shared), root_options](ui::App& a) {
      if (auto s = weak.lock()) {
        drain_ipc(*s, [&](const std::optional<std::string>& cwd) { open_secondary_window(a, cwd, root_options); });
      }
    };
    shared->on_arrival([&app, drain] { app.post(drain); });
    // Anything that came before the hook was set.
    app.defer(drain);
    running_ipc_server() = std::move(shared);
  }
  return true;
}

int run_application(ui::App& app, std::unique_ptr<si::IpcServer> server, const RunOptions& options) {
  bool started = false;
  app.run([&](ui::App& a) {
    started = start_application(a, server, options);
    // The start's flush paints the first frame; the loop's first pass fires this.
    if (started) a.after(0, [](ui::App&) { startup::first_frame_painted(); }, "first frame");
  });
  running_ipc_server().reset();
  // The process exits next; a dashboard refresh must not be rendering through it.
  dashboard::stop_refresh_renders();
  return started ? 0 : 1;
}

void start_signal_thread(ui::App& app, sigset_t signals) {
  std::thread([&app, signals] {
    int sig = 0;
    while (sigwait(&signals, &sig) == 0) {
      if (sig == SIGINT || sig == SIGTERM) {
        app.post([](ui::App& a) { quit_application(a, QuitCause::Signal); });
        return;
      }
    }
  }).detach();
}

}  // namespace brackwin
