#pragma once
// The records the relay and the desktop side exchange: what a paired device asks for
// and what it is answered. Every text is owned UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "relay/event.h"

namespace relay {

struct SessionInfo {
  std::string id;
  std::string title;
  std::string project;
  double time_ms = 0.0;     // milliseconds since the Unix epoch
  double updated_ms = 0.0;  // lists of sessions are ordered by this

  bool operator==(const SessionInfo&) const = default;
};

struct MsgPart {
  std::string kind;  // plain text parts carry "text"
  std::string text;
  std::optional<std::string> extra;

  bool operator==(const MsgPart&) const = default;
};

struct Message {
  std::string id;    // the message's position in its session, in decimal
  uint8_t role = 0;  // 0 user, 1 assistant
  std::vector<MsgPart> parts;

  bool operator==(const Message&) const = default;
};

namespace request {
struct ListSessions {
  bool operator==(const ListSessions&) const = default;
};
struct Messages {
  std::string session_id;
  bool operator==(const Messages&) const = default;
};
struct Send {
  std::string session_id;
  std::string text;
  bool operator==(const Send&) const = default;
};
struct RespondPermission {
  std::string session_id;
  std::string permission_id;
  uint8_t decision = 1;  // 0 approve, 1 reject, 2 always
  bool operator==(const RespondPermission&) const = default;
};
struct Subscribe {
  std::string session_id;
  bool operator==(const Subscribe&) const = default;
};
// A new device's proof that it holds the secret of the open pairing (64 hex digits,
// travelling in `text`); the only request a key not yet paired may send.
struct Pair {
  std::string proof;
  bool operator==(const Pair&) const = default;
};
}  // namespace request

using ControlRequest = std::variant<request::ListSessions, request::Messages, request::Send,
                                    request::RespondPermission, request::Subscribe, request::Pair>;

namespace response {
struct Sessions {
  std::vector<SessionInfo> sessions;
  bool operator==(const Sessions&) const = default;
};
struct Messages {
  std::vector<Message> messages;
  bool operator==(const Messages&) const = default;
};
struct Ok {
  bool operator==(const Ok&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
}  // namespace response

using ControlResponse =
    std::variant<response::Sessions, response::Messages, response::Ok, response::Error>;

}  // namespace relay
