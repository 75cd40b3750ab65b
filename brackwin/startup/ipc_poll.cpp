/*
 * Hands queued window requests to a callback on the calling thread and supplies the set of stop
 * signals. Neither function keeps state of its own; the queue belongs to the server.
 */
#include "brackwin/startup/ipc_poll.h"

#include "braklog/braklog.h"

namespace brackwin {

namespace si = brackwin_core::single_instance;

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

}  // namespace brackwin
