#pragma once
// One window's in-app update: what the update buttons do, the installer thread that
// downloads, verifies and stages the archive, and the restart that hands over to the
// detached swap script. The window is reached only through UpdateHost.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "brackwin/updates/update_stage.h"
#include "updater/check_loop.h"
#include "updater/install.h"
#include "updater/updater.h"

namespace brackwin {

// What the controller asks of its window. Every call comes on the UI thread.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;
  // Hands a download page the controller has checked to the desktop's opener; false
  // when the opener could not take it.
  virtual bool open_url(const std::string& url) = 0;
  virtual void save_session() = 0;
  // Sets every pane's stop flag and drops every CLI bridge.
  virtual void stop_agents() = 0;
  // The normal quit path, which flushes the session saves before the process exits.
  virtual void quit_application() = 0;
  virtual void request_render() = 0;
};

// What the update prompt shows: the new version and the page to download it by hand.
struct UpdateInfo {
  std::string version;
  std::string download_url;
  bool operator==(const UpdateInfo&) const = default;
};

// Turns (bytes read, announced length) into whole percentages and passes on only the
// changes, so that the stage lock is taken at most 100 times per download. Without an
// announced length nothing is passed on.
class StageProgress {
 public:
  explicit StageProgress(std::function<void(uint8_t)> set) : set_(std::move(set)) {}
  void operator()(uint64_t read, std::optional<uint64_t> announced);

 private:
  std::function<void(uint8_t)> set_;
  uint8_t last_ = 0;
};

class UpdateController {
 public:
  struct Options {
    // The process's shared result of the update check.
    std::shared_ptr<updater::AvailableSlot> available;
    // The running executable, symlinks resolved.
    std::function<base::Result<std::filesystem::path>()> executable = updater::running_executable;
    // Opened when an update cannot be installed in place and has no download page
    // (empty: the configured endpoint base).
    std::string update_base;
    updater::DownloadLimits limits;
    updater::StageOptions stage;
    std::filesystem::path shell = "/bin/sh";
    // The process the swap script waits for (0: this one).
    pid_t pid = 0;
  };

  UpdateController(UpdateHost& host, Options options);

  // A copy of the available update's version and download page, if any.
  std::optional<UpdateInfo> update_info() const;
  // How the process's latest update check went.
  updater::CheckStatus check_status() const;
  UpdateStage update_stage() const;
  std::optional<SwapPlan> swap_plan() const;

  // Starts the installation on a thread of its own, or opens the download page when
  // this executable is not an installation that can replace itself. Never waits for
  // network or disk.
  void trigger_update();
  // Saves, stops the agents, starts the swap script and quits. A failure leaves the
  // application running with the plan kept, so that the user can try again.
  void restart_to_apply();
  // The window tick's update step: one render the first time an update is known.
  void tick();
  bool update_noticed() const { return noticed_; }

 private:
  UpdateHost& host_;
  Options options_;
  std::shared_ptr<SharedSlot<UpdateStage>> stage_;
  std::shared_ptr<SharedSlot<std::optional<SwapPlan>>> plan_;
  bool noticed_ = false;

  // Opens the release's download page when it is a web address; anything else, or an
  // opener that does not start, ends in Failed so that the window says so.
  void open_download_page(const std::string& page);
};

// The process's daily update check against the configured endpoint, storing what it
// finds in `slot`.
std::unique_ptr<updater::CheckLoop> update_check_loop(std::shared_ptr<updater::AvailableSlot> slot);

}  // namespace brackwin
