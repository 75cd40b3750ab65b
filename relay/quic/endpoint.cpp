/*
 * Accepts QUIC connections on one UDP socket and shares a limited number of slots among them. Each
 * datagram is checked, then routed by its destination connection id to the connection that owns
 * it; one that belongs to no connection may open a new one. Such an opening is started, answered
 * with a Retry, queued until a slot frees up, refused or dropped, depending on its token and the
 * load. Started connections go into a queue that accept() empties, and connections call back into
 * the same object to send and to register their ids. All of this state is unlocked and relies on
 * running on one thread.
 */
#include "relay/quic/endpoint.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <unordered_set>

#include <ngtcp2/ngtcp2_crypto.h>

#include <fmt/format.h>

#include "braklog/braklog.h"
#include "relay/quic/detail/datagram.h"
#include "relay/quic/detail/host.h"
#include "relay/quic/detail/tls.h"

#ifndef BRACKWIN_RELAY_SERVERS
#define BRACKWIN_RELAY_SERVERS ""
#endif
#ifndef BRACKWIN_RELAY_ADDRESS_LOOKUP
#define BRACKWIN_RELAY_ADDRESS_LOOKUP ""
#endif

namespace relay::quic {

namespace {

using detail::kCidLen;

// Splits at ';' and leaves out empty items, so "a;;b;" gives "a" and "b". The loop also runs with
// start equal to the size, which happens after a trailing ';' and yields an empty item that is
// skipped.
std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    std::string item(text.substr(start, end - start));
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

}  // namespace

EndpointConfig default_config() {
  EndpointConfig config;
  config.relay_servers = split_list(BRACKWIN_RELAY_SERVERS);
  config.address_lookup = split_list(BRACKWIN_RELAY_ADDRESS_LOOKUP);
  return config;
}

// The endpoint's state and its side of the Host interface. One connection may have several entries
// in cids but has exactly one in conns, so slots are counted by conns.size().
struct Endpoint::Impl : detail::Host {
  Impl(asio::io_context& io) : io(io), socket(io), signal(io, asio::steady_timer::time_point::max()) {}

  asio::io_context& io;
  asio::ip::udp::socket socket;
  asio::ip::udp::endpoint local;
  // Used as a wake-up call, not a clock: its expiry is the largest time point, so a wait on it
  // ends only through cancel().
  asio::steady_timer signal;
  EndpointConfig config;
  Admission admit;
  std::shared_ptr<detail::TlsCredentials> tls;
  // Keys the Retry tokens and is also handed to the connections, which get a span on this array
  // and not a copy.
  std::array<uint8_t, 32> static_secret{};
  std::unordered_map<std::string, std::shared_ptr<Connection>> cids;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> conns;
  // Connections that accept() has not handed out yet. connection_ended() does not remove them from
  // here, so accept() can return one that is already over.
  std::deque<std::shared_ptr<Connection>> pending;
  bool closed = false;
  uint64_t retries = 0;
  detail::DropLog drops{"relay::quic::socket"};

  // A validated opening that found every slot taken. Only the first copy of each is
  // kept (a peer repeats its Initial while it waits); its token was checked on arrival.
  struct Waiting {
    std::vector<uint8_t> packet;
    asio::ip::udp::endpoint from;
    ngtcp2_cid odcid;
    std::chrono::steady_clock::time_point since;
  };
  std::deque<std::pair<std::string, Waiting>> waiting;
  std::unordered_set<std::string> waiting_ids;
  bool drain_posted = false;

  // Walks all connections, so on_datagram() asks for it only when a packet without a token arrives
  // and slots are still free.
  size_t handshaking() const {
    size_t n = 0;
    for (const auto& [raw, conn] : conns) n += conn->handshake_done() ? 0 : 1;
    return n;
  }

  // A stateless Retry: the peer comes back with a token only if it receives at `from`.
  void retry(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
    ngtcp2_cid scid;
    scid.datalen = kCidLen;
    if (!fill_random(std::span<uint8_t>(scid.data, scid.datalen))) return;
    std::array<uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
    // The token is bound to the peer's address, to the new id in scid and to the id the peer first
    // chose. The peer must send its next Initial to scid, so on_datagram() can verify the token
    // against that packet's dcid and get the first id back as odcid, with nothing stored here in
    // between.
    ngtcp2_ssize tokenlen = ngtcp2_crypto_generate_retry_token(
        token.data(), static_secret.data(), static_secret.size(), hd.version, from.data(),
        static_cast<ngtcp2_socklen>(from.size()), &scid, &hd.dcid, now());
    if (tokenlen < 0) return;
    std::array<uint8_t, 1500> buf;
    ngtcp2_ssize n = ngtcp2_crypto_write_retry(buf.data(), buf.size(), hd.version, &hd.scid, &scid, &hd.dcid,
                                               token.data(), static_cast<size_t>(tokenlen));
    if (n <= 0) return;
    ++retries;
    send_datagram(from, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  }

  static ngtcp2_tstamp now() {
    return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }

  void send_datagram(const asio::ip::udp::endpoint& to, std::span<const uint8_t> bytes) override {
    asio::error_code ec;
    // The socket is non-blocking, so a full send buffer gives an error here instead of stalling
    // the loop thread. A datagram that failed to go out counts as lost, and QUIC's loss recovery
    // has to make up for it.
    socket.send_to(asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
    if (ec) BRAKLOG_DEBUG("relay::quic::socket", "send to {} failed: {}", to.address().to_string(), ec.message());
  }
  void add_cid(const std::string& cid, const std::shared_ptr<Connection>& conn) override { cids[cid] = conn; }
  void remove_cid(const std::string& cid) override { cids.erase(cid); }
  void connection_ended(Connection* conn) override {
    conns.erase(conn);
    // Not from here: this runs inside the ending connection's own calls.
    if (!waiting.empty() && !drain_posted) {
      drain_posted = true;
      // Holds the endpoint weakly, since it may be gone by the time the handler runs. drain_posted
      // keeps this to one handler even when several connections end before it runs; that one
      // handler fills every free slot.
      asio::post(io, [weak = weak_owner] {
        if (auto ep = weak.lock()) ep->impl_->start_waiting();
      });
    }
  }

  std::weak_ptr<Endpoint> weak_owner;

  // Starts waiting openings, oldest first, while slots are free.
  void start_waiting() {
    // Cleared first, so that a connection ending while this loop runs can post another round.
    drain_posted = false;
    const auto now_tp = std::chrono::steady_clock::now();
    while (!closed && !waiting.empty() && conns.size() < config.max_connections) {
      // The entry is moved out before pop_front() destroys it, and its id leaves waiting_ids at
      // the same time: the two containers must hold the same openings, or a later copy of the
      // packet would be ignored for good.
      auto [id, w] = std::move(waiting.front());
      waiting.pop_front();
      waiting_ids.erase(id);
      // An opening that waited longer than handshake_timeout is discarded without an answer, and
      // the next one gets its chance at the slot.
      if (now_tp - w.since > config.handshake_timeout) continue;
      ngtcp2_pkt_hd hd;
      // The header is parsed again from the stored packet because a parsed header's token points
      // into the bytes it was read from, and the receive buffer has been reused since.
      if (ngtcp2_accept(&hd, w.packet.data(), w.packet.size()) != 0) continue;
      start(w.packet, hd, w.from, &w.odcid);
    }
  }

  void wait_for_slot(std::span<const uint8_t> data, const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from,
                     const ngtcp2_cid& odcid) {
    // A validated Initial carries the random id that retry() chose, so repeats from one peer share
    // this key while different peers get different ones.
    std::string id(reinterpret_cast<const char*>(hd.dcid.data), hd.dcid.datalen);
    if (waiting_ids.count(id)) return;
    if (waiting.size() >= config.max_waiting) {
      refuse(hd, from);
      return;
    }
    waiting_ids.insert(id);
    waiting.emplace_back(id, Waiting{std::vector<uint8_t>(data.begin(), data.end()), from, odcid,
                                     std::chrono::steady_clock::now()});
  }

  void start(std::span<const uint8_t> data, const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from,
             const ngtcp2_cid* odcid) {
    Connection::Params params;
    params.role = Connection::Role::Server;
    params.host = this;
    params.tls = tls;
    params.config = config;
    params.admit = admit;
    params.static_secret = static_secret;
    // On failure nothing has been entered in conns, so the opening takes no slot and the peer gets
    // no answer from here.
    auto made = Connection::make_server(io.get_executor(), std::move(params), hd, local, from, odcid);
    if (!made) {
      BRAKLOG_DEBUG("relay::quic", "incoming connection not set up: {}", made.error().chain());
      return;
    }
    auto conn = *made;
    // Registered before the first packet is processed: if that packet ends the connection,
    // connection_ended() finds the entry and frees the slot. Entered afterwards, a dead connection
    // would hold its slot. The local conn keeps the object alive throughout.
    conns[conn.get()] = conn;
    pending.push_back(conn);
    signal.cancel();
    conn->on_datagram(data, local, from);
  }

  // Tells the peer at once that it is refused, without creating a connection or keeping any state
  // for it.
  void refuse(const ngtcp2_pkt_hd& hd, const asio::ip::udp::endpoint& from) {
    std::array<uint8_t, 1500> buf;
    ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(buf.data(), buf.size(), hd.version, &hd.scid, &hd.dcid,
                                                          NGTCP2_CONNECTION_REFUSED, nullptr, 0);
    if (n > 0) send_datagram(from, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)));
  }

  void on_datagram(std::span<const uint8_t> data, const asio::ip::udp::endpoint& from) {
    if (const char* why = detail::refuse_datagram(data, kCidLen)) {
      drops.dropped(why, data.size());
      return;
    }
    ngtcp2_version_cid vc;
    int rv = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kCidLen);
    // Any non-zero result drops the packet silently, including the one by which ngtcp2 asks for a
    // Version Negotiation answer.
    if (rv != 0) return;
    auto it = cids.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (it != cids.end()) {
      // A copy of the pointer, because handling the packet can call remove_cid() or
      // connection_ended() and erase the map entries that own the connection.
      auto conn = it->second;
      conn->on_datagram(data, local, from);
      return;
    }
    ngtcp2_pkt_hd hd;
    if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
    // A token is a Retry's only when it is good for this address now; a replayed or
    // forged one gets the packet dropped.
    ngtcp2_cid odcid;
    bool validated = false;
    if (hd.type == NGTCP2_PKT_INITIAL && hd.token.len > 0) {
      if (hd.token.base[0] != NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY ||
          ngtcp2_crypto_verify_retry_token(
              &odcid, hd.token.base, hd.token.len, static_secret.data(), static_secret.size(), hd.version,
              from.data(), static_cast<ngtcp2_socklen>(from.size()), &hd.dcid,
              static_cast<ngtcp2_duration>(config.retry_token_life.count()) * NGTCP2_MILLISECONDS, now()) != 0) {
        drops.dropped("bad retry token", data.size());
        return;
      }
      validated = true;
    }
    const bool full = conns.size() >= config.max_connections;
    // Under load an Initial must first prove its address. With validate_above at 2 and two
    // handshakes running, 2 >= 2 holds and a third Initial without a token gets a Retry; when it
    // returns with a valid token it skips this branch and takes a slot or waits for one.
    if (!validated && hd.type == NGTCP2_PKT_INITIAL && (full || handshaking() >= config.validate_above)) {
      retry(hd, from);
      return;
    }
    if (full) {
      // A 0-RTT packet or a validated Initial; only the latter has a handshake to wait with.
      if (validated) wait_for_slot(data, hd, from, odcid);
      else refuse(hd, from);
      return;
    }
    start(data, hd, from, validated ? &odcid : nullptr);
  }
};

namespace {

// Holds only a weak pointer while it waits, so a running loop does not keep the endpoint alive.
// After each wait the lock must succeed before impl is touched, and self then keeps the endpoint
// alive while the datagram is handled.
asio::awaitable<void> receive_loop(std::weak_ptr<Endpoint> weak, Endpoint::Impl* impl) {
  std::vector<uint8_t> buf(detail::kReceiveBuffer);
  for (;;) {
    asio::ip::udp::endpoint from;
    asio::error_code ec;
    size_t n = co_await impl->socket.async_receive_from(asio::buffer(buf), from,
                                                        asio::redirect_error(asio::use_awaitable, ec));
    auto self = weak.lock();
    if (!self || impl->closed) co_return;
    if (ec) {
      // These two mean that the socket was closed. Other errors concern a single receive, and the
      // loop goes on.
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      continue;
    }
    impl->on_datagram(std::span<const uint8_t>(buf.data(), n), from);
  }
}

}  // namespace

Endpoint::Endpoint(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Endpoint::~Endpoint() {
  close();
  // Wiped only after close() has abandoned the connections, which see this secret through a span.
  wipe(impl_->static_secret);
}

base::Result<std::shared_ptr<Endpoint>> Endpoint::bind(asio::io_context& io, const Identity& identity,
                                                       EndpointConfig config, Admission admit) {
  if (!config.relay_servers.empty() || !config.address_lookup.empty()) {
    BRAKLOG_WARN("relay::quic",
                 "this build supports neither relay servers nor address lookup; direct addresses only");
  }
  auto impl = std::make_unique<Impl>(io);
  asio::error_code ec;
  if (!config.bind_address.empty()) {
    auto address = asio::ip::make_address(config.bind_address, ec);
    if (ec) return base::Error(ec.message());
    asio::ip::udp::endpoint at(address, config.port);
    impl->socket.open(at.protocol(), ec);
    if (!ec) impl->socket.bind(at, ec);
  } else {
    // Without a configured address, one IPv6 socket with v6_only off serves IPv4 peers too.
    impl->socket.open(asio::ip::udp::v6(), ec);
    if (!ec) {
      impl->socket.set_option(asio::ip::v6_only(false), ec);
      if (!ec) impl->socket.bind(asio::ip::udp::endpoint(asio::ip::udp::v6(), config.port), ec);
    }
    // A port that is taken or not permitted is reported as it is; trying IPv4 would hide the real
    // cause. Other errors lead to an IPv4-only socket.
    if (ec && ec != asio::error::address_in_use && ec != asio::error::access_denied) {
      // No usable IPv6 on this machine.
      asio::error_code ignored;
      impl->socket.close(ignored);
      ec.clear();
      impl->socket.open(asio::ip::udp::v4(), ec);
      if (!ec) impl->socket.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), config.port), ec);
    }
  }
  if (ec) return base::Error(ec.message());
  impl->socket.non_blocking(true, ec);
  asio::error_code ignored;
  // Asks for 4 MiB in each direction. The system may grant less, and the endpoint works with what
  // it gets, so errors are ignored.
  impl->socket.set_option(asio::socket_base::receive_buffer_size(4 << 20), ignored);
  impl->socket.set_option(asio::socket_base::send_buffer_size(4 << 20), ignored);
  // Read back after binding because with port 0 the system picks the port, and port() must report
  // the real one.
  impl->local = impl->socket.local_endpoint(ec);
  if (ec) return base::Error(ec.message());
  TRY_ASSIGN(tls, detail::make_credentials(&identity));
  impl->tls = std::move(tls);
  if (!fill_random(impl->static_secret)) return base::Error("getrandom failed");
  // Copied here because the Endpoint takes the original by move below.
  impl->config = config;
  impl->admit = std::move(admit);

  std::shared_ptr<Endpoint> ep(new Endpoint(std::move(impl)));
  ep->config_ = std::move(config);
  ep->port_ = ep->impl_->local.port();
  ep->public_key_ = identity.public_key();
  // Can be set only once a shared_ptr owns the endpoint; connection_ended() needs it to post
  // start_waiting().
  ep->impl_->weak_owner = ep;
  asio::co_spawn(io, receive_loop(ep, ep->impl_.get()), asio::detached);
  return ep;
}

// Holds the endpoint alive while waiting, so dropping the other references does not end a pending
// accept(); close() does.
asio::awaitable<std::shared_ptr<Connection>> Endpoint::accept() {
  auto self = shared_from_this();
  // Checked again after every wake-up, since cancel() wakes all waiting callers and another one
  // may already have taken the connection. The error code is ignored because a cancelled wait is
  // the normal case.
  while (impl_->pending.empty() && !impl_->closed) {
    asio::error_code ec;
    co_await impl_->signal.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (impl_->closed) co_return nullptr;
  auto conn = impl_->pending.front();
  impl_->pending.pop_front();
  co_return conn;
}

void Endpoint::close() {
  if (impl_->closed) return;
  // Set before anything else, so that a nested close() returns at once and a start_waiting()
  // already posted starts nothing.
  impl_->closed = true;
  asio::error_code ec;
  impl_->socket.close(ec);
  impl_->pending.clear();
  impl_->waiting.clear();
  impl_->waiting_ids.clear();
  // Iterates over a copy, since an abandoned connection may call connection_ended(), which erases
  // from conns and would invalidate the iteration. The copy also keeps each connection alive
  // during its abandon() call.
  auto conns = impl_->conns;
  for (auto& [raw, conn] : conns) conn->abandon("endpoint closed");
  impl_->conns.clear();
  impl_->cids.clear();
  // Wakes the callers of accept(), which see closed and return nullptr.
  impl_->signal.cancel();
}

size_t Endpoint::connection_count() const { return impl_->conns.size(); }
uint64_t Endpoint::retries_sent() const { return impl_->retries; }
size_t Endpoint::waiting_count() const { return impl_->waiting.size(); }

std::vector<std::string> direct_addresses(uint16_t port) {
  // The loopback entries are fixed, so they are returned even when the interfaces cannot be
  // listed; that is also why loopback interfaces are skipped below.
  std::vector<std::string> out = {fmt::format("127.0.0.1:{}", port), fmt::format("[::1]:{}", port)};
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!it->ifa_addr || !(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    std::string text;
    if (it->ifa_addr->sa_family == AF_INET) {
      auto* sin = reinterpret_cast<sockaddr_in*>(it->ifa_addr);
      asio::ip::address_v4::bytes_type bytes;
      std::memcpy(bytes.data(), &sin->sin_addr, 4);
      text = fmt::format("{}:{}", asio::ip::address_v4(bytes).to_string(), port);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      auto* sin6 = reinterpret_cast<sockaddr_in6*>(it->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) continue;  // needs a scope to be usable
      asio::ip::address_v6::bytes_type bytes;
      std::memcpy(bytes.data(), &sin6->sin6_addr, 16);
      // The brackets separate the address's own colons from the one before the port.
      text = fmt::format("[{}]:{}", asio::ip::address_v6(bytes).to_string(), port);
    } else {
      continue;
    }
    if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace relay::quic
