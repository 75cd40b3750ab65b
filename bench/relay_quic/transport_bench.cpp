// The relay transport on loopback: request round trips (handshake included and not),
// event throughput on one subscription, frame latency while a slow listing runs on
// another connection, idle CPU and memory per connection.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "relay/fbs/peer.h"
#include "relay/quic/client.h"
#include "relay/transport/node.h"

namespace {

using namespace relay;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Only the presence of the variable is tested, so a value of 0 also selects the shorter listing
// and idle wait.
bool quick() { return std::getenv("BRACKWIN_BENCH_QUICK") != nullptr; }

// Stands in for the real session source with fixed answers, so the figures reflect the transport
// and not the lookup of sessions. The listing can be slowed on demand.
class Bridge : public SessionBridge {
 public:
  // Atomic because the benchmark thread sets it while the node's side reads it.
  std::atomic<int> listing_ms{0};
  base::Result<std::vector<SessionInfo>> list_sessions() const override {
    // Blocks the calling thread for the whole delay, which is how a slow listing is imitated; zero
    // skips the sleep.
    if (int ms = listing_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::vector<SessionInfo> out;
    for (int i = 0; i < 5; ++i) out.push_back({"s" + std::to_string(i), "title", "/proj", 1.0, 2.0});
    return out;
  }
  base::Result<std::vector<Message>> messages(std::string_view) const override { return std::vector<Message>{}; }
  base::Status send(std::string_view, std::string_view) const override { return {}; }
  base::Status respond_permission(std::string_view, std::string_view, uint8_t) const override { return {}; }
};

// A relay node on its own event loop thread, together with the one client identity it admits.
// Set-up results are dereferenced unchecked, so key generation and binding must succeed.
struct Node {
  asio::io_context io;
  // Keeps io.run() from returning while the loop has nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  quic::Identity peer = *quic::Identity::generate();
  std::shared_ptr<transport::RelayNode> node;
  std::shared_ptr<Bridge> bridge = std::make_shared<Bridge>();
  transport::RelayTap tap;
  std::string address;
  std::thread thread;

  Node() {
    transport::NodeOptions options;
    options.endpoint.bind_address = "127.0.0.1";
    // The public key is copied into the lambda, so the check does not depend on this object. Other
    // keys are turned away, which is why connect() always uses the peer identity.
    options.admit = [key = peer.public_key()](const quic::PublicKey& k) { return k == key; };
    auto secret = *quic::random_secret();
    node = *transport::RelayNode::bind(io, secret, options);
    // The port can be read only after the bind, and clients dial exactly this address.
    address = "127.0.0.1:" + std::to_string(node->port());
    asio::co_spawn(io, node->serve(bridge, tap), asio::detached);
    // Started last, so the loop runs only once the node is bound and serving has been queued.
    thread = std::thread([this] { io.run(); });
  }
  ~Node() {
    // Posted so that the node is closed and released on the loop's own thread, not beside its
    // running handlers. Dropping the work guard lets run() return when the remaining work is done;
    // without that the join below would wait forever.
    asio::post(io, [this] {
      node->endpoint().close();
      node.reset();
      work.reset();
    });
    // Members are destroyed after this body, so joining first keeps the bridge and the tap alive
    // for as long as the loop may use them.
    thread.join();
  }
  std::unique_ptr<quic::Client> connect() {
    quic::ClientOptions o;
    o.identity = peer;
    // The client is told which node to expect, so a handshake checks both ends: the node admits
    // the peer, and the client knows the node's identity.
    o.expected = *quic::parse_node_id(node->node_id());
    return std::move(quic::Client::connect(address, o)).value();
  }
};

// Encoded on first use and then shared, so repeated round trips do not pay for the encoding.
const std::vector<uint8_t>& list_request() {
  static auto r = fbs::peer::encode_request(request::ListSessions{});
  return r;
}

void BM_RequestRoundTrip(benchmark::State& state) {
  Node node;
  for (auto _ : state) {
    // A new connection for each iteration puts the handshake inside the measured time.
    auto client = node.connect();
    (void)client->send_request(list_request());
    auto reply = client->read_to_end(10s);
    if (!reply) state.SkipWithError("no reply");
  }
}
// Wall-clock time is used because this thread mostly waits for the loop threads, and its own CPU
// time would miss that.
BENCHMARK(BM_RequestRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Handshake(benchmark::State& state) {
  Node node;
  for (auto _ : state) benchmark::DoNotOptimize(node.connect());
}
BENCHMARK(BM_Handshake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamRoundTrip(benchmark::State& state) {
  Node node;
  for (auto _ : state) {
    state.PauseTiming();
    // Connecting is done with the timer stopped, so only the request and its reply are measured.
    auto client = node.connect();
    state.ResumeTiming();
    (void)client->send_request(list_request());
    auto reply = client->read_to_end(10s);
    if (!reply) state.SkipWithError("no reply");
  }
}
BENCHMARK(BM_StreamRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Events of 64-byte deltas on one subscription, in bursts the reader keeps up with.
void BM_EventThroughput(benchmark::State& state) {
  Node node;
  auto sub = node.connect();
  (void)sub->send_request(fbs::peer::encode_request(request::Subscribe{"s"}));
  std::string delta(64, 'x');
  // The subscription is live once a probe event comes through.
  fbs::peer::FrameReader reader;
  // Probes are repeated because one sent before the subscription took effect may never arrive. The
  // inner loop takes out each complete frame, so none is left in the reader.
  for (bool live = false; !live;) {
    node.tap.emit_delta("s", "probe");
    if (auto chunk = sub->read(20ms); chunk.ok()) {
      reader.feed(chunk->bytes);
      while (auto f = *reader.next()) live = true;
    }
  }
  size_t burst = static_cast<size_t>(state.range(0));
  int64_t events = 0;
  for (auto _ : state) {
    for (size_t i = 0; i < burst; ++i) node.tap.emit_delta("s", delta);
    size_t got = 0;
    // Keeps reading until the whole burst is back. A lost event would hold the loop here until a
    // read gives up after 10 seconds and the benchmark is skipped.
    while (got < burst) {
      auto chunk = sub->read(10s);
      if (!chunk.ok()) {
        state.SkipWithError("subscription lost");
        return;
      }
      // One reader serves all reads, since a chunk can end in the middle of a frame.
      reader.feed(chunk->bytes);
      while (auto f = *reader.next()) {
        auto event = fbs::peer::decode_event(*f);
        // Comparing the text leaves out probes that arrive late.
        if (event.ok() && event->text == delta) ++got;
      }
    }
    events += static_cast<int64_t>(got);
  }
  // The rate is the total divided by the measured time: 10 bursts of 64 in 10 ms are 64,000 events
  // a second.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventThroughput)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// Publish-to-read latency of single frames while a slow listing holds a worker.
void BM_FrameLatencyDuringSlowListing(benchmark::State& state) {
  Node node;
  node.bridge->listing_ms = quick() ? 100 : 500;
  auto sub = node.connect();
  (void)sub->send_request(fbs::peer::encode_request(request::Subscribe{"s"}));
  fbs::peer::FrameReader reader;
  for (bool live = false; !live;) {
    node.tap.emit_delta("s", "probe");
    if (auto chunk = sub->read(20ms); chunk.ok()) {
      reader.feed(chunk->bytes);
      while (auto f = *reader.next()) live = true;
    }
  }
  std::vector<double> latencies;
  for (auto _ : state) {
    auto lister = node.connect();
    (void)lister->send_request(list_request());
    // The reply is awaited on another thread, leaving this one free to publish and read. The
    // future is declared after lister, so its destructor waits for the task before the client goes
    // away.
    auto listing = std::async(std::launch::async, [&] { return lister->read_to_end(10s).ok(); });
    std::this_thread::sleep_for(5ms);  // the listing is under way
    while (listing.wait_for(0ms) != std::future_status::ready) {
      auto start = Clock::now();
      node.tap.emit_delta("s", "tick");
      bool seen = false;
      while (!seen) {
        auto chunk = sub->read(10s);
        if (!chunk.ok()) break;
        reader.feed(chunk->bytes);
        while (auto f = *reader.next()) seen = true;
      }
      // Covers the path from just before publishing, through the node, to the frame being taken
      // out of the reader.
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      std::this_thread::sleep_for(2ms);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    // With an even number of samples this is the upper of the two middle values: index 2 of 4.
    state.counters["latency_median_ms"] = latencies[latencies.size() / 2];
    state.counters["latency_max_ms"] = latencies.back();
  }
}
BENCHMARK(BM_FrameLatencyDuringSlowListing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    // Skips the rest of the line, so that the next word read is again a field name. If the field
    // is not found, the result is 0.
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// User and system time of the whole process, all threads together. The microseconds may add up to
// more than a second: 1.7 s and 0.5 s give 1 + 1.2 = 2.2.
double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Idle CPU of a node with no peers, and memory held per open connection (64 at once,
// each client on its own loop thread in this process, so the figure includes them).
void BM_IdleAndConnections(benchmark::State& state) {
  for (auto _ : state) {
    Node node;
    auto idle_for = quick() ? 200ms : 2000ms;
    // Measured before any client exists, so that their loop threads do not count. Using 0.02 s of
    // CPU in 2 s gives 1 percent.
    double cpu0 = cpu_seconds();
    std::this_thread::sleep_for(idle_for);
    double idle_cpu = (cpu_seconds() - cpu0) / std::chrono::duration<double>(idle_for).count();
    long before = rss_kib();
    // Holds the connections open until the second reading. Declared after the node, so the clients
    // are destroyed before it.
    std::vector<std::unique_ptr<quic::Client>> held;
    for (int i = 0; i < 64; ++i) held.push_back(node.connect());
    long after = rss_kib();
    state.counters["idle_cpu_percent"] = idle_cpu * 100.0;
    state.counters["kib_per_connection"] = static_cast<double>(after - before) / 64.0;
  }
}
BENCHMARK(BM_IdleAndConnections)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
