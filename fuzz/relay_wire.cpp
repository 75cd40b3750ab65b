// The relay's wire: requests from a paired device (verified FlatBuffers), the control
// dispatch over a recording bridge, the device side's decoders and its frame reader.
// A decoded request re-encodes to an equal request, a reply survives its own codec,
// frames come out the same for any split of the stream, and the codec's UTF-8 check
// agrees with the base one.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"
#include "relay/control.h"
#include "relay/fbs/codec.h"
#include "relay/fbs/detail/utf8.h"
#include "relay/fbs/peer.h"

namespace {

namespace peer = relay::fbs::peer;

// Answers from the request's own texts and counts the calls it gets.
class RecordingBridge final : public relay::SessionBridge {
 public:
  mutable int calls = 0;

  base::Result<std::vector<relay::SessionInfo>> list_sessions() const override {
    ++calls;
    return std::vector<relay::SessionInfo>{{"s1", "제목", "/p", 1.5, 2.5}};
  }
  base::Result<std::vector<relay::Message>> messages(std::string_view session_id) const override {
    ++calls;
    if (session_id.empty()) return base::Error("no such session");
    return std::vector<relay::Message>{{"0", 1, {{"text", std::string(session_id), std::nullopt}}}};
  }
  base::Status send(std::string_view, std::string_view text) const override {
    ++calls;
    if (text.empty()) return base::Error("empty");
    return base::ok_status();
  }
  base::Status respond_permission(std::string_view, std::string_view, uint8_t decision) const override {
    ++calls;
    if (decision > 2) return base::Error("bad decision");
    return base::ok_status();
  }
};

constexpr std::size_t kFrameCap = 4096;

// Every frame (or the error) of a stream fed in the given pieces.
std::vector<std::string> frames_of(std::span<const uint8_t> stream, const std::vector<std::size_t>& pieces) {
  peer::FrameReader reader(kFrameCap);
  std::vector<std::string> out;
  std::size_t at = 0;
  auto drain = [&] {
    for (;;) {
      auto next = reader.next();
      if (!next.ok()) {
        out.push_back("error");
        return false;
      }
      if (!*next) return true;
      out.emplace_back((*next)->begin(), (*next)->end());
    }
  };
  for (std::size_t piece : pieces) {
    if (at >= stream.size()) break;
    std::size_t n = std::min(piece, stream.size() - at);
    reader.feed(stream.subspan(at, n));
    at += n;
    if (!drain()) return out;
  }
  if (at < stream.size()) {
    reader.feed(stream.subspan(at));
    drain();
  }
  return out;
}

}  // namespace

void fuzz_relay_wire(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int mode = static_cast<int>(in.pick(3));
  std::string_view rest = in.rest();
  // Frames arrive in their own buffers, aligned as the allocator aligns them; the
  // input's bytes after the choice are not.
  std::vector<uint8_t> owned(rest.begin(), rest.end());
  std::span<const uint8_t> bytes(owned);
  FUZZ_CHECK(relay::fbs::detail::valid_utf8(rest) == base::utf8::is_valid(rest));
  switch (mode) {
    case 0: {
      auto request = relay::fbs::decode_request(bytes);
      if (!request.ok()) break;
      std::vector<uint8_t> again = peer::encode_request(*request);
      auto back = relay::fbs::decode_request(again);
      FUZZ_CHECK(back.ok());
      FUZZ_CHECK(*back == *request);
      RecordingBridge bridge;
      relay::ControlResponse reply = relay::handle_control(bridge, *request);
      FUZZ_CHECK(bridge.calls <= 1);
      std::vector<uint8_t> encoded = relay::fbs::encode_response(reply);
      auto decoded = peer::decode_response(encoded);
      FUZZ_CHECK(decoded.ok());
      FUZZ_CHECK(*decoded == reply);
      break;
    }
    case 1: {
      if (auto reply = peer::decode_response(bytes); reply.ok()) {
        // Compared as bytes: a time may be NaN, which equals nothing.
        std::vector<uint8_t> once = relay::fbs::encode_response(*reply);
        auto again = peer::decode_response(once);
        FUZZ_CHECK(again.ok());
        FUZZ_CHECK(relay::fbs::encode_response(*again) == once);
      }
      (void)peer::decode_event(bytes);
      break;
    }
    default: {
      // The first bytes choose the pieces; the stream is the same bytes throughout.
      std::vector<std::size_t> pieces;
      for (std::size_t i = 0; i < std::min<std::size_t>(rest.size(), 16); ++i) {
        pieces.push_back(1 + static_cast<uint8_t>(rest[i]) % 32);
      }
      std::vector<std::string> whole = frames_of(bytes, {bytes.size()});
      FUZZ_CHECK(frames_of(bytes, pieces) == whole);
      for (const std::string& frame : whole) FUZZ_CHECK(frame == "error" || frame.size() <= kFrameCap);
      break;
    }
  }
}
