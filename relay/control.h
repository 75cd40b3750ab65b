#pragma once
// Answers one decoded, non-subscription request through the session bridge.

#include "relay/records.h"
#include "relay/session_bridge.h"

namespace relay {

inline constexpr const char* kSubscribeIsStreamOnly = "subscribe 는 스트림 전용(transport 처리)";
inline constexpr const char* kPairIsTransportOnly = "pair 는 transport 처리";

// Makes at most one bridge call and never fails: a failing call, or a Subscribe (which
// only the transport serves), becomes an Error reply. An error's text is its outermost
// message, without the causes behind it.
ControlResponse handle_control(const SessionBridge& bridge, ControlRequest request) noexcept;

}  // namespace relay
