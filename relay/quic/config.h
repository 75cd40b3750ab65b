#pragma once
// What an endpoint is configured with, apart from the endpoint itself: code that only
// configures or starts a node reads this without the socket and TLS headers.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace relay::quic {

inline constexpr std::string_view kAlpn = "brackwin/relay/1";

// Application error codes sent when the node closes a connection.
inline constexpr uint64_t kCloseDone = 0;
inline constexpr uint64_t kCloseNotAdmitted = 0x101;
inline constexpr uint64_t kCloseRequestRejected = 0x102;

struct EndpointConfig {
  uint16_t port = 0;  // 0: an ephemeral port
  // Empty: one dual-stack [::] socket, or 0.0.0.0 where IPv6 is missing.
  std::string bind_address;
  std::chrono::milliseconds idle_timeout{30000};
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds keep_alive{10000};  // clients only
  // Connections at once, handshaking ones included. An opening that finds them all
  // taken waits for one (see max_waiting) once its address is validated.
  size_t max_connections = 64;
  // With this many handshakes under way, or every slot taken, a new peer must first
  // show it receives at its address (a Retry round trip) before it takes a slot or a
  // place in the queue: replayed or spoofed openings then hold neither. 0: always.
  size_t validate_above = 8;
  // Validated openings kept, in order of arrival, until a slot frees: a device's burst
  // of requests is served in turn instead of refused. Beyond this many, an opening is
  // refused at once; one that waited longer than handshake_timeout is dropped (a peer
  // as patient as this side has given up by then).
  size_t max_waiting = 1024;
  // How long a Retry token stays good.
  std::chrono::milliseconds retry_token_life{10000};
  // Bytes a peer may send on its stream before it must wait: one more than the longest
  // request, so that an over-long request shows without buffering more.
  size_t request_window = 65537;
  // Bytes written but not yet acknowledged on a stream before a write waits.
  size_t send_buffer_cap = 1u << 20;
  // Public relay servers and the address-lookup service. This build reaches peers on
  // direct addresses only; non-empty values are reported and ignored.
  std::vector<std::string> relay_servers;
  std::vector<std::string> address_lookup;
};

// The configuration this build was made with (relay servers and address lookup from
// the build's cache variables, empty by default).
EndpointConfig default_config();

}  // namespace relay::quic
