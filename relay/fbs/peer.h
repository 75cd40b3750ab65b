#pragma once
// The device's side of the wire: what a paired device sends and how it reads the
// desktop's replies and event frames. Used by test peers and by the relay's tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "relay/records.h"

namespace relay::fbs::peer {

// `kind` is written only when not 0; the strings the kind uses are always written. A
// decision of 0, 1 or 2 travels as "approve", "reject" or "always".
std::vector<uint8_t> encode_request(const ControlRequest& request);

// A request built field by field, for requests no well-behaved peer sends.
struct RawRequest {
  std::optional<uint8_t> kind;  // absent: the field is not written
  std::optional<std::string> session_id;
  std::optional<std::string> text;
  std::optional<std::string> permission_id;
  std::optional<std::string> response;
};
std::vector<uint8_t> encode_raw_request(const RawRequest& request);

// Both verify as the desktop's decoder does, UTF-8 included.
base::Result<ControlResponse> decode_response(std::span<const uint8_t> bytes);
base::Result<Event> decode_event(std::span<const uint8_t> bytes);

inline constexpr size_t kDefaultFrameCap = 16u * 1024 * 1024;

// Splits a byte stream, fed in any pieces, into whole event frame bodies.
class FrameReader {
 public:
  explicit FrameReader(size_t cap = kDefaultFrameCap) : cap_(cap) {}

  void feed(std::span<const uint8_t> bytes);
  // The next whole frame body; nothing while a frame is incomplete; an error once a
  // length above the cap is announced (the stream cannot be resynchronised after it).
  base::Result<std::optional<std::vector<uint8_t>>> next();

 private:
  size_t cap_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
};

}  // namespace relay::fbs::peer
