#pragma once
// What paired devices follow live: one streamed text delta, a permission prompt or the
// end of a streamed turn, tagged with the session it belongs to.

#include <optional>
#include <string>

namespace relay {

struct Permission {
  std::string permission_id;
  std::string prompt;

  bool operator==(const Permission&) const = default;
};

struct Event {
  std::string session_id;
  std::string text;  // a streamed text delta; empty for other events
  std::optional<Permission> permission;
  bool done = false;  // the end of a streamed turn

  bool operator==(const Event&) const = default;
};

}  // namespace relay
