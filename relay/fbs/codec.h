#pragma once
// The relay's wire codec: requests from paired devices are decoded, replies and event
// frames are encoded. All functions are pure; the decoder copies every string out of
// the buffer, the encoders return the finished bytes as an owned vector.

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "relay/records.h"

namespace relay::fbs {

// Any verifier or UTF-8 failure gives the error "request 파싱 실패" with the failed check
// as its cause. An unknown kind reads as ListSessions.
base::Result<ControlRequest> decode_request(std::span<const uint8_t> bytes);

std::vector<uint8_t> encode_response(const ControlResponse& reply);
std::vector<uint8_t> encode_event(const Event& event);
// The event body preceded by its length as a 4-byte little-endian unsigned integer.
std::vector<uint8_t> encode_event_frame(const Event& event);

}  // namespace relay::fbs
