#include "brackwin/shell/process_services.h"

#include "brackwin/shell/question_plan.h"

#include <algorithm>

#include "brackwin/root_view.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin/updates/update_controller.h"
#include "brackwin_core/session_persistence.h"

namespace brackwin {

void ViewsRegistry::add(RootView* view, ui::WindowId window, ui::WeakEntity<RootView> entity) {
  std::lock_guard lock(mutex_);
  entries_.push_back(Entry{view, window, std::move(entity), {}});
}

void ViewsRegistry::remove(RootView* view) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.view == view; });
}

std::vector<ViewsRegistry::Entry> ViewsRegistry::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

void ViewsRegistry::set_routes(RootView* view, std::vector<std::string> routes) {
  std::lock_guard lock(mutex_);
  for (auto& e : entries_) {
    if (e.view == view) e.routes = std::move(routes);
  }
}

bool ViewsRegistry::routed_elsewhere(const RootView* view, const std::string& id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
    return e.view != view && std::find(e.routes.begin(), e.routes.end(), id) != e.routes.end();
  });
}

ViewsRegistry& views_registry() {
  static ViewsRegistry registry;
  return registry;
}

std::shared_ptr<updater::AvailableSlot> ProcessServices::update_slot() {
  std::lock_guard lock(mutex_);
  if (!update_slot_) {
    update_slot_ = std::make_shared<updater::AvailableSlot>();
    // A found update is shown at once, whether or not the window's tick rests.
    update_slot_->on_checked = wake_window_ticks;
    check_loop_ = make_check_loop ? make_check_loop(update_slot_) : update_check_loop(update_slot_);
    // Updates that earlier runs downloaded or staged and never applied are not kept.
    startup::after_first_frame("stale update sweep", [] { (void)updater::remove_stale_work_dirs(); });
  }
  return update_slot_;
}

std::shared_ptr<CliUpdatesSlot> ProcessServices::cli_updates() {
  std::lock_guard lock(mutex_);
  if (!cli_updates_) {
    cli_updates_ = std::make_shared<CliUpdatesSlot>();
    auto run = run_cli_version_check;
    startup::after_first_frame("CLI version check", [slot = cli_updates_, run] {
      if (run) {
        run(*slot);
      } else {
        cli_version_check(cli_version_sources(), *slot);
      }
      // The answer may come long after the window last looked: it is woken to draw it.
      {
        std::lock_guard lock(slot->mutex);
        ++slot->checks;
      }
      wake_window_ticks();
    });
  }
  return cli_updates_;
}

void ProcessServices::stop_update_check() {
  std::lock_guard lock(mutex_);
  if (!check_loop_) return;
  check_loop_->stop();
  // Its destructor would wait for a request in flight; the process is ending anyway,
  // so it is kept (and stays reachable) rather than destroyed.
  abandoned_check_loop_ = check_loop_.release();
}

ProcessServices& process_services() {
  static ProcessServices* services = new ProcessServices();
  return *services;
}

void quit_application(ui::App& app, QuitCause cause) {
  auto views = views_registry().entries();
  // Every window's questions (planner changes not saved, unsaved edits, then a program
  // running in a terminal) are asked before anything ends; the quit goes on after the
  // last answer and stops at any Cancel, having changed nothing.
  std::vector<ui::WeakEntity<RootView>> handles;
  for (auto& e : views) handles.push_back(e.entity);
  auto steps = plan_questions(handles, app, cause == QuitCause::User);
  if (!steps.empty()) {
    run_question_plan(app, std::move(steps), [cause](ui::App& a) { quit_application(a, cause); });
    return;
  }
  for (auto& e : views) {
    if (auto v = e.entity.upgrade()) {
      v->slot()->value.save_before_quit();
      v->slot()->value.save_session();
    }
  }
  for (auto& e : views) {
    if (auto v = e.entity.upgrade()) v->slot()->value.stop_agents();
  }
  (void)brackwin_core::session::SessionPersistence::flush();
  process_services().stop_update_check();
  // Everything the user made is stored: the windows go now, whatever their views still
  // wait for as they are torn down (a git read being ended, a language server's exit).
  for (ui::Window* window : app.windows()) window->hide();
  // A download or a staged update that was not applied goes with the process; one
  // handed to the swap script is the script's to remove.
  updater::remove_unapplied_work_dirs();
  app.quit();
}

}  // namespace brackwin
