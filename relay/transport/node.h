#pragma once
// The accepting side of the relay protocol: one QUIC endpoint that serves each
// incoming connection as its own task. A connection carries one request on one stream,
// answered with one reply, or for a subscription with event frames from the bus until
// the subscription ends.
//
// Everything here runs on the io_context given to bind (the node's single loop
// thread); bridge calls run on a pool of two "relay-work" threads and their replies
// come back to the loop, so a slow listing never holds up another connection.

#include <asio.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "relay/quic/endpoint.h"
#include "relay/session_bridge.h"
#include "relay/transport/relay_tap.h"

namespace relay::transport {

inline constexpr size_t kMaxRequestBytes = 65536;
inline constexpr size_t kMaxSubscriptions = 16;

struct NodeOptions {
  quic::EndpointConfig endpoint = quic::default_config();
  // Which proven peer keys may use the node; nobody without one.
  quic::Admission admit;
  size_t max_subscriptions = kMaxSubscriptions;
  // Checked when a subscription starts; false finishes it at once without frames.
  std::function<bool()> subscriptions_allowed;
  // Whether an admitted key is a paired device (null: every admitted key is). A key
  // admitted without being paired (a pairing is open) may send only its proof.
  std::function<bool(const quic::PublicKey&)> paired;
  // Checks the proof of a key not paired ("" when it sent none or another request);
  // true: the key is paired now. Runs on the loop thread.
  std::function<bool(const quic::PublicKey& peer, const quic::PublicKey& node, std::string_view proof)> prove;
  // How long a key not paired has from the end of its handshake to deliver its
  // request: a stranger holds a connection slot no longer than this after its
  // handshake, which itself has the endpoint's handshake time-out.
  std::chrono::milliseconds unproven_deadline{5000};
  // Each request of a paired device, before it is served (loop thread).
  std::function<void(const quic::PublicKey&)> seen;
};

// The reply to a proof that was refused, and to any other request of a key not paired.
inline constexpr const char* kPairingRefused = "pairing refused";
inline constexpr const char* kNotPaired = "not paired";

class RelayNode : public std::enable_shared_from_this<RelayNode> {
 public:
  // Binds the endpoint on `io` (call on the loop thread, or before it runs). The
  // error reads "quic endpoint bind 실패: " and the socket's error text.
  static base::Result<std::shared_ptr<RelayNode>> bind(asio::io_context& io, std::span<const uint8_t> secret,
                                                       NodeOptions options = {});
  ~RelayNode();

  // The accept loop: each connection is served by handle_one on its own task, whose
  // outcome is dropped. Returns when the endpoint stops delivering connections.
  asio::awaitable<void> serve(std::shared_ptr<const SessionBridge> bridge, RelayTap tap);

  // The node id: the public key as 64 lowercase hex digits.
  std::string node_id() const;
  uint16_t port() const;
  quic::Endpoint& endpoint() { return *endpoint_; }
  asio::io_context& io() { return io_; }

  // Finishes every open subscription (thread-safe; done on the loop).
  void finish_subscriptions();
  // Closes every connection of a paired device whose key `keep` refuses, ending its
  // subscription with it (thread-safe; done on the loop). Connections still proving
  // a pairing are left to their own deadline.
  void close_peers(std::function<bool(const quic::PublicKey&)> keep);

  struct Live;
  std::shared_ptr<Live> live_ptr() const { return live_; }

  // Runs `f` on the work pool and resumes on the loop with its result.
  // (Arguments of awaited coroutines are passed by reference throughout: g++ 12 can
  // destroy a by-value temporary of a co_await expression twice.)
  template <typename F>
  auto on_pool(F& f) -> asio::awaitable<decltype(f())> {
    using R = decltype(f());
    auto loop = co_await asio::this_coro::executor;
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(R)>(
        [this, loop](auto handler, F fn) {
          asio::post(work_, [loop, fn = std::move(fn), handler = std::move(handler)]() mutable {
            R result = fn();
            asio::post(loop, [handler = std::move(handler), result = std::move(result)]() mutable {
              std::move(handler)(std::move(result));
            });
          });
        },
        asio::use_awaitable, std::move(f));
  }

  struct Subscriptions;
  Subscriptions& subscriptions() { return *subscriptions_; }
  // Open subscriptions (loop thread).
  size_t open_subscriptions() const;
  const NodeOptions& options() const { return options_; }

 private:
  RelayNode(asio::io_context& io, NodeOptions options);
  asio::io_context& io_;
  NodeOptions options_;
  std::shared_ptr<quic::Endpoint> endpoint_;
  asio::io_context work_;
  asio::executor_work_guard<asio::io_context::executor_type> work_guard_;
  std::vector<std::thread> workers_;
  std::shared_ptr<Subscriptions> subscriptions_;
  std::shared_ptr<Live> live_;
};

// One connection: handshake, the first stream, the request (at most 65,536 bytes),
// then a reply or a subscription, then the wait for the connection to close. Errors
// carry the step's prefix ("connecting 실패: ", "accept_bi 실패: ", "요청 read 실패: ",
// "request 파싱 실패", "응답 write 실패: ", "finish 실패: ").
// The caller keeps the arguments alive until the task ends.
asio::awaitable<base::Status> handle_one(const std::shared_ptr<RelayNode>& node,
                                         const std::shared_ptr<quic::Connection>& conn,
                                         const std::shared_ptr<const SessionBridge>& bridge, const RelayTap& tap);

// One subscription: frames of the events of `session_id`, in bus order, until a write
// fails, the bus closes, the connection closes or the node finishes subscriptions.
// Lag reports are skipped without telling the peer. The stream is finished at the end.
asio::awaitable<void> stream_events(const std::shared_ptr<RelayNode>& node,
                                    const std::shared_ptr<quic::Connection>& conn, const RelayTap& tap,
                                    const std::string& session_id);

}  // namespace relay::transport
