/*
 * Waits for a stop signal in slices of one period and hands queued window requests on after each
 * slice. One sigtimedwait call serves as both timer and signal receiver, so no handler is needed.
 */
#include "brackwin/startup/headless_wait.h"

#include <errno.h>
#include <time.h>

#include "braklog/braklog.h"

namespace brackwin {

namespace si = brackwin_core::single_instance;

void open_secondary_window(const std::optional<std::string>& cwd) {
  BRAKLOG_DEBUG("brackwin", "no window layer yet: window for cwd={} not opened", si::debug_cwd(cwd));
}

void drain_ipc(si::IpcServer& server, const OpenSecondaryWindow& open) {
  for (const si::IpcCommand& command : server.drain()) {
    const auto& request = std::get<si::IpcCommand::OpenWindow>(command.value);
    braklog::info("brackwin", "IPC: 새 창 요청 수신(cwd={}) — 창 오픈", si::debug_cwd(request.cwd));
    open(request.cwd);
  }
}

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

int headless_wait(std::unique_ptr<si::IpcServer> server, const OpenSecondaryWindow& open,
                  std::chrono::milliseconds period) {
  const sigset_t set = stop_signals();
  // Whole seconds and the rest in nanoseconds: 1500 ms gives 1 s and 500000000 ns.
  const timespec timeout{static_cast<time_t>(period.count() / 1000),
                         static_cast<long>((period.count() % 1000) * 1000000)};
  while (true) {
    const int sig = ::sigtimedwait(&set, nullptr, &timeout);
    if (sig == SIGINT || sig == SIGTERM) break;
    // EAGAIN is the time-out and EINTR an interruption; both go on to a drain. Another error would
    // come back at once each time and spin.
    if (sig < 0 && errno != EAGAIN && errno != EINTR) break;
    if (server) drain_ipc(*server, open);
  }
  server.reset();
  return 0;
}

}  // namespace brackwin
