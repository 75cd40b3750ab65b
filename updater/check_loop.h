#pragma once
// The daily update check of one process: one thread, one slot that every window reads.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "updater/updater.h"

namespace updater {

// How the latest check went: none has finished yet, it could not run (no update server
// configured, or the request failed), or it ran.
enum class CheckStatus { Pending, Failed, Checked };

// Written only by the check thread; readers lock it just for a copy.
struct AvailableSlot {
  std::mutex mutex;
  std::optional<Available> value;
  CheckStatus status = CheckStatus::Pending;
  // Called on the check thread after each check's answer is stored (set it before the
  // loop starts), so that readers need not look on a clock.
  std::function<void()> on_checked;
  std::optional<Available> get() {
    std::lock_guard lock(mutex);
    return value;
  }
  CheckStatus check_status() {
    std::lock_guard lock(mutex);
    return status;
  }
  // Whether a value is there, without copying it (the window tick asks every 50 ms).
  bool filled() {
    std::lock_guard lock(mutex);
    return value.has_value();
  }
};

class CheckLoop {
 public:
  struct Options {
    std::string running_version{kRunningVersion};
    std::string platform;
    std::string url;
    // A fresh fetcher for every check.
    std::function<std::unique_ptr<Fetch>()> make_fetch;
    std::chrono::seconds period{86400};
    // Told each wait's length before it starts (tests).
    std::function<void(std::chrono::seconds)> on_wait;
  };

  // Starts the thread; the first check runs at once.
  CheckLoop(Options options, std::shared_ptr<AvailableSlot> slot);
  // Stops and waits for the thread, which at most finishes its current request.
  ~CheckLoop();
  CheckLoop(const CheckLoop&) = delete;
  CheckLoop& operator=(const CheckLoop&) = delete;

  // Asks the thread to end at its next wake-up; returns at once.
  void stop();
  // Ends the current wait early so that the next check runs now.
  void check_now();
  // Checks completed so far.
  int checks() const;

 private:
  void run();
  Options options_;
  std::shared_ptr<AvailableSlot> slot_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool wake_ = false;
  int checks_ = 0;
  std::thread thread_;
};

}  // namespace updater
