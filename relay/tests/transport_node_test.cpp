/*
 * Drives a RelayNode over real loopback QUIC and checks its replies, event subscriptions, pairing
 * gate, and service under junk and replayed datagrams. Host runs the node on a loop thread and
 * hands each accepted connection to handle_one with a FakeBridge and a RelayTap, keeping the final
 * status. Tests play the peers: they call wait_ready, connect, send one request per connection,
 * and read a reply or event frames. Events are published through host.tap. PairingHost wraps Host
 * with admit, paired and prove hooks that the test controls.
 */
#include "relay/transport/node.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <random>
#include <set>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/fbs/peer.h"
#include "relay/quic/client.h"

namespace {

using namespace relay;
using namespace relay::transport;
using namespace std::chrono_literals;

// The session bridge double: a fixed listing, and a record of every write.
class FakeBridge : public SessionBridge {
 public:
  base::Result<std::vector<SessionInfo>> list_sessions() const override {
    return std::vector<SessionInfo>{{"s1", "title", "proj", 1.0, 2.0}};
  }
  base::Result<std::vector<Message>> messages(std::string_view) const override { return std::vector<Message>{}; }
  base::Status send(std::string_view session_id, std::string_view text) const override {
    std::lock_guard lock(mu_);
    sends_.emplace_back(std::string(session_id) + "|" + std::string(text));
    return {};
  }
  base::Status respond_permission(std::string_view, std::string_view, uint8_t) const override { return {}; }
  std::vector<std::string> sends() const {
    std::lock_guard lock(mu_);
    return sends_;
  }

 private:
  // Mutable because the bridge interface is const, yet send has to record. The lock is needed
  // since the node's calls and the test's sends() come from different threads.
  mutable std::mutex mu_;
  mutable std::vector<std::string> sends_;
};

// A node on a loop thread of its own. Its accept loop runs handle_one per connection
// and keeps each outcome, so that tests can read the errors the node drops.
class Host {
 public:
  // Unless the test gives a hook, only peer_'s key is admitted, the one connect() uses by default.
  // Any other identity is then a stranger.
  explicit Host(NodeOptions options = {}) : peer_(*quic::Identity::generate()) {
    options.endpoint.bind_address = "127.0.0.1";
    if (!options.admit) options.admit = [key = peer_.public_key()](const quic::PublicKey& k) { return k == key; };
    auto secret = *quic::random_secret();
    auto node = RelayNode::bind(io_, secret, options);
    EXPECT_TRUE(node.ok()) << (node.ok() ? "" : node.error().chain());
    node_ = *node;
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // There is no stop() here: closing the endpoint and giving up the work guard lets run() return
  // once the remaining work is done. The node is released on the loop thread, and the join comes
  // before the members are destroyed.
  ~Host() {
    asio::post(io_, [this] {
      node_->endpoint().close();
      node_.reset();
      work_.reset();
    });
    thread_.join();
  }

  std::unique_ptr<quic::Client> connect(std::optional<quic::Identity> as = std::nullopt,
                                        std::chrono::milliseconds handshake_timeout = 10s) {
    quic::ClientOptions o;
    o.identity = as ? *as : peer_;
    // node_id_ and port_ are set on the loop thread, so wait_ready() must have returned before
    // this is called.
    o.expected = *quic::parse_node_id(node_id_);
    o.config.handshake_timeout = handshake_timeout;
    auto c = quic::Client::connect("127.0.0.1:" + std::to_string(port_), o);
    // A failed connection gives null instead of a test failure, because some tests expect the
    // refusal.
    if (!c.ok()) return nullptr;
    return std::move(c).value();
  }
  std::vector<std::string> outcomes() {
    std::lock_guard lock(mu_);
    return outcomes_;
  }
  // Polls for up to 500 times 10 ms, five seconds, and then returns whatever there is. The caller
  // has to check the size.
  std::vector<std::string> wait_outcomes(size_t n) {
    for (int i = 0; i < 500 && outcomes().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return outcomes();
  }
  // Asks on the loop thread and blocks for the answer, so it cannot return while stall() holds the
  // loop.
  size_t open_subscriptions() {
    std::promise<size_t> p;
    asio::post(io_, [&] { p.set_value(node_->open_subscriptions()); });
    return p.get_future().get();
  }
  // Gives up silently after about five seconds; a test that depends on the number checks it
  // afterwards.
  void wait_subscriptions(size_t n) {
    for (int i = 0; i < 500 && open_subscriptions() != n; ++i) std::this_thread::sleep_for(10ms);
  }
  // Blocks the node's loop until the returned promise is set.
  std::promise<void> stall() {
    // The handler keeps its own copy of the shared future, so the promise can be moved out to the
    // caller while the loop waits on it.
    std::promise<void> release;
    std::promise<void> entered;
    auto gate = release.get_future().share();
    asio::post(io_, [gate, &entered] {
      entered.set_value();
      gate.wait();
    });
    // Returns only when the loop is really blocked. Otherwise the node could still read events
    // that the caller publishes next.
    entered.get_future().wait();
    return release;
  }

  RelayTap tap;
  std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>();
  RelayNode& node() { return *node_; }
  uint16_t port() const { return port_; }

 private:
  asio::awaitable<void> accept_loop() {
    // These are written before ready_ is set, and wait_ready() waits for that, so other threads
    // can read them later without a lock.
    node_id_ = node_->node_id();
    port_ = node_->port();
    ready_.set_value();
    while (auto conn = co_await node_->endpoint().accept()) {
      asio::co_spawn(io_, serve_one(node_, conn), asio::detached);
    }
  }
  // The node is taken by value: the destructor resets node_, and a coroutine still running must
  // keep the node alive until it ends.
  asio::awaitable<void> serve_one(std::shared_ptr<RelayNode> node, std::shared_ptr<quic::Connection> conn) {
    // The copies live in this frame for as long as handle_one is suspended. A copied tap is one
    // more handle to the same channel, so what a test publishes through tap reaches the
    // subscriptions.
    auto bridge_copy = bridge;
    auto tap_copy = tap;
    auto status = co_await handle_one(node, conn, bridge_copy, tap_copy);
    std::lock_guard lock(mu_);
    outcomes_.push_back(status.ok() ? "ok" : status.error().chain());
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  quic::Identity peer_;
  std::shared_ptr<RelayNode> node_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> outcomes_;
  std::string node_id_;
  uint16_t port_ = 0;
  std::promise<void> ready_;

 public:
  // Call this once per Host, before connect() or port(): a promise hands out its future a single
  // time.
  void wait_ready() {
    ready_.get_future().wait();
  }
};

// Sends one request and reads until the node finishes its stream. A failed read is recorded and
// turned into an Error value, so that the caller's check fails on a normal response instead of on
// missing bytes.
ControlResponse ask(quic::Client& client, const ControlRequest& request) {
  EXPECT_TRUE(client.send_request(fbs::peer::encode_request(request)).ok());
  auto bytes = client.read_to_end(5s);
  EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().chain());
  if (!bytes.ok()) return response::Error{"no reply"};
  return *fbs::peer::decode_response(*bytes);
}

// Reads event frames until `count` arrived or the stream ended.
std::vector<Event> read_events(quic::Client& client, size_t count, bool* ended = nullptr) {
  // A chunk may end inside a frame or hold several. The reader keeps the incomplete rest for the
  // next chunk, and the inner loop takes out each complete frame, so the result can hold more than
  // count events.
  fbs::peer::FrameReader reader;
  std::vector<Event> events;
  while (events.size() < count) {
    auto chunk = client.read(5s);
    if (!chunk.ok()) break;
    reader.feed(chunk->bytes);
    while (auto frame = *reader.next()) events.push_back(*fbs::peer::decode_event(*frame));
    if (chunk->end) {
      // Set only when the end of the stream is seen. After a time-out or a failed read it keeps
      // the caller's value, so callers start it at false.
      if (ended) *ended = true;
      break;
    }
  }
  return events;
}

// expect_open is the number of subscriptions open on the whole node once this one is added. The
// wait matters because the tap does not replay: an event published before the node has subscribed
// would be lost.
std::unique_ptr<quic::Client> subscribe(Host& host, const std::string& session, size_t expect_open) {
  auto client = host.connect();
  EXPECT_TRUE(client);
  EXPECT_TRUE(client->send_request(fbs::peer::encode_request(request::Subscribe{session})).ok());
  host.wait_subscriptions(expect_open);
  return client;
}

TEST(RelayTransport, RequestsAreAnsweredThroughTheBridge) {
  Host host;
  host.wait_ready();
  auto c1 = host.connect();
  ASSERT_TRUE(c1);
  auto listed = ask(*c1, request::ListSessions{});
  ASSERT_TRUE(std::holds_alternative<response::Sessions>(listed));
  EXPECT_EQ(std::get<response::Sessions>(listed).sessions.at(0).id, "s1");

  auto c2 = host.connect();
  EXPECT_TRUE(std::holds_alternative<response::Ok>(ask(*c2, request::Send{"s1", "hi"})));
  EXPECT_EQ(host.bridge->sends(), std::vector<std::string>{"s1|hi"});

  // An unknown kind reads as a listing.
  auto c3 = host.connect();
  fbs::peer::RawRequest raw;
  raw.kind = 9;
  ASSERT_TRUE(c3->send_request(fbs::peer::encode_raw_request(raw)).ok());
  auto reply = *fbs::peer::decode_response(*c3->read_to_end(5s));
  EXPECT_TRUE(std::holds_alternative<response::Sessions>(reply));
  // Each connection stays open after its reply until the peer closes it.
  EXPECT_TRUE(host.outcomes().empty());
  // handle_one returns only after its peer has closed, so one close gives exactly one outcome
  // while the other two connections stay open.
  c1->close();
  EXPECT_EQ(host.wait_outcomes(1), std::vector<std::string>{"ok"});
}

TEST(RelayTransport, FailuresCarryTheirStepPrefixAndGetNoReply) {
  Host host;
  host.wait_ready();
  struct Case {
    std::string name;
    std::function<void(Host&)> peer;
    std::string prefix;
  };
  std::vector<Case> cases = {
      {"stranger", [](Host& h) { EXPECT_EQ(h.connect(*quic::Identity::generate()), nullptr); }, "connecting 실패: "},
      {"closes before a stream", [](Host& h) { h.connect()->close(); }, "accept_bi 실패: "},
      {"over-long request",
       [](Host& h) {
         // One byte above the limit. The result of the send is ignored, as the node may reject the
         // request before it has gone out in full.
         auto c = h.connect();
         (void)c->send_request(std::vector<uint8_t>(kMaxRequestBytes + 1, 0));
         EXPECT_FALSE(c->read_to_end(5s).ok());
       },
       "요청 read 실패: "},
      {"garbage",
       [](Host& h) {
         auto c = h.connect();
         (void)c->send_request(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8});
         EXPECT_FALSE(c->read_to_end(5s).ok());
       },
       "request 파싱 실패"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    // Each peer leaves one outcome, and the next case starts only after it has arrived. That keeps
    // outcomes[i] matched to cases[i].
    cases[i].peer(host);
    auto outcomes = host.wait_outcomes(i + 1);
    ASSERT_EQ(outcomes.size(), i + 1) << cases[i].name;
    // Compares only the start of the error chain, the step that failed; the cause behind it may
    // vary.
    EXPECT_EQ(outcomes[i].rfind(cases[i].prefix, 0), 0u) << cases[i].name << ": " << outcomes[i];
  }
  EXPECT_TRUE(host.bridge->sends().empty());
}

TEST(RelayTransport, SubscribersGetTheirSessionsEventsInOrder) {
  Host host;
  host.wait_ready();
  auto a = subscribe(host, "s1", 1);
  auto b = subscribe(host, "s1", 2);
  // The empty id is a session id like any other, not a wildcard: this subscriber must get the one
  // event published for it and none of the rest.
  auto empty = subscribe(host, "", 3);
  host.tap.emit_delta("s1", "echo:");
  host.tap.emit_delta("other", "not for s1");
  host.tap.emit_delta("", "for the empty id");
  host.tap.emit_delta("s1", " ");
  host.tap.emit_permission("s1", "p1", "allow?");
  host.tap.emit_done("s1");
  for (auto* client : {a.get(), b.get()}) {
    // Of the six events published, four belong to s1. The one for another session and the one for
    // the empty id must not show up between them.
    auto events = read_events(*client, 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].text, "echo:");
    EXPECT_EQ(events[1].text, " ");
    ASSERT_TRUE(events[2].permission.has_value());
    EXPECT_EQ(events[2].permission->permission_id, "p1");
    EXPECT_TRUE(events[3].done);
  }
  auto only_empty = read_events(*empty, 1);
  ASSERT_EQ(only_empty.size(), 1u);
  EXPECT_EQ(only_empty[0].text, "for the empty id");
}

TEST(RelayTransport, LaggingSubscriberGoesOnWithoutAGapMarker) {
  Host host;
  host.wait_ready();
  auto sub = subscribe(host, "s", 1);
  {
    // While the loop is blocked the subscription cannot read, so the ring overflows by six: events
    // 0 to 5 are overwritten and the stream goes on with 6.
    auto release = host.stall();
    for (int i = 0; i < static_cast<int>(kTapCapacity) + 6; ++i) host.tap.emit_delta("s", std::to_string(i));
    release.set_value();
  }
  auto events = read_events(*sub, kTapCapacity);
  ASSERT_EQ(events.size(), kTapCapacity);
  EXPECT_EQ(events.front().text, "6");
  EXPECT_EQ(events.back().text, std::to_string(kTapCapacity + 5));
}

TEST(RelayTransport, SubscriptionsEndWithTheirConnectionAndAreCapped) {
  NodeOptions options;
  options.max_subscriptions = 2;
  Host host(options);
  host.wait_ready();
  auto a = subscribe(host, "s", 1);
  auto b = subscribe(host, "s", 2);
  auto c = host.connect();
  ASSERT_TRUE(c->send_request(fbs::peer::encode_request(request::Subscribe{"s"})).ok());
  bool ended = false;
  // The third subscription is over the cap of 2. Its stream must end without a frame, which ended
  // tells apart from a read that merely timed out.
  EXPECT_TRUE(read_events(*c, 1, &ended).empty());
  EXPECT_TRUE(ended);  // finished at once, without frames
  a->close();
  host.wait_subscriptions(1);
  EXPECT_EQ(host.open_subscriptions(), 1u);
}

TEST(RelayTransport, FinishingSubscriptionsEndsOpenOnesAndRefusesNewOnes) {
  // Shared and atomic, because the node keeps a copy of the hook that reads the flag while the
  // test changes it from its own thread.
  auto allowed = std::make_shared<std::atomic<bool>>(true);
  NodeOptions options;
  options.subscriptions_allowed = [allowed] { return allowed->load(); };
  Host host(options);
  host.wait_ready();
  auto open = subscribe(host, "s", 1);
  // The flag is cleared first, so a subscription that arrives after the open ones were finished is
  // refused as well.
  allowed->store(false);
  host.node().finish_subscriptions();
  bool ended = false;
  read_events(*open, 1, &ended);
  EXPECT_TRUE(ended);
  auto late = host.connect();
  ASSERT_TRUE(late->send_request(fbs::peer::encode_request(request::Subscribe{"s"})).ok());
  // read_events only ever sets the flag to true, so it has to be cleared before it is used again.
  ended = false;
  // Published after the late request, to show that the refused subscriber gets no frame even when
  // there is an event for its session.
  host.tap.emit_delta("s", "x");
  EXPECT_TRUE(read_events(*late, 1, &ended).empty());
  EXPECT_TRUE(ended);
}

// Datagrams that are no QUIC packet, or a broken one, from anyone on the network:
// the node drops them and keeps serving its paired peers.
TEST(RelayTransport, NodeKeepsServingThroughMalformedDatagrams) {
  Host host;
  host.wait_ready();
  asio::io_context io;
  asio::ip::udp::socket stranger(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), 0));
  const asio::ip::udp::endpoint node(asio::ip::make_address("127.0.0.1"), host.port());
  // A fixed seed sends the same datagrams on each run.
  std::mt19937 rng(20261214);
  auto random_bytes = [&](size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  };
  // A send error fails the test, because a datagram that never left would prove nothing about the
  // node.
  auto send = [&](const std::vector<uint8_t>& bytes) {
    asio::error_code ec;
    stranger.send_to(asio::buffer(bytes), node, 0, ec);
    EXPECT_FALSE(ec) << ec.message() << " (" << bytes.size() << " bytes)";
  };
  // A full check that the node still works: a new handshake, a request and the right listing. It
  // returns a bool so that the caller can stop the test with a message of its own.
  auto listing_served = [&] {
    auto client = host.connect();
    if (!client) return false;
    auto listed = ask(*client, request::ListSessions{});
    return std::holds_alternative<response::Sessions>(listed) &&
           std::get<response::Sessions>(listed).sessions.at(0).id == "s1";
  };
  ASSERT_TRUE(listing_served());

  // UDP allows an empty payload. The next one is a single byte that announces a long header and
  // then stops before the version.
  send({});
  send({0xc0});
  send(random_bytes(20));
  ASSERT_TRUE(listing_served());

  // Random lengths up to a little over a full-size packet; some of them dressed as
  // QUIC version 1 long headers (Initial and others, random connection id lengths)
  // or short headers, so that they get past the first decoder into the later ones.
  std::uniform_int_distribution<size_t> length(0, 1600);
  for (int i = 0; i < 1000; ++i) {
    auto bytes = random_bytes(length(rng));
    // A third of the datagrams stay pure noise, a third become long headers and a third short
    // ones. Seven bytes are enough for the header fields written below.
    if (i % 3 == 1 && bytes.size() >= 7) {
      // Sets the long-header bit and the fixed bit and keeps the six random low bits, so the
      // packet type varies.
      bytes[0] = static_cast<uint8_t>(0xc0 | (bytes[0] & 0x3f));
      bytes[1] = 0, bytes[2] = 0, bytes[3] = 0, bytes[4] = 1;
      // Gives 0 to 23 as the connection id length. QUIC version 1 allows at most 20, so both valid
      // and over-long values occur.
      bytes[5] = static_cast<uint8_t>(rng() % 24);
      // A datagram that carries an Initial must have at least 1200 bytes. Padding half of these to
      // between 1200 and 1499 gets them past that size check.
      if (i % 2 == 0 && bytes.size() < 1200) bytes.resize(1200 + rng() % 300, 0);
    } else if (i % 3 == 2 && !bytes.empty()) {
      // Clears the long-header bit and sets the fixed bit, which makes a short header.
      bytes[0] = static_cast<uint8_t>(0x40 | (bytes[0] & 0x3f));
    }
    send(bytes);
    if (i % 100 == 99) {
      ASSERT_TRUE(listing_served()) << "after " << i + 1 << " random datagrams";
    }
  }
  // The largest payload UDP over IPv4 carries.
  send(random_bytes(65'507));
  EXPECT_TRUE(listing_served());
}

}  // namespace

namespace {

// ---- Keys not paired, removed devices, replayed openings ----

// A node whose paired keys the test sets: `paired` (the Host's own peer key at first).
struct PairingHost {
  // Guards paired and proofs, which the hooks use on the node's side while the test changes or
  // reads them.
  std::mutex mu;
  // Empty until pair() or a right proof adds a key.
  std::vector<quic::PublicKey> paired;
  std::vector<std::string> proofs;  // what `prove` was given, in order
  // Declared last and so destroyed first: the Host joins its loop thread before the mutex and the
  // lists that the hooks use go away.
  std::unique_ptr<Host> host;

  explicit PairingHost(NodeOptions options = {}) {
    // Each key passes the handshake, so a peer that is not paired gets a reply to its request
    // instead of a failed connection.
    options.admit = [](const quic::PublicKey&) { return true; };
    options.paired = [this](const quic::PublicKey& k) {
      std::lock_guard lock(mu);
      return std::find(paired.begin(), paired.end(), k) != paired.end();
    };
    options.prove = [this](const quic::PublicKey& peer, const quic::PublicKey&, std::string_view proof) {
      std::lock_guard lock(mu);
      // Recorded before the verdict, so refused proofs appear in the list too.
      proofs.emplace_back(proof);
      if (proof != "right") return false;
      // A right proof pairs the peer at once, so its next connection is already served.
      paired.push_back(peer);
      return true;
    };
    host = std::make_unique<Host>(options);
    host->wait_ready();
  }
  void pair(const quic::PublicKey& k) {
    std::lock_guard lock(mu);
    paired.push_back(k);
  }
  void unpair_all() {
    std::lock_guard lock(mu);
    paired.clear();
  }
};

TEST(RelayTransport, AKeyNotPairedIsServedOnlyItsProof) {
  PairingHost ph;
  auto stranger = *quic::Identity::generate();
  struct Case {
    const char* why;
    ControlRequest request;
    ControlResponse reply;
  };
  // The order matters: the cases share one key, and the fourth pairs it, so the listing refused in
  // the first case is served in the last.
  const Case cases[] = {
      {"another request instead of a proof", request::ListSessions{}, response::Error{kNotPaired}},
      {"a send instead of a proof", request::Send{"s1", "sneak"}, response::Error{kNotPaired}},
      {"a wrong proof", request::Pair{"wrong"}, response::Error{kPairingRefused}},
      {"the right proof", request::Pair{"right"}, response::Ok{}},
      {"paired now: served", request::ListSessions{}, response::Sessions{{{"s1", "title", "proj", 1.0, 2.0}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto client = ph.host->connect(stranger);
    ASSERT_TRUE(client);
    EXPECT_EQ(ask(*client, c.request), c.reply);
  }
  std::lock_guard lock(ph.mu);
  // A request that is not a proof reaches prove with an empty text, which accounts for the first
  // two entries. The last case adds none, because a paired key is not asked for a proof.
  EXPECT_EQ(ph.proofs, (std::vector<std::string>{"", "", "wrong", "right"}));
  EXPECT_TRUE(ph.host->bridge->sends().empty());
}

TEST(RelayTransport, ClosingAPeerEndsItsSubscriptionAndItsNextRequestIsRefused) {
  PairingHost ph;
  auto device = *quic::Identity::generate();
  ph.pair(device.public_key());
  auto sub = ph.host->connect(device);
  ASSERT_TRUE(sub);
  ASSERT_TRUE(sub->send_request(fbs::peer::encode_request(request::Subscribe{"s"})).ok());
  ph.host->wait_subscriptions(1);

  // The key is removed before its connections are closed, so a quick reconnect cannot still find
  // it paired.
  ph.unpair_all();
  // The predicate tells which peers to keep; false for each key closes them all.
  ph.host->node().close_peers([](const quic::PublicKey&) { return false; });
  ph.host->tap.emit_delta("s", "after removal");
  EXPECT_TRUE(sub->wait_closed(5s));
  bool ended = false;
  // The event published after the removal must not reach the device.
  EXPECT_TRUE(read_events(*sub, 1, &ended).empty());
  ph.host->wait_subscriptions(0);
  EXPECT_EQ(ph.host->open_subscriptions(), 0u);

  // The handshake still succeeds, since admit takes any key. The refusal arrives as the reply to
  // the request.
  auto again = ph.host->connect(device);
  ASSERT_TRUE(again);
  EXPECT_EQ(ask(*again, request::ListSessions{}), ControlResponse{response::Error{kNotPaired}});
}

// The first datagrams of real handshakes towards a socket that never answers: what a
// host on the network records and plays back.
std::vector<std::vector<uint8_t>> record_openings(size_t wanted) {
  // Starts one client thread per opening, each with a new key, and collects what reaches the
  // socket. The result may hold fewer than wanted, since collecting stops after five seconds; the
  // caller checks the size.
  asio::io_context io;
  asio::ip::udp::socket sink(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint16_t port = sink.local_endpoint().port();
  std::vector<std::thread> clients;
  for (size_t i = 0; i < wanted; ++i) {
    clients.emplace_back([port] {
      quic::ClientOptions o;
      o.identity = *quic::Identity::generate();
      // Nothing answers, so connect is bound to fail. The short time-out lets these threads end
      // soon, and the failure is ignored.
      o.config.handshake_timeout = 300ms;
      (void)quic::Client::connect("127.0.0.1:" + std::to_string(port), o);
    });
  }
  std::vector<std::vector<uint8_t>> out;
  std::set<std::vector<uint8_t>> ids;  // a retransmission repeats its connection id
  std::array<uint8_t, 2048> buf;
  // A blocking receive could wait past the deadline when no more datagrams come, so the loop polls
  // with short sleeps.
  sink.non_blocking(true);
  auto until = std::chrono::steady_clock::now() + 5s;
  while (out.size() < wanted && std::chrono::steady_clock::now() < until) {
    asio::error_code ec;
    asio::ip::udp::endpoint from;
    size_t n = sink.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // Long-header Initials only (type bits 00), one per connection id.
    if (n < 6 || (buf[0] & 0xb0) != 0x80 || n < 6u + buf[5]) continue;
    // The id starts at byte 6 and is buf[5] bytes long; the check above made sure that it lies
    // within the n bytes received. That check's mask leaves out the fixed bit: a first byte of
    // 0xc3 gives 0x80 and passes, while 0xe3 gives 0xa0, another packet type, and is skipped.
    if (ids.emplace(buf.begin() + 6, buf.begin() + 6 + buf[5]).second) out.emplace_back(buf.begin(), buf.begin() + n);
  }
  for (auto& t : clients) t.join();
  return out;
}

// A device's `n` listings at once, each on a connection of its own (the one request a
// connection carries), all let go together: "" when every one came back as the listing,
// else how the others failed. The generous time-outs let the last of them wait their
// turn on a loaded machine.
std::string listings_in_parallel(Host& host, const quic::Identity& device, size_t n) {
  // Each client holds a socket and its loop's descriptors: more than a soft limit of
  // 1,024 allows.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    // Raises the soft limit to the hard one, which a process may do without privileges. The change
    // lasts for the rest of the process.
    files.rlim_cur = files.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &files);
  }
  std::mutex mu;
  std::map<std::string, int> failures;
  // Threads take a while to start. They wait on this gate, so that their connections begin
  // together and not one after another.
  std::promise<void> go;
  std::shared_future<void> start = go.get_future().share();
  const std::string node_id = host.node().node_id();
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Each thread has its own copy of the shared future. The other locals are captured by
    // reference, which holds because the threads are joined before this function returns.
    threads.emplace_back([&, start] {
      start.wait();
      std::string why;
      quic::ClientOptions o;
      o.identity = device;
      o.expected = *quic::parse_node_id(node_id);
      o.config.handshake_timeout = 120s;
      // A queued opening hears nothing from the node until a slot frees, and a silent
      // handshake also ends at the idle time-out: patience needs both.
      o.config.idle_timeout = 120s;
      auto connected = quic::Client::connect("127.0.0.1:" + std::to_string(host.port()), o);
      if (!connected.ok()) {
        why = "connect: " + connected.error().chain();
      } else if (auto sent = (*connected)->send_request(fbs::peer::encode_request(request::ListSessions{}));
                 !sent.ok()) {
        why = "send: " + sent.error().outermost();
      } else if (auto bytes = (*connected)->read_to_end(120s); !bytes.ok()) {
        why = "no reply: " + bytes.error().outermost();
      } else if (auto reply = fbs::peer::decode_response(*bytes);
                 !reply.ok() || !std::holds_alternative<response::Sessions>(*reply)) {
        why = "not the listing";
      }
      // Only failures take the lock. Equal texts are counted together, so three equal failures
      // read as one entry that starts with "3x".
      if (why.empty()) return;
      std::lock_guard lock(mu);
      ++failures[why];
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();
  std::string out;
  for (const auto& [why, count] : failures) out += std::to_string(count) + "x " + why + "; ";
  return out;
}

TEST(RelayTransport, ReplayedOpeningsFromManySourcesDoNotKeepAPairedDeviceOut) {
  // More than the node's 64 slots.
  auto openings = record_openings(100);
  // Needs clearly more openings than the 64 slots, or the replay could not fill the node.
  ASSERT_GT(openings.size(), 70u);
  // As patient as the device below: a loaded machine may keep the last of its burst
  // waiting for a slot longer than the usual ten seconds.
  NodeOptions options;
  options.endpoint.handshake_timeout = 120s;
  PairingHost ph(options);
  auto device = *quic::Identity::generate();
  ph.pair(device.public_key());

  // The replay: every recorded opening, each from a socket of its own, again and again.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> sent{0};
  std::thread replay([&] {
    asio::io_context io;
    std::vector<asio::ip::udp::socket> sources;
    for (size_t i = 0; i < openings.size(); ++i) {
      // Port 0 gives each socket its own port, so the node sees each opening come from a different
      // source address.
      sources.emplace_back(io, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    }
    const asio::ip::udp::endpoint node(asio::ip::make_address("127.0.0.1"), ph.host->port());
    while (!stop.load()) {
      for (size_t i = 0; i < openings.size(); ++i) {
        asio::error_code ec;
        sources[i].send_to(asio::buffer(openings[i]), node, 0, ec);
        // Counts attempts, whether or not the send succeeded. The test waits for three full rounds
        // before it measures anything.
        ++sent;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  while (sent.load() < 3 * openings.size()) std::this_thread::sleep_for(5ms);

  size_t served = 0;
  for (int i = 0; i < 20; ++i) {
    // These connections run one at a time with the usual ten-second time-out, so a device that was
    // shut out would show up as a missing count.
    auto client = ph.host->connect(device);
    if (client && std::holds_alternative<response::Sessions>(ask(*client, request::ListSessions{}))) ++served;
  }
  // A burst of the device's own: more requests at once than the node has slots.
  const std::string during = listings_in_parallel(*ph.host, device, 1000);
  // The replay is stopped and joined before the next ASSERT. An early return with the thread still
  // joinable would destroy it and end the whole process.
  stop.store(true);
  replay.join();
  EXPECT_EQ(served, 20u) << "while the openings were replayed";
  EXPECT_EQ(during, "") << "of the parallel requests while the openings were replayed";
  // The same checks again without the replay, to show that it left no slots taken.
  for (int i = 0; i < 5; ++i) {
    auto client = ph.host->connect(device);
    ASSERT_TRUE(client) << "after the replay";
    EXPECT_TRUE(std::holds_alternative<response::Sessions>(ask(*client, request::ListSessions{})));
  }
  EXPECT_EQ(listings_in_parallel(*ph.host, device, 1000), "") << "of the parallel requests after the replay";
  std::promise<uint64_t> retries;
  // The counter belongs to the endpoint, so it is read on the loop thread. A value above zero
  // shows that address validation really took place during the test.
  asio::post(ph.host->node().io(), [&] { retries.set_value(ph.host->node().endpoint().retries_sent()); });
  EXPECT_GT(retries.get_future().get(), 0u) << "the replays were asked to validate their address";
}

}  // namespace
