#pragma once
// The relay's peer-to-peer QUIC endpoint on ngtcp2 and GnuTLS.
//
// Every connection is TLS 1.3 with raw Ed25519 public keys on both sides (no
// certificate authority): the handshake proves that each side holds the key it shows.
// The only application protocol is kAlpn. A connection carries at most one
// bidirectional stream, opened by the client.
//
// Threading: an Endpoint, its connections and a Client's connection live on one
// asio::io_context and are touched only on the thread that runs it; ngtcp2 needs
// every call for a connection on one thread. The awaitable operations suspend the
// calling coroutine and never block that thread.
//
//   auto ep = Endpoint::bind(io, identity, config, admit);     // on the loop thread
//   co_spawn(io, [ep]() -> asio::awaitable<void> {
//     while (auto conn = co_await ep->accept()) co_spawn(io, serve(conn), detached);
//   }, detached);

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/result.h"
#include "relay/quic/config.h"
#include "relay/quic/identity.h"

namespace relay::quic {

// Decides whether a peer that proved its key may use the node.
using Admission = std::function<bool(const PublicKey&)>;

namespace detail {
class Host;
struct TlsCredentials;
}  // namespace detail

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  enum class Role { Server, Client };
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits until the handshake completed (and, on a node, the peer was admitted). The
  // error's message says why it failed.
  asio::awaitable<base::Status> handshake();
  // The peer's verified key once the handshake got that far.
  const std::optional<PublicKey>& peer_key() const { return peer_key_; }

  // Node side: waits for the peer's first bidirectional stream.
  asio::awaitable<base::Status> accept_bi();
  // Node side: the stream's bytes up to the peer's end; an error above `cap` bytes.
  asio::awaitable<base::Result<std::vector<uint8_t>>> read_to_end(size_t cap);
  // Queues a copy of the bytes; waits while the send buffer is full.
  asio::awaitable<base::Status> write_all(std::span<const uint8_t> bytes);
  // Ends the sending side after what was written.
  base::Status finish();
  // Waits until the connection is closed (by either side, idle time-out or loss).
  asio::awaitable<void> closed();
  bool is_closed() const { return closed_; }
  const std::string& close_reason() const { return close_reason_; }
  // Closes with an application error code; the peer is told.
  void close(uint64_t app_error);

  // Client side.
  base::Status open_bidi();
  // Takes what arrived on the stream so far; `end` once the peer finished it.
  std::vector<uint8_t> take_received(bool& end);
  // Called on the loop thread after anything about the connection changed.
  void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }
  bool handshake_done() const { return handshake_done_; }

  // Loop internals, for the endpoint and the client.
  struct Params {
    Role role = Role::Server;
    detail::Host* host = nullptr;
    std::shared_ptr<detail::TlsCredentials> tls;
    EndpointConfig config;
    Admission admit;                        // node
    std::optional<PublicKey> expected;      // client: the pinned node key
    std::string alpn = std::string(kAlpn);  // client: the protocol offered
    std::span<const uint8_t> static_secret;
  };
  // `odcid`: the connection id of the peer's first Initial, when this one answers a
  // Retry (its address was validated).
  static base::Result<std::shared_ptr<Connection>> make_server(
      asio::any_io_executor executor, Params params, const ngtcp2_pkt_hd& hd,
      const asio::ip::udp::endpoint& local, const asio::ip::udp::endpoint& remote,
      const ngtcp2_cid* odcid = nullptr);
  static base::Result<std::shared_ptr<Connection>> make_client(
      asio::any_io_executor executor, Params params, const asio::ip::udp::endpoint& local,
      const asio::ip::udp::endpoint& remote);
  void on_datagram(std::span<const uint8_t> data, const asio::ip::udp::endpoint& local,
                   const asio::ip::udp::endpoint& remote);
  // Drops the connection without telling the peer (the host is going away).
  void abandon(std::string reason);
  // Sends what is pending.
  void flush();

  // ngtcp2 and GnuTLS callbacks reach these.
  int on_stream_data(uint32_t flags, int64_t stream_id, const uint8_t* data, size_t len);
  void on_stream_open(int64_t stream_id);
  void on_stream_reset(int64_t stream_id);
  void on_stream_close(int64_t stream_id);
  void on_acked(int64_t stream_id, uint64_t offset, uint64_t len);
  int on_handshake_completed();
  void on_handshake_confirmed();
  int on_verify_peer(gnutls_session_t session);
  int on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t cidlen);
  void on_remove_cid(const ngtcp2_cid* cid);
  ngtcp2_conn* raw() const { return conn_; }

 private:
  Connection(asio::any_io_executor executor, Params params);
  base::Status init_tls();
  void close_with(const ngtcp2_connection_close_error& ccerr, std::string reason);
  void terminate(std::string reason);
  void update_timer();
  void on_timer();
  void notify();
  void fail_read_packet(int rv);
  size_t buffered() const { return static_cast<size_t>(tx_end_ - tx_base_); }

  asio::any_io_executor executor_;
  Params params_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  ngtcp2_path_storage path_{};
  asio::steady_timer timer_;
  asio::steady_timer signal_;  // cancelled to wake every waiter
  std::function<void()> observer_;
  std::set<std::string> cids_;

  bool handshake_done_ = false;
  bool rejected_ = false;
  bool closed_ = false;
  std::string close_reason_;
  std::string handshake_error_;
  std::optional<PublicKey> peer_key_;

  int64_t stream_id_ = -1;
  std::vector<uint8_t> rx_;
  bool rx_end_ = false;
  bool rx_overflow_ = false;
  bool rx_reset_ = false;
  bool stream_closed_ = false;

  std::deque<std::vector<uint8_t>> tx_;  // unacknowledged chunks, oldest first
  uint64_t tx_base_ = 0;                 // stream offset of tx_.front()[0]
  uint64_t tx_sent_ = 0;                 // stream offset up to which data was sent
  uint64_t tx_end_ = 0;                  // stream offset after the last queued byte
  bool fin_queued_ = false;
  bool fin_sent_ = false;
  bool in_flush_ = false;
};

class Endpoint : public std::enable_shared_from_this<Endpoint> {
 public:
  // Binds the UDP socket and starts receiving on `io`. The error's message is the
  // socket's error text ("Address already in use").
  static base::Result<std::shared_ptr<Endpoint>> bind(asio::io_context& io, const Identity& identity,
                                                      EndpointConfig config, Admission admit);
  ~Endpoint();

  // The next incoming connection, whose handshake may still be running; nullptr once
  // the endpoint was closed.
  asio::awaitable<std::shared_ptr<Connection>> accept();
  // Stops receiving and closes every connection.
  void close();

  uint16_t port() const { return port_; }
  const PublicKey& public_key() const { return public_key_; }
  size_t connection_count() const;
  // Retry packets sent instead of taking a slot.
  uint64_t retries_sent() const;
  // Validated openings waiting for a free slot.
  size_t waiting_count() const;
  const EndpointConfig& config() const { return config_; }

 struct Impl;

 private:
  explicit Endpoint(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  EndpointConfig config_;
  uint16_t port_ = 0;
  PublicKey public_key_{};
};

// The node's direct UDP addresses for this port, "127.0.0.1:P" and "[::1]:P" first,
// then the machine's other interface addresses.
std::vector<std::string> direct_addresses(uint16_t port);

}  // namespace relay::quic
