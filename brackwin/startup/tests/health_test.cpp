// The health sampler: the one thread of the process, and the probe cycles against
// loopback servers.

#include <gtest/gtest.h>

#include <thread>

#include "brackwin/startup/health.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace health = brackwin::health;
using testsupport::HttpServer;
using testsupport::ScopedEnv;

// Gives a loopback server that answers any request with the given status and an empty body. The
// server keeps its requests, so a test can tell afterwards who was asked.
std::unique_ptr<HttpServer> answering(int status) {
  return std::make_unique<HttpServer>(
      [status](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(status, ""); });
}

std::string closed_url() { return "http://127.0.0.1:" + std::to_string(testsupport::closed_port()); }

// Counts the requests whose method is HEAD. Compared with the full request count, it shows whether
// the sampler sent anything besides HEAD probes.
size_t heads(const HttpServer& server) {
  size_t n = 0;
  for (const auto& r : server.requests()) n += r.method == "HEAD";
  return n;
}

health::SamplerOptions options_with_default(std::string url) {
  health::SamplerOptions options;
  options.default_connectivity_url = std::move(url);
  return options;
}

TEST(Health, OneSamplerThreadPerProcessSharesItsRecord) {
  health::SamplerOptions options = options_with_default(closed_url());
  options.period = std::chrono::milliseconds(20);
  // The two calls name different gateways, yet the second must give back the record of the first,
  // so both callers read one sampler's results.
  auto first = health::spawn(closed_url(), options);
  auto second = health::spawn("http://other.invalid", options);
  EXPECT_EQ(first, second);

  health::SystemHealth seen;
  // The local sample and the network probe may land at different moments, so the loop waits for
  // both flags. It sleeps at most 500 times 10 ms, 5 s in all, and then leaves the last snapshot
  // for the checks below.
  for (int i = 0; i < 500 && !(seen.sampled && seen.probed); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = first->snapshot();
  }
  EXPECT_TRUE(seen.sampled);
  EXPECT_GT(seen.memory_mb, 0u);
  EXPECT_GE(seen.cpu_percent, 0.0f);
  EXPECT_TRUE(seen.probed);
  EXPECT_EQ(seen.server, health::ServerState::Unreachable);

  int named = 0;
  // Linux lists the threads of a process here, and a thread's comm file holds its name and a
  // newline. Two spawn calls must still leave a single match.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    if (testsupport::read_file(task.path() / "comm") == "health-sampler\n") ++named;
  }
  EXPECT_EQ(named, 1);
}

TEST(Health, AnyGatewayAnswerMeansReachableWithoutConnectivityProbe) {
  auto gateway = answering(404);
  auto conncheck = answering(204);
  // This address would answer if it were asked. Zero requests there proves that the internet flag
  // came from the gateway's 404 alone.
  ScopedEnv env("BRACKWIN_CONNCHECK", conncheck->url());
  auto record = std::make_shared<health::SharedHealth>();
  health::Sampler sampler(gateway->url(), {}, record);
  // The cycle runs on the test's own thread, so its results are in the record as soon as the call
  // returns.
  sampler.cycle(0);
  const auto seen = record->snapshot();
  EXPECT_EQ(seen.server, health::ServerState::Reachable);
  EXPECT_TRUE(seen.internet);
  EXPECT_TRUE(seen.probed);
  EXPECT_EQ(heads(*gateway), 1u);
  EXPECT_EQ(conncheck->requests().size(), 0u);
}

TEST(Health, AnUnreachableGatewayAsksTheConnectivityAddress) {
  struct Case {
    const char* name;
    std::optional<std::string> env;  // "SERVER": the connectivity server's address
    bool server_up;
    bool via_default;
    bool internet;
  };
  const Case cases[] = {
      {"set and up", "SERVER", true, false, true},
      {"set and stopped", "SERVER", false, false, false},
      {"blank gives the built-in address", "   ", true, true, true},
      {"malformed gateway too", "SERVER", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto conncheck = answering(204);
    auto fallback = answering(204);
    // The address is copied now because the server may be gone two lines on. The variable then
    // names a port where nobody listens any more.
    const std::string conn_url = conncheck->url();
    ScopedEnv env("BRACKWIN_CONNCHECK", c.env == "SERVER" ? std::optional<std::string>(conn_url) : c.env);
    if (!c.server_up) conncheck.reset();
    auto record = std::make_shared<health::SharedHealth>();
    // Searching backwards from position 0 can match at the start only, so this is a prefix test on
    // the case name.
    const std::string gateway = std::string(c.name).rfind("malformed", 0) == 0 ? "not a url" : closed_url();
    health::Sampler sampler(gateway, options_with_default(fallback->url()), record);
    sampler.cycle(0);
    const auto seen = record->snapshot();
    EXPECT_EQ(seen.server, health::ServerState::Unreachable);
    EXPECT_EQ(seen.internet, c.internet);
    if (conncheck) {
      EXPECT_EQ(heads(*conncheck), c.via_default ? 0u : 1u);
    }
    // A configured address that fails is not replaced by the built-in one: the stopped server's
    // case expects no request here and no internet.
    EXPECT_EQ(heads(*fallback), c.via_default ? 1u : 0u);
  }
}

TEST(Health, ProbesRunOnEveryFifthCycle) {
  auto gateway = answering(200);
  auto record = std::make_shared<health::SharedHealth>();
  health::Sampler sampler(gateway->url(), {}, record);
  // Rounds 0 to 10 run, and those divisible by five (0, 5 and 10) probe, which gives three
  // requests.
  for (uint64_t round = 0; round < 11; ++round) sampler.cycle(round);
  EXPECT_EQ(heads(*gateway), 3u);
  EXPECT_EQ(gateway->requests().size(), 3u);
}

// The sampler rests only while every window rests: a busy window keeps the pace whichever
// window spoke last, and a window that goes (or moves to another record) no longer counts.
TEST(Health, TheSamplerRestsOnlyWhileEveryWindowRests) {
  auto record = std::make_shared<health::SharedHealth>();
  auto other = std::make_shared<health::SharedHealth>();
  auto busy = std::make_unique<health::WindowRest>();
  health::WindowRest idle;
  EXPECT_TRUE(record->resting()) << "no window is awake yet";
  busy->set(record, false);
  idle.set(record, true);
  EXPECT_FALSE(record->resting()) << "the idle window spoke last";
  busy->set(record, false);
  idle.set(record, false);
  idle.set(record, false);
  idle.set(record, true);
  EXPECT_FALSE(record->resting()) << "each window counts once, however often it says so";
  // Up to the next check there are four calls with false and three with true. A plain count of
  // calls would end at one and never let the record rest.
  busy->set(record, true);
  EXPECT_TRUE(record->resting());
  busy->set(record, false);
  // The window goes over without telling the first record that it rests, so set itself must
  // withdraw its vote there.
  busy->set(other, false);
  EXPECT_TRUE(record->resting()) << "a window moved to another record";
  EXPECT_FALSE(other->resting());
  busy.reset();
  EXPECT_TRUE(other->resting()) << "a busy window that goes";
}

}  // namespace
