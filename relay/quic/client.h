#pragma once
// The device's side of a relay connection, for test peers and benchmarks: connects to
// a node pinning its node id, opens the one stream, writes a request and reads what
// comes back. Blocking calls from any one thread; the connection runs on a private
// loop thread and keeps itself alive until closed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "relay/quic/endpoint.h"
#include "relay/quic/identity.h"

namespace relay::quic {

struct ClientOptions {
  std::optional<Identity> identity;  // nothing: offer no key (the node refuses that)
  PublicKey expected{};              // the node's key; any other fails the handshake
  std::string alpn = std::string(kAlpn);
  EndpointConfig config;  // time-outs and keep-alive
};

class Client {
 public:
  // Connects to "HOST:PORT" ("127.0.0.1:4433", "[::1]:4433") and waits for the
  // handshake, at most the configured handshake time-out.
  static base::Result<std::unique_ptr<Client>> connect(const std::string& address, ClientOptions options);
  ~Client();

  base::Status open_stream();
  base::Status write(std::span<const uint8_t> bytes);
  base::Status finish();
  // open_stream, write, finish.
  base::Status send_request(std::span<const uint8_t> bytes);

  struct Chunk {
    std::vector<uint8_t> bytes;
    bool end = false;  // the node finished its side
  };
  // What arrived since the last read; waits up to `timeout` for something. An error
  // when the connection closed with nothing left to read, or on time-out.
  base::Result<Chunk> read(std::chrono::milliseconds timeout);
  // Everything up to the node's end of the stream.
  base::Result<std::vector<uint8_t>> read_to_end(std::chrono::milliseconds timeout);
  // True once the connection is closed (by either side); waits up to `timeout`.
  bool wait_closed(std::chrono::milliseconds timeout);
  std::string close_reason();
  void close();

  struct Loop;

 private:
  explicit Client(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

// Parses "HOST:PORT" with a literal IPv4 or bracketed IPv6 address.
base::Result<asio::ip::udp::endpoint> parse_address(const std::string& address);

}  // namespace relay::quic
