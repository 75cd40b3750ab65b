#pragma once
// What the relay asks of the host application. The relay knows nothing of the
// application's sessions: listing, reading, prompting and answering permission prompts
// all go through this interface, and handle_control turns the outcome into a reply.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "relay/records.h"

namespace relay {

// Operations run on the relay's worker threads, several at once and alongside the UI
// thread, so implementations must be safe to call concurrently. The records returned
// are handed over to the caller.
class SessionBridge {
 public:
  virtual ~SessionBridge() = default;

  virtual base::Result<std::vector<SessionInfo>> list_sessions() const = 0;
  virtual base::Result<std::vector<Message>> messages(std::string_view session_id) const = 0;
  virtual base::Status send(std::string_view session_id, std::string_view text) const = 0;
  // decision: 0 approve, 1 reject, 2 always.
  virtual base::Status respond_permission(std::string_view session_id, std::string_view permission_id,
                                          uint8_t decision) const = 0;
};

}  // namespace relay
