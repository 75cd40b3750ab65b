/*
 * Maps each kind of request to its session bridge call and the outcome to a reply. handle_control
 * wraps dispatch, whose visitor selects the branch by the request's type. A failed bridge result
 * is turned into an error reply inside dispatch, while an exception is caught one level up, so
 * both reach the caller as a response::Error. No state is kept between calls.
 */
#include "relay/control.h"

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

namespace relay {

namespace {

ControlResponse error_reply(const base::Error& error) { return response::Error{error.outermost()}; }

ControlResponse dispatch(const SessionBridge& bridge, ControlRequest& request) {
  return std::visit(
      [&](auto& req) -> ControlResponse {
        using R = std::decay_t<decltype(req)>;
        if constexpr (std::is_same_v<R, request::ListSessions>) {
          auto listed = bridge.list_sessions();
          if (!listed) return error_reply(listed.error());
          return response::Sessions{std::move(listed).value()};
        } else if constexpr (std::is_same_v<R, request::Messages>) {
          auto read = bridge.messages(req.session_id);
          if (!read) return error_reply(read.error());
          return response::Messages{std::move(read).value()};
        } else if constexpr (std::is_same_v<R, request::Send>) {
          auto sent = bridge.send(req.session_id, req.text);
          if (!sent) return error_reply(sent.error());
          return response::Ok{};
        } else if constexpr (std::is_same_v<R, request::RespondPermission>) {
          auto answered = bridge.respond_permission(req.session_id, req.permission_id, req.decision);
          if (!answered) return error_reply(answered.error());
          return response::Ok{};
        } else if constexpr (std::is_same_v<R, request::Pair>) {
          // Proofs are checked by the transport, which knows the peer's key.
          return response::Error{kPairIsTransportOnly};
        } else {
          // A newly added request type fails to compile here instead of silently getting the
          // Subscribe reply.
          static_assert(std::is_same_v<R, request::Subscribe>);
          return response::Error{kSubscribeIsStreamOnly};
        }
      },
      request);
}

}  // namespace

// The request is taken by value, so dispatch can work on it by reference for the whole call. Since
// the function is noexcept, an exception leaving it would end the process.
ControlResponse handle_control(const SessionBridge& bridge, ControlRequest request) noexcept {
  // The bridge is the host application's code; whatever escapes it must not take the
  // relay worker down with it.
  try {
    return dispatch(bridge, request);
  } catch (const std::exception& e) {
    return response::Error{e.what()};
  } catch (...) {
    // A thrown value that is not a std::exception has no message to pass on, hence the fixed text.
    return response::Error{"bridge failed"};
  }
}

}  // namespace relay
