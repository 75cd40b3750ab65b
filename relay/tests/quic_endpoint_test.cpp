/*
 * Exercises a QUIC endpoint and its blocking client over loopback UDP: key handling, pinning and
 * admission, connection caps, waiting, time-outs and size limits. Most network tests build an
 * EchoNode, whose io_context runs on one thread of its own, while the test thread connects, sends
 * a request and reads the reply. Endpoint counters are read by posting a query to that loop
 * thread; outcomes cross threads under a mutex and the served count as an atomic. The identity
 * tests need no node.
 */
#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "relay/quic/client.h"
#include "relay/quic/endpoint.h"
#include "relay/quic/identity.h"

namespace {

using namespace relay::quic;
using namespace std::chrono_literals;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// parse_node_id serves here as a plain hex decoder, since a secret has the same length as a node
// id. The hex must be valid: EXPECT_TRUE records a failure but does not return, and the value is
// dereferenced right after.
Identity identity_from_hex(std::string_view hex) {
  auto key = parse_node_id(hex);
  EXPECT_TRUE(key.has_value());
  auto id = Identity::from_secret(*key);
  EXPECT_TRUE(id.ok());
  return *id;
}

// A node on 127.0.0.1 that answers each request with "reply:" and the request, on a
// loop thread of its own. Records what it served and how each connection ended.
class EchoNode {
 public:
  // The thread starts last, so endpoint_ is set and accept_loop is queued before a handler can
  // run. An empty admit hook is replaced by one that admits any key; a hook given by the test is
  // used as it is.
  explicit EchoNode(EndpointConfig config = {}, Admission admit = nullptr)
      : identity_(*Identity::generate()) {
    config.bind_address = "127.0.0.1";
    if (!admit) admit = [](const PublicKey&) { return true; };
    auto ep = Endpoint::bind(io_, identity_, config, admit);
    EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error().chain());
    endpoint_ = *ep;
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~EchoNode() {
    asio::post(io_, [this] { endpoint_->close(); work_.reset(); });
    io_.stop();
    // run() must have returned before the members that its handlers use are destroyed.
    thread_.join();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(endpoint_->port()); }
  // Without a peer, each call makes a fresh client key, so two calls stand for two different
  // clients. The pin is this node's own key; tests that want a failure change one field of the
  // result.
  ClientOptions options(std::optional<Identity> peer = std::nullopt) const {
    ClientOptions o;
    o.identity = peer ? *peer : *Identity::generate();
    o.expected = identity_.public_key();
    o.config.handshake_timeout = 10s;
    return o;
  }
  std::vector<std::string> outcomes() {
    std::lock_guard lock(mu_);
    return outcomes_;
  }
  int served() const { return served_.load(); }
  // The count is read on the loop thread, where the endpoint works, so it needs no lock. get()
  // blocks until the handler has run, which keeps the reference to p valid. A call from the loop
  // thread itself would wait for ever.
  size_t live_connections() {
    std::promise<size_t> p;
    asio::post(io_, [&] { p.set_value(endpoint_->connection_count()); });
    return p.get_future().get();
  }
  size_t waiting() {
    std::promise<size_t> p;
    asio::post(io_, [&] { p.set_value(endpoint_->waiting_count()); });
    return p.get_future().get();
  }

 private:
  // Ends when accept() yields a null connection. Each connection gets a coroutine of its own,
  // because serve_steps stays suspended until its connection closes and would otherwise hold up
  // the next accept.
  asio::awaitable<void> accept_loop() {
    while (auto conn = co_await endpoint_->accept()) {
      asio::co_spawn(io_, serve(conn), asio::detached);
    }
  }
  // Takes conn by value: this frame owns the connection while serve_steps, which borrows a
  // reference, is suspended. The lock is taken after the co_await, so it is not held across a
  // suspension.
  asio::awaitable<void> serve(std::shared_ptr<Connection> conn) {
    std::string outcome = co_await serve_steps(conn);
    std::lock_guard lock(mu_);
    outcomes_.push_back(outcome);
  }
  asio::awaitable<std::string> serve_steps(const std::shared_ptr<Connection>& conn) {
    if (auto s = co_await conn->handshake(); !s) co_return "handshake: " + s.error().outermost();
    if (auto s = co_await conn->accept_bi(); !s) co_return "accept: " + s.error().outermost();
    // A request of 65536 bytes is still accepted. One byte more makes the read fail, and the
    // connection is then closed instead of answered.
    auto request = co_await conn->read_to_end(65536);
    if (!request) {
      conn->close(kCloseRequestRejected);
      co_return "read: " + request.error().outermost();
    }
    auto reply = bytes_of("reply:" + text_of(*request));
    std::span<const uint8_t> reply_bytes(reply);
    if (auto s = co_await conn->write_all(reply_bytes); !s) co_return "write: " + s.error().outermost();
    // Counted before the stream is finished: finishing can send the last packet at
    // once, and the peer may read the whole reply before this thread goes on.
    served_++;
    if (auto s = conn->finish(); !s) co_return "finish: " + s.error().outermost();
    // Waiting here keeps the outcome unrecorded while the connection is open, so an empty
    // outcomes() tells a test that no connection has ended yet.
    co_await conn->closed();
    co_return "closed: " + conn->close_reason();
  }

  asio::io_context io_;
  // Keeps run() from returning while no handler is pending, for example between two connections.
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  Identity identity_;
  std::shared_ptr<Endpoint> endpoint_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> outcomes_;
  std::atomic<int> served_{0};

 public:
  const Identity& identity() const { return identity_; }
};

// Checks the derivation against a published key pair. A generated pair could not show this, as
// both halves would come from the same code.
TEST(QuicIdentity, Rfc8032FirstVectorGivesItsPublicKey) {
  auto id = identity_from_hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
  EXPECT_EQ(id.node_id(), "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
}

TEST(QuicIdentity, RandomSecretsAgreeWithGnuTls) {
  // The PEM handed to the TLS layer must hold the same key pair that the node id names.
  for (int i = 0; i < 8; ++i) {
    auto id = *Identity::generate();
    std::string pem = id.private_pem();
    gnutls_datum_t d{reinterpret_cast<unsigned char*>(pem.data()), static_cast<unsigned>(pem.size())};
    gnutls_x509_privkey_t key;
    ASSERT_EQ(gnutls_x509_privkey_init(&key), 0);
    // The PEM is unencrypted PKCS#8, hence no password and GNUTLS_PKCS_PLAIN.
    ASSERT_EQ(gnutls_x509_privkey_import_pkcs8(key, &d, GNUTLS_X509_FMT_PEM, nullptr, GNUTLS_PKCS_PLAIN), 0);
    gnutls_ecc_curve_t curve;
    // An Ed25519 public key is a single value, returned in x, so the export below passes null for
    // y. k receives the secret.
    gnutls_datum_t x{}, k{};
    ASSERT_EQ(gnutls_x509_privkey_export_ecc_raw(key, &curve, &x, nullptr, &k), 0);
    EXPECT_EQ(curve, GNUTLS_ECC_CURVE_ED25519);
    EXPECT_EQ(to_hex(std::span<const uint8_t>(x.data, x.size)), id.node_id());
    auto secret = id.secret();
    EXPECT_EQ(to_hex(std::span<const uint8_t>(k.data, k.size)), to_hex(secret));
    // The export allocates both buffers for the caller; they are not released with the key handle.
    gnutls_free(x.data);
    gnutls_free(k.data);
    gnutls_x509_privkey_deinit(key);
  }
}

// Three digits fail on length, and 64 letters g have the right length but are not hex. Upper-case
// digits are accepted and come out in lower case, so one key has one printed form.
TEST(QuicIdentity, NodeIdParsing) {
  EXPECT_FALSE(parse_node_id("abc").has_value());
  EXPECT_FALSE(parse_node_id(std::string(64, 'g')).has_value());
  auto key = parse_node_id(std::string(64, 'A'));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(to_hex(*key), std::string(64, 'a'));
}

TEST(QuicEndpoint, PinnedClientIsServedAndOthersFailTheHandshake) {
  EchoNode node;
  {
    auto client = Client::connect(node.address(), node.options());
    ASSERT_TRUE(client.ok()) << client.error().chain();
    ASSERT_TRUE((*client)->send_request(bytes_of("ping")).ok());
    auto reply = (*client)->read_to_end(5s);
    ASSERT_TRUE(reply.ok()) << reply.error().chain();
    EXPECT_EQ(text_of(*reply), "reply:ping");
  }
  struct Case {
    const char* name;
    ClientOptions options;
  };
  // Each case starts from options that would connect and spoils a single field, so a failure can
  // be put down to that field.
  std::vector<Case> cases;
  auto wrong_pin = node.options();
  wrong_pin.expected = Identity::generate()->public_key();
  cases.push_back({"wrong pin", wrong_pin});
  auto h3 = node.options();
  h3.alpn = "h3";
  cases.push_back({"h3 only", h3});
  auto no_key = node.options();
  no_key.identity.reset();
  cases.push_back({"no key", no_key});
  for (auto& c : cases) {
    auto client = Client::connect(node.address(), c.options);
    EXPECT_FALSE(client.ok()) << c.name;
  }
  // Still 1, from the ping: none of the failed cases got as far as a reply.
  EXPECT_EQ(node.served(), 1);
}

TEST(QuicEndpoint, UnadmittedPeerGetsNothingAndTheConnectionCloses) {
  auto trusted = *Identity::generate();
  EchoNode node({}, [key = trusted.public_key()](const PublicKey& peer) { return peer == key; });
  // The stranger pins the right node key and offers a key of its own, so what fails here is
  // admission, not the pin.
  auto stranger = Client::connect(node.address(), node.options());
  EXPECT_FALSE(stranger.ok());
  auto friendly = Client::connect(node.address(), node.options(trusted));
  ASSERT_TRUE(friendly.ok()) << friendly.error().chain();
  ASSERT_TRUE((*friendly)->send_request(bytes_of("hi")).ok());
  EXPECT_EQ(text_of(*(*friendly)->read_to_end(5s)), "reply:hi");
  EXPECT_EQ(node.served(), 1);
}

TEST(QuicEndpoint, FiftyConcurrentConnectionsEachGetTheirOwnReply) {
  EchoNode node;
  std::vector<std::thread> threads;
  // Each thread writes only the element of its own index and the vector is not resized, so no lock
  // is needed. A step that fails leaves the string empty, which the comparison after the joins
  // reports.
  std::vector<std::string> replies(50);
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      auto client = Client::connect(node.address(), node.options());
      if (!client.ok()) return;
      if (!(*client)->send_request(bytes_of("n" + std::to_string(i))).ok()) return;
      auto reply = (*client)->read_to_end(10s);
      if (reply.ok()) replies[i] = text_of(*reply);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(replies[i], "reply:n" + std::to_string(i));
}

TEST(QuicEndpoint, ConnectionsBeyondTheCapAreRefused) {
  EndpointConfig config;
  config.max_connections = 4;
  config.max_waiting = 0;  // no queue: refused at once
  EchoNode node(config);
  // The clients must stay alive here: destroying one closes its connection and gives its slot
  // back.
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    auto client = Client::connect(node.address(), node.options());
    ASSERT_TRUE(client.ok()) << client.error().chain();
    held.push_back(std::move(*client));
  }
  auto extra = Client::connect(node.address(), node.options());
  EXPECT_FALSE(extra.ok());
  held.pop_back();
  // A closed connection frees its place.
  for (int attempt = 0; attempt < 200 && node.live_connections() >= 4; ++attempt) std::this_thread::sleep_for(10ms);
  auto again = Client::connect(node.address(), node.options());
  EXPECT_TRUE(again.ok());
}

// A peer that finds every slot taken proves its address and then waits its turn; it
// is served as soon as a connection ends, not refused.
TEST(QuicEndpoint, AnOpeningBeyondTheCapWaitsForAFreeSlot) {
  EndpointConfig config;
  config.max_connections = 4;
  // The opening has to outlive its wait for a slot, so the node gets a long handshake time-out
  // here and the late client gets the same below.
  config.handshake_timeout = 60s;
  EchoNode node(config);
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 4; ++i) {
    auto client = Client::connect(node.address(), node.options());
    ASSERT_TRUE(client.ok()) << client.error().chain();
    held.push_back(std::move(*client));
  }
  auto options = node.options();
  options.config.handshake_timeout = 60s;
  // connect blocks while the opening is queued, so it runs on a thread of its own and leaves this
  // one free to release a slot.
  auto late = std::async(std::launch::async, [&]() -> std::string {
    auto client = Client::connect(node.address(), options);
    if (!client.ok()) return client.error().chain();
    if (auto s = (*client)->send_request(bytes_of("late")); !s) return s.error().chain();
    auto reply = (*client)->read_to_end(60s);
    return reply.ok() ? text_of(*reply) : reply.error().chain();
  });
  while (node.waiting() == 0) std::this_thread::sleep_for(5ms);
  // A waiting opening is not counted as a connection: four are live and the fifth is only in
  // waiting().
  EXPECT_EQ(node.live_connections(), 4u);
  held.pop_back();
  EXPECT_EQ(late.get(), "reply:late");
  EXPECT_EQ(node.waiting(), 0u);
}

TEST(QuicEndpoint, ConnectionStaysOpenAfterTheReplyUntilThePeerCloses) {
  EchoNode node;
  auto client = Client::connect(node.address(), node.options()).value();
  ASSERT_TRUE(client->send_request(bytes_of("x")).ok());
  ASSERT_TRUE(client->read_to_end(5s).ok());
  // False means that 300 ms went by without a close. The node has recorded no outcome either,
  // because its coroutine is still waiting in closed().
  EXPECT_FALSE(client->wait_closed(300ms));
  EXPECT_TRUE(node.outcomes().empty());
  client->close();
  for (int i = 0; i < 200 && node.outcomes().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node.outcomes().size(), 1u);
  // rfind with position 0 tests for a prefix: the outcome must come from the last step, while the
  // reason after it is left open.
  EXPECT_EQ(node.outcomes()[0].rfind("closed: ", 0), 0u) << node.outcomes()[0];
}

TEST(QuicEndpoint, IdleTimeOutClosesAQuietConnection) {
  EndpointConfig config;
  config.idle_timeout = 300ms;
  EchoNode node(config);
  auto options = node.options();
  options.config.idle_timeout = 300ms;
  // Keep-alive packets would restart the idle period, and the connection would not go quiet.
  options.config.keep_alive = 0ms;
  auto client = Client::connect(node.address(), options).value();
  ASSERT_TRUE(client->send_request(bytes_of("x")).ok());
  ASSERT_TRUE(client->read_to_end(5s).ok());
  // The idle period is at least three probe time-outs, which a loaded machine can
  // stretch well beyond the configured 300 ms.
  EXPECT_TRUE(client->wait_closed(60s));
  // The node notices the time-out by its own clock, not necessarily when the client does, so its
  // outcome gets up to five more seconds.
  for (int i = 0; i < 500 && node.outcomes().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(node.outcomes().size(), 1u);
}

TEST(QuicEndpoint, RequestCapAndSecondStream) {
  EchoNode node;
  struct Case {
    size_t size;
    bool answered;
  };
  // The two sizes sit on either side of the limit that serve_steps passes to read_to_end.
  for (Case c : {Case{65536, true}, Case{65537, false}}) {
    auto client = Client::connect(node.address(), node.options()).value();
    ASSERT_TRUE(client->open_stream().ok());
    // The results of the write and the finish are ignored, because the node may reject the long
    // request while it is still being sent. The read below decides the case.
    std::vector<uint8_t> request(c.size, 'a');
    (void)client->write(request);
    (void)client->finish();
    auto reply = client->read_to_end(5s);
    EXPECT_EQ(reply.ok(), c.answered) << c.size;
    if (c.answered) {
      // The prefix "reply:" adds six bytes, so 65536 bytes come back as 65542.
      EXPECT_EQ(reply->size(), c.size + 6);
      EXPECT_FALSE(client->open_stream().ok());  // the node grants one stream only
    } else {
      EXPECT_TRUE(client->wait_closed(5s));
    }
  }
}

TEST(QuicEndpoint, OccupiedPortGivesTheSocketError) {
  asio::io_context io;
  // Port 0 lets the system pick a free port. The socket stays open to the end of the test, so that
  // port remains taken when bind tries it.
  asio::ip::udp::socket holder(io, asio::ip::udp::endpoint(asio::ip::udp::v6(), 0));
  EndpointConfig config;
  config.port = holder.local_endpoint().port();
  // The io_context is never run: bind reports the socket error directly in its result.
  auto ep = Endpoint::bind(io, *Identity::generate(), config, nullptr);
  ASSERT_FALSE(ep.ok());
  EXPECT_EQ(ep.error().outermost(), "Address already in use");
}

}  // namespace
