/*
 * Answers a relay peer's requests about this machine's sessions. The reading calls go to the
 * session store, while a prompt or a permission answer is put in the inbox queue, so its status
 * tells about the queueing and not about the session's reaction.
 */
#include "brackwin/relay_node/desktop_bridge.h"

#include "brackwin/relay_node/inbox.h"
#include "brackwin_core/relay_sessions.h"

namespace brackwin::relay_node {

namespace {
constexpr const char* kRemoteOff = "relay 원격 접근 꺼짐";
}

base::Result<std::vector<relay::SessionInfo>> DesktopBridge::list_sessions() const {
  // Asked again at each call, so a change of the setting applies from the next request.
  if (!remote_allowed()) return base::Error(kRemoteOff);
  return brackwin_core::relay_sessions::list_sessions();
}

base::Result<std::vector<relay::Message>> DesktopBridge::messages(std::string_view session_id) const {
  if (!remote_allowed()) return base::Error(kRemoteOff);
  return brackwin_core::relay_sessions::messages_for(session_id);
}

base::Status DesktopBridge::send(std::string_view session_id, std::string_view text) const {
  return queue_prompt(session_id, text);
}

base::Status DesktopBridge::respond_permission(std::string_view session_id, std::string_view permission_id,
                                               uint8_t decision) const {
  return queue_perm_answer(session_id, permission_id, decision);
}

}  // namespace brackwin::relay_node
