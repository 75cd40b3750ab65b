#pragma once
// The desktop's side of the relay: listings and readings come from disk at once;
// prompts and permission answers go to the inboxes for the window tick.

#include "relay/session_bridge.h"

namespace brackwin::relay_node {

class DesktopBridge final : public relay::SessionBridge {
 public:
  base::Result<std::vector<relay::SessionInfo>> list_sessions() const override;
  base::Result<std::vector<relay::Message>> messages(std::string_view session_id) const override;
  base::Status send(std::string_view session_id, std::string_view text) const override;
  base::Status respond_permission(std::string_view session_id, std::string_view permission_id,
                                  uint8_t decision) const override;
};

}  // namespace brackwin::relay_node
