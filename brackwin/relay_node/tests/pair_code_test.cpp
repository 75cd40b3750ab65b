// The pair-code request against a loopback account stub, with a token double and a
// node id set by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/pairing.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "brackwin/relay_node/tests/node_fakes.h"

namespace {

using namespace brackwin::relay_node;
using namespace brackwin::relay_node::testing;
using namespace std::chrono_literals;

// The requests' expected bodies are built from this same constant, so what a test configures and
// what it expects cannot drift apart.
const std::string kPairCodeNode(64, 'c');
// Counting this bare prefix catches a failure warning for whatever reason; a test that wants one
// particular reason appends it.
const std::string kWarn = "brackwin] pair code 발급 실패: ";

// The account stub: answers "/relay/pair-code" with a fixed status and body.
struct Stub {
  // The handler reads status and body through `this` when a request arrives, so a test may change
  // them after construction but before it sends. Both are declared ahead of the server, so they
  // exist before it starts and outlive it. The captured `this` also means a Stub must stay where
  // it was built.
  int status = 200;
  std::string body = R"({"code":"K7Q2"})";
  testsupport::HttpServer server{[this](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(status, body, {}, "application/json");
  }};
};

// Gives a complete, working set of options from which each test overrides just what it is about. A
// token of nullopt stands for a signed-out user. The base is captured by value because callers
// pass temporaries.
PairCodeOptions options_for(const std::string& base, std::optional<std::string> token = "tok") {
  braklog::init();
  PairCodeOptions o;
  o.tokens = std::make_shared<FakeTokens>(std::move(token));
  o.base = [base] { return base; };
  o.node_id = [] { return kPairCodeNode; };
  o.http = std::make_shared<auth::ServiceHttp>(5s);
  // A callback that does nothing is not the same as a null one: null selects the production
  // behaviour, which opens the admission window.
  o.on_code = [](const std::string&) {};
  return o;
}

// Copies the text under the slot's mutex, since a request may fill it from another thread. Nullopt
// means nothing has arrived, while an empty string means the request ended without a code.
std::optional<std::string> slot_text(const std::shared_ptr<PairCodeSlot>& slot) {
  std::lock_guard lock(slot->mutex);
  return slot->text;
}

TEST(PairCode, PostsTheNodeIdWithTheBearerTokenAndFillsTheSlot) {
  Stub stub;
  auto slot = std::make_shared<PairCodeSlot>();
  std::string opened;
  auto options = options_for(stub.server.url());
  options.on_code = [&](const std::string& code) { opened = code; };
  // The request runs on this thread and the slot is filled by the time it returns, so the checks
  // below need no waiting.
  run_pair_code_request(slot, options);

  auto requests = stub.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/relay/pair-code");
  EXPECT_EQ(requests[0].header("authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
  EXPECT_EQ(requests[0].body, R"({"nodeId":")" + kPairCodeNode + R"("})");
  EXPECT_EQ(slot_text(slot), "K7Q2");
  EXPECT_EQ(opened, "K7Q2");  // the admission window opens with the code
  EXPECT_EQ(count_logged("pair code"), 0u);
}

TEST(PairCode, FailuresLeaveTheEmptyCodeAndOneWarning) {
  struct Case {
    const char* why;
    std::optional<std::string> token;
    int status;
    std::string body;
    std::optional<std::string> warning;  // after "pair code 발급 실패: "
    // What the window words in place of the reason, when the service's client failed.
    std::optional<auth::ServiceFailure::Kind> cause = std::nullopt;
  };
  using Kind = auth::ServiceFailure::Kind;
  // The signed-out and 500 cases carry a perfectly good code in the body, so their empty slot
  // shows that the missing token or the status decided the outcome. The empty code is the one case
  // that fails to give a code without a warning.
  const Case cases[] = {
      {"signed out: nothing is sent", std::nullopt, 200, R"({"code":"K7Q2"})", "not_logged_in"},
      {"server error", "tok", 500, R"({"code":"K7Q2"})", "빌링 서버 요청 실패", Kind::Status},
      {"reply is not JSON", "tok", 200, "<html>", "빌링 응답 파싱 실패", Kind::Unreadable},
      {"code is a number", "tok", 200, R"({"code":5})", "pair code 누락"},
      {"no code at all", "tok", 200, "{}", "pair code 누락"},
      {"empty code: waiting, silently", "tok", 200, R"({"code":""})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Stub stub;
    stub.status = c.status;
    stub.body = c.body;
    auto slot = std::make_shared<PairCodeSlot>();
    bool opened = false;
    auto options = options_for(stub.server.url(), c.token);
    options.on_code = [&](const std::string&) { opened = true; };
    // The cases share one log, so each compares against the counts taken just before its own
    // request. The missing-code reason occurs in two cases: the second starts from one and must
    // end at two.
    size_t before = count_logged(kWarn);
    size_t before_this = c.warning ? count_logged(kWarn + *c.warning) : 0;
    run_pair_code_request(slot, options);

    // This also fails on nullopt: a failed request must still fill the slot, with an empty string.
    EXPECT_EQ(slot_text(slot), "");
    EXPECT_FALSE(opened);
    {
      std::lock_guard lock(slot->mutex);
      EXPECT_EQ(slot->reason, c.warning.value_or(""));  // the logged form
      // Reduces the cause to its kind, so that having no cause on either side compares equal.
      EXPECT_EQ(slot->cause ? std::optional(slot->cause->kind) : std::nullopt, c.cause);
    }
    if (c.warning) {
      EXPECT_EQ(count_logged(kWarn + *c.warning), before_this + 1);
      // Together with the check above, this rules out a second warning with a different reason.
      EXPECT_EQ(count_logged(kWarn), before + 1);
    } else {
      EXPECT_EQ(count_logged(kWarn), before);
    }
    if (!c.token) {
      EXPECT_TRUE(stub.server.requests().empty());
    }
  }
}

TEST(PairCode, WaitsForTheNodeToBind) {
  Stub stub;
  auto slot = std::make_shared<PairCodeSlot>();
  std::atomic<bool> bound{false};
  auto options = options_for(stub.server.url());
  // An empty id means the node has not bound yet, so the request has to keep polling instead of
  // sending it. The flag is atomic because the binder thread sets it while this function reads it.
  options.node_id = [&] { return bound.load() ? kPairCodeNode : std::string(); };
  options.node_poll = 10ms;
  std::thread binder([&] {
    std::this_thread::sleep_for(300ms);
    bound = true;
  });
  run_pair_code_request(slot, options);
  // The binder must be joined before the test ends: destroying a joinable thread terminates the
  // process.
  binder.join();

  EXPECT_EQ(slot_text(slot), "K7Q2");
  auto requests = stub.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, R"({"nodeId":")" + kPairCodeNode + R"("})");
  EXPECT_EQ(count_logged(kWarn), 0u);
}

TEST(PairCode, NoNodeIdMeansNoRequest) {
  Stub stub;
  auto slot = std::make_shared<PairCodeSlot>();
  auto options = options_for(stub.server.url());
  options.node_id = [] { return std::string(); };
  // With a poll every 10 ms, the id is asked for only a few times before the 50 ms run out and the
  // request gives up.
  options.node_wait = 50ms;
  options.node_poll = 10ms;
  run_pair_code_request(slot, options);

  EXPECT_EQ(slot_text(slot), "");
  EXPECT_TRUE(stub.server.requests().empty());
  EXPECT_EQ(count_logged(kWarn + "node_id 없음"), 1u);
}

TEST(PairCode, DisabledServiceSendsNothing) {
  Stub stub;
  // A base of a single slash counts as a disabled service, which is reported as a failure with its
  // own reason.
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", "/");
  auto slot = std::make_shared<PairCodeSlot>();
  auto options = options_for("");
  options.base = nullptr;  // from the environment
  run_pair_code_request(slot, options);

  EXPECT_EQ(slot_text(slot), "");
  EXPECT_TRUE(stub.server.requests().empty());
  EXPECT_EQ(count_logged(kWarn + "billing disabled"), 1u);
}

TEST(PairCode, EnvironmentBaseLosesItsTrailingSlashes) {
  Stub stub;
  // If the three slashes were kept, the path would reach the stub as "////relay/pair-code" and
  // miss the expected target.
  testsupport::ScopedEnv billing("BRACKWIN_BILLING", stub.server.url() + "///");
  auto slot = std::make_shared<PairCodeSlot>();
  auto options = options_for("");
  options.base = nullptr;
  run_pair_code_request(slot, options);

  auto requests = stub.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/relay/pair-code");
  EXPECT_EQ(slot_text(slot), "K7Q2");
}

}  // namespace

namespace {

// The code opens the admission window, unless the pairing was closed while it was on
// its way (a code nobody is shown must not let a device in).
TEST(PairCode, ALateCodeOpensNoWindowAfterTheModalClosed) {
  for (bool closed_meanwhile : {false, true}) {
    SCOPED_TRACE(closed_meanwhile);
    std::atomic<bool> answer{false};
    testsupport::HttpServer server([&](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
      // Holds the reply until the test releases it, but for about five seconds at most (1000 waits
      // of 5 ms), so a failing test cannot hang here.
      for (int i = 0; i < 1000 && !answer.load(); ++i) std::this_thread::sleep_for(5ms);
      c.respond(200, R"({"code":"K7Q2"})", {}, "application/json");
    });
    // Admission is state of the whole process: the first round leaves the window open, and the
    // second must not inherit that.
    close_admission();
    auto slot = std::make_shared<PairCodeSlot>();
    auto options = options_for(server.url());
    options.on_code = nullptr;  // the production behaviour
    std::thread request([&] { run_pair_code_request(slot, options); });
    // Waits until the request has reached the server, so that the close below falls while the code
    // is on its way and not before it was asked for.
    for (int i = 0; i < 1000 && server.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    if (closed_meanwhile) close_admission();
    answer = true;
    request.join();
    // The code reaches the slot in both rounds; closing the pairing only keeps the window shut.
    EXPECT_EQ(slot_text(slot), "K7Q2");
    EXPECT_EQ(admission_open(), !closed_meanwhile);
  }
}

}  // namespace
