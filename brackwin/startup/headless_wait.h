#pragma once
// The main thread's wait while the process has no window layer: it hands the
// single-instance requests on every 200 ms and ends on SIGINT or SIGTERM.

#include <signal.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "brackwin/startup/single_instance.h"

namespace brackwin {

using OpenSecondaryWindow = std::function<void(const std::optional<std::string>& cwd)>;

// Opens nothing yet: there is no window layer to open one in.
void open_secondary_window(const std::optional<std::string>& cwd);

// Takes every command already queued, in arrival order, logs each and hands it to
// `open`. Never blocks.
void drain_ipc(brackwin_core::single_instance::IpcServer& server, const OpenSecondaryWindow& open);

// SIGINT and SIGTERM, which the caller blocks in every thread before starting any, so
// that only the wait receives them.
sigset_t stop_signals();

// Drains `server` (when there is one) every `period` until a stop signal arrives,
// then drops it (which removes the lock file). Returns the exit status, 0.
int headless_wait(std::unique_ptr<brackwin_core::single_instance::IpcServer> server,
                  const OpenSecondaryWindow& open = open_secondary_window,
                  std::chrono::milliseconds period = std::chrono::milliseconds(200));

}  // namespace brackwin
