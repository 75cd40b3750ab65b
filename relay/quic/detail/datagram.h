#pragma once
// The check every received datagram passes before any ngtcp2 call sees it. Some of
// ngtcp2's decoders assert their preconditions instead of returning an error (an empty
// datagram aborts the whole process in ngtcp2_pkt_decode_version_cid), and the socket
// is open to anyone on the network: bytes that cannot be a QUIC packet are dropped
// here, silently but for a rate-limited debug line.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <ngtcp2/ngtcp2.h>

namespace relay::quic::detail {

// The largest UDP payload we accept: the max_udp_payload_size our transport
// parameters announce (ngtcp2's default).
inline constexpr size_t kMaxDatagram = NGTCP2_DEFAULT_MAX_RECV_UDP_PAYLOAD_SIZE;
// The receive buffer is one byte longer, so that a longer datagram shows as one that
// filled it instead of passing cut to size.
inline constexpr size_t kReceiveBuffer = kMaxDatagram + 1;
// The smallest long header: first byte, version, and the two connection id lengths.
inline constexpr size_t kMinLongHeader = 1 + 4 + 1 + 1;

// Why a datagram is refused, or nullptr when it may go to ngtcp2. A short header
// must hold its first byte and a destination connection id of `short_cid_len`
// bytes, the only length this side hands out.
const char* refuse_datagram(std::span<const uint8_t> data, size_t short_cid_len);

// Writes one debug line for the first refused datagram and then at most one a
// second, counting the ones it left out: a flood must not flood the log as well.
class DropLog {
 public:
  explicit DropLog(std::string_view target) : target_(target) {}
  void dropped(const char* why, size_t size);

 private:
  std::string_view target_;
  std::chrono::steady_clock::time_point last_{};
  uint64_t unlogged_ = 0;
};

}  // namespace relay::quic::detail
