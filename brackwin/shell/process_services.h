#pragma once
// What the windows of one process share: the live root views (for quitting, routing
// remote prompts and finding the window a request belongs to), and the background
// checks that run once per process however many windows open.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/updates/cli_version_check.h"
#include "ui/app.h"
#include "updater/check_loop.h"

namespace brackwin {

class RootView;

class ViewsRegistry {
 public:
  struct Entry {
    RootView* view;
    ui::WindowId window;
    ui::WeakEntity<RootView> entity;
    // The session ids this window can take remote prompts for (published every tick).
    std::vector<std::string> routes;
  };
  void add(RootView* view, ui::WindowId window, ui::WeakEntity<RootView> entity);
  void remove(RootView* view);
  std::vector<Entry> entries() const;
  void set_routes(RootView* view, std::vector<std::string> routes);
  // Whether another live window routes this id.
  bool routed_elsewhere(const RootView* view, const std::string& id) const;
  // The window that last had the keyboard focus (remote takeovers go there).
  void focused(ui::WindowId window) { last_focused_ = window; }
  std::optional<ui::WindowId> last_focused() const { return last_focused_; }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::optional<ui::WindowId> last_focused_;
};

ViewsRegistry& views_registry();

class ProcessServices {
 public:
  // The first call starts the daily update check; every call gives the same slot.
  std::shared_ptr<updater::AvailableSlot> update_slot();
  // The first call starts the CLI version check on a thread of its own, once the
  // window's first frame is on screen.
  std::shared_ptr<CliUpdatesSlot> cli_updates();
  // Asks the update check to end, without waiting for a request in flight.
  void stop_update_check();

  // Tests: what starts the checks (null: the production ones).
  std::function<std::unique_ptr<updater::CheckLoop>(std::shared_ptr<updater::AvailableSlot>)> make_check_loop;
  std::function<void(CliUpdatesSlot&)> run_cli_version_check;

 private:
  std::mutex mutex_;
  std::shared_ptr<updater::AvailableSlot> update_slot_;
  std::unique_ptr<updater::CheckLoop> check_loop_;
  updater::CheckLoop* abandoned_check_loop_ = nullptr;
  std::shared_ptr<CliUpdatesSlot> cli_updates_;
};

ProcessServices& process_services();

// The one shutdown of every way of quitting: every window's session save, every agent
// and terminal stopped, the saves flushed, the update check told to stop, the loop ended.
// A quit the user asked for first asks about planner changes that could not be saved;
// a signal's cannot ask, and they are kept for the next start instead.
enum class QuitCause : uint8_t { User, Signal };
void quit_application(ui::App& app, QuitCause cause = QuitCause::User);

}  // namespace brackwin
