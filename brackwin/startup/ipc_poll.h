#pragma once
// Handing the single-instance requests on to the window layer, and the stop signals
// that the process takes on one thread of its own.

#include <signal.h>

#include <functional>
#include <optional>
#include <string>

#include "brackwin/startup/single_instance.h"

namespace brackwin {

using OpenSecondaryWindow = std::function<void(const std::optional<std::string>& cwd)>;

// Takes every command already queued, in arrival order, logs each and hands it to
// `open`. Never blocks.
void drain_ipc(brackwin_core::single_instance::IpcServer& server, const OpenSecondaryWindow& open);

// SIGINT and SIGTERM, which the caller blocks in every thread before starting any, so
// that only the thread waiting for them receives them.
sigset_t stop_signals();

}  // namespace brackwin
