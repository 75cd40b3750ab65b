#include "relay/transport/node.h"

#include <pthread.h>

// asio allocates a coroutine frame with aligned_alloc and frees it through the frame's own
// operator delete, which returns it to the same allocator; g++ 12 takes that pair for a
// mismatch wherever it happens to inline both (it depends on the code around them).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <atomic>
#include <map>
#include <set>

#include <fmt/format.h>

#include "relay/fbs/codec.h"
#include "relay/control.h"
#include "braklog/log_if_error.h"

namespace relay::transport {

namespace {
constexpr std::string_view kLogTarget = "relay::transport";
}  // namespace

// Open subscriptions, touched on the loop thread only.
struct RelayNode::Subscriptions {
  struct Entry {
    std::shared_ptr<asio::steady_timer> signal;
    std::shared_ptr<bool> ended;
  };
  std::set<std::shared_ptr<Entry>> open;
};

// Connections of paired devices being served, touched on the loop thread only.
struct RelayNode::Live {
  std::map<quic::Connection*, std::weak_ptr<quic::Connection>> conns;
};

RelayNode::RelayNode(asio::io_context& io, NodeOptions options)
    : io_(io),
      options_(std::move(options)),
      work_guard_(work_.get_executor()),
      subscriptions_(std::make_shared<Subscriptions>()),
      live_(std::make_shared<Live>()) {}

RelayNode::~RelayNode() {
  work_guard_.reset();
  work_.stop();
  for (auto& t : workers_) t.join();
  if (endpoint_) endpoint_->close();
}

base::Result<std::shared_ptr<RelayNode>> RelayNode::bind(asio::io_context& io, std::span<const uint8_t> secret,
                                                         NodeOptions options) {
  auto identity = quic::Identity::from_secret(secret);
  if (!identity) return base::Error(fmt::format("quic endpoint bind 실패: {}", identity.error().outermost()));
  std::shared_ptr<RelayNode> node(new RelayNode(io, std::move(options)));
  auto admit = node->options_.admit ? node->options_.admit : [](const quic::PublicKey&) { return false; };
  auto endpoint = quic::Endpoint::bind(io, *identity, node->options_.endpoint, admit);
  if (!endpoint) return base::Error(fmt::format("quic endpoint bind 실패: {}", endpoint.error().outermost()));
  node->endpoint_ = *endpoint;
  for (int i = 0; i < 2; ++i) {
    node->workers_.emplace_back([work = &node->work_] {
      pthread_setname_np(pthread_self(), "relay-work");
      work->run();
    });
  }
  return node;
}

std::string RelayNode::node_id() const { return quic::to_hex(endpoint_->public_key()); }
uint16_t RelayNode::port() const { return endpoint_->port(); }
size_t RelayNode::open_subscriptions() const { return subscriptions_->open.size(); }

void RelayNode::finish_subscriptions() {
  std::weak_ptr<Subscriptions> weak = subscriptions_;
  asio::post(io_, [weak] {
    auto subs = weak.lock();
    if (!subs) return;
    for (auto& entry : subs->open) {
      *entry->ended = true;
      entry->signal->cancel();
    }
  });
}

void RelayNode::close_peers(std::function<bool(const quic::PublicKey&)> keep) {
  std::weak_ptr<Live> weak = live_;
  asio::post(io_, [weak, keep = std::move(keep)] {
    auto live = weak.lock();
    if (!live) return;
    std::vector<std::shared_ptr<quic::Connection>> ending;
    for (auto& [raw, w] : live->conns) {
      auto conn = w.lock();
      if (conn && conn->peer_key() && !keep(*conn->peer_key())) ending.push_back(conn);
    }
    // Closing wakes the connection's task, which leaves the registry itself.
    for (auto& conn : ending) conn->close(quic::kCloseNotAdmitted);
  });
}

asio::awaitable<void> RelayNode::serve(std::shared_ptr<const SessionBridge> bridge, RelayTap tap) {
  auto self = shared_from_this();
  while (auto conn = co_await endpoint_->accept()) {
    asio::co_spawn(
        io_,
        [self, conn, bridge, tap]() -> asio::awaitable<void> {
          // Transport failures go no further than the log: the peer sees the connection end.
          braklog::log_if_error(co_await handle_one(self, conn, bridge, tap), kLogTarget, "relay connection");
        },
        asio::detached);
  }
}

namespace {

// Keeps a connection in the registry of paired devices' connections while it is served.
struct LiveEntry {
  std::shared_ptr<RelayNode::Live> live;
  quic::Connection* raw = nullptr;
  ~LiveEntry() {
    if (live && raw) live->conns.erase(raw);
  }
};

// Closes `conn` once `deadline` passes unless `done` was set first.
void close_after(asio::io_context& io, const std::shared_ptr<quic::Connection>& conn,
                 std::chrono::milliseconds deadline, std::shared_ptr<bool> done) {
  auto timer = std::make_shared<asio::steady_timer>(io, deadline);
  std::weak_ptr<quic::Connection> weak = conn;
  timer->async_wait([timer, weak, done](const asio::error_code& ec) {
    if (ec || *done) return;
    if (auto c = weak.lock()) c->close(quic::kCloseNotAdmitted);
  });
}

asio::awaitable<base::Status> reply(const std::shared_ptr<quic::Connection>& conn, const ControlResponse& response) {
  auto encoded = fbs::encode_response(response);
  std::span<const uint8_t> bytes(encoded);
  if (auto s = co_await conn->write_all(bytes); !s) {
    conn->close(quic::kCloseRequestRejected);
    co_return base::Error(fmt::format("응답 write 실패: {}", s.error().outermost()));
  }
  if (auto s = conn->finish(); !s) {
    conn->close(quic::kCloseRequestRejected);
    co_return base::Error(fmt::format("finish 실패: {}", s.error().outermost()));
  }
  co_return base::Status{};
}

// A key admitted only because a pairing is open: its one request is its proof. A
// refused proof, or any other request, is answered, counted by `prove` and closed.
asio::awaitable<base::Status> serve_unproven(const std::shared_ptr<RelayNode>& node,
                                             const std::shared_ptr<quic::Connection>& conn,
                                             const ControlRequest& request, const std::shared_ptr<bool>& unproven_done) {
  const auto& options = node->options();
  auto* pair = std::get_if<request::Pair>(&request);
  std::string_view proof = pair ? std::string_view(pair->proof) : std::string_view();
  bool proven = options.prove && options.prove(*conn->peer_key(), node->endpoint().public_key(), proof);
  if (proven) {
    *unproven_done = true;
    const ControlResponse ok = response::Ok{};
    if (auto s = co_await reply(conn, ok); !s) co_return s;
    co_await conn->closed();
    co_return base::Status{};
  }
  const ControlResponse refused = response::Error{pair ? kPairingRefused : kNotPaired};
  if (auto s = co_await reply(conn, refused); !s) co_return s;
  // Closing now would drop the answer before it is read: the peer closes, or the
  // deadline does.
  co_await conn->closed();
  co_return base::Error(pair ? kPairingRefused : kNotPaired);
}

}  // namespace

asio::awaitable<base::Status> handle_one(const std::shared_ptr<RelayNode>& node,
                                         const std::shared_ptr<quic::Connection>& conn,
                                         const std::shared_ptr<const SessionBridge>& bridge, const RelayTap& tap) {
  const auto& options = node->options();
  // The handshake has the endpoint's own time-out, whoever the peer is: before the key
  // shows, a paired device cannot be told from a stranger, and a device's burst on a
  // loaded machine may take longer than a stranger's short time (strangers' openings
  // are kept to a few slots by the endpoint's address validation instead).
  auto unproven_done = std::make_shared<bool>(false);
  if (auto s = co_await conn->handshake(); !s) {
    co_return base::Error(fmt::format("connecting 실패: {}", s.error().outermost()));
  }
  const bool paired = !options.paired || options.paired(*conn->peer_key());
  LiveEntry entry;
  if (!paired) {
    // A key not paired has a short time for its proof.
    close_after(node->io(), conn, options.unproven_deadline, unproven_done);
  } else {
    *unproven_done = true;
    entry.live = node->live_ptr();
    entry.raw = conn.get();
    entry.live->conns[conn.get()] = conn;
  }
  if (auto s = co_await conn->accept_bi(); !s) {
    co_return base::Error(fmt::format("accept_bi 실패: {}", s.error().outermost()));
  }
  auto bytes = co_await conn->read_to_end(kMaxRequestBytes);
  if (!bytes) {
    conn->close(quic::kCloseRequestRejected);
    co_return base::Error(fmt::format("요청 read 실패: {}", bytes.error().outermost()));
  }
  auto request = fbs::decode_request(*bytes);
  if (!request) {
    conn->close(quic::kCloseRequestRejected);
    co_return std::move(request).error();
  }
  if (!paired) {
    auto served = co_await serve_unproven(node, conn, *request, unproven_done);
    co_return served;
  }
  // Removed since its handshake: refused like a stranger.
  if (options.paired && !options.paired(*conn->peer_key())) {
    const ControlResponse refused = response::Error{kNotPaired};
    if (auto s = co_await reply(conn, refused); !s) co_return s;
    close_after(node->io(), conn, options.unproven_deadline, std::make_shared<bool>(false));
    co_await conn->closed();
    co_return base::Error(kNotPaired);
  }
  if (options.seen) options.seen(*conn->peer_key());
  if (auto* sub = std::get_if<request::Subscribe>(&*request)) {
    co_await stream_events(node, conn, tap, sub->session_id);
  } else if (std::holds_alternative<request::Pair>(*request)) {
    // Already paired: nothing to prove.
    const ControlResponse ok = response::Ok{};
    if (auto s = co_await reply(conn, ok); !s) co_return s;
  } else {
    auto work = [bridge, req = std::move(*request)]() mutable {
      return fbs::encode_response(handle_control(*bridge, std::move(req)));
    };
    auto encoded = co_await node->on_pool(work);
    std::span<const uint8_t> bytes_out(encoded);
    if (auto s = co_await conn->write_all(bytes_out); !s) {
      conn->close(quic::kCloseRequestRejected);
      co_return base::Error(fmt::format("응답 write 실패: {}", s.error().outermost()));
    }
    if (auto s = conn->finish(); !s) {
      conn->close(quic::kCloseRequestRejected);
      co_return base::Error(fmt::format("finish 실패: {}", s.error().outermost()));
    }
  }
  co_await conn->closed();
  co_return base::Status{};
}

asio::awaitable<void> stream_events(const std::shared_ptr<RelayNode>& node,
                                    const std::shared_ptr<quic::Connection>& conn, const RelayTap& tap,
                                    const std::string& session_id) {
  auto& subs = node->subscriptions();
  const auto& options = node->options();
  bool allowed = subs.open.size() < options.max_subscriptions &&
                 (!options.subscriptions_allowed || options.subscriptions_allowed());
  if (!allowed) {
    braklog::log_if_error(conn->finish(), kLogTarget, "closing a refused subscription");
    co_return;
  }
  auto entry = std::make_shared<RelayNode::Subscriptions::Entry>();
  entry->signal = std::make_shared<asio::steady_timer>(node->io(), asio::steady_timer::time_point::max());
  entry->ended = std::make_shared<bool>(false);
  subs.open.insert(entry);

  // Publishers wake the loop through a post; several publishes before the loop runs
  // coalesce into one wake-up.
  auto queued = std::make_shared<std::atomic<bool>>(false);
  auto signal = entry->signal;
  auto executor = node->io().get_executor();
  Receiver rx = tap.subscribe([queued, signal, executor] {
    if (queued->exchange(true)) return;
    asio::post(executor, [queued, signal] {
      queued->store(false);
      signal->cancel();
    });
  });
  conn->set_observer([signal] { signal->cancel(); });

  for (;;) {
    if (*entry->ended || conn->is_closed()) break;
    auto item = rx.try_recv();
    if (!item) {
      asio::error_code ec;
      co_await signal->async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    if (std::holds_alternative<Closed>(*item)) break;
    if (std::holds_alternative<Lagged>(*item)) continue;
    const auto& event = std::get<Event>(*item);
    if (event.session_id != session_id) continue;
    auto frame = fbs::encode_event_frame(event);
    std::span<const uint8_t> bytes(frame);
    auto written = co_await conn->write_all(bytes);
    if (!written) break;
  }
  conn->set_observer(nullptr);
  subs.open.erase(entry);
  braklog::log_if_error(conn->finish(), kLogTarget, "closing a subscription");
}

}  // namespace relay::transport
