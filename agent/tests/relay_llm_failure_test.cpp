// How a turn fails: connection, gateway statuses and broken streams.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/tests/fake_gateway.h"
#include "braklog/braklog.h"

namespace {

using namespace agent;
using agent_test::FakeGateway;
using namespace std::chrono_literals;

// One healthy stream line: it delivers the piece "a" and reports 7 tokens. Tests that break the
// stream after it can then tell that the piece was handed over while the 7 was not counted.
const std::string kLine = R"(line data: {"choices":[{"delta":{"content":"a"}}],"usage":{"total_tokens":7}})";

// Everything a test wants to know about a failed turn, copied out so that it outlives the client
// and the fake gateway. The defaults for message, kind and code remain if the turn unexpectedly
// succeeds.
struct Failed {
  std::string message;
  base::ErrorKind kind = base::ErrorKind::Other;
  int code = 0;
  std::vector<std::string> pieces;
  uint64_t tokens = 0;
  size_t requests = 0;
};

// The failures as a Korean window words them.
Failed fail(testsupport::HttpHandler handler, GatewayOptions options = {}) {
  // Overwrites whatever language the caller chose, which is why the expected texts below are
  // Korean. The options are a by-value copy, so the caller's own object keeps its language.
  options.lang = brackwin_core::i18n::Lang::Korean;
  FakeGateway gw(std::move(handler));
  auto llm = agent_test::client("flow", "tok", std::move(options));
  Failed f;
  // The sink gets a string_view, which owns nothing, so each piece is copied into a string before
  // the callback returns.
  auto r = llm->turn("", {}, {}, agent_test::NeverCancel{}, [&](std::string_view s) { f.pieces.emplace_back(s); });
  EXPECT_FALSE(r.ok());
  // EXPECT_FALSE records a failure but lets the function go on, so the error is read only when
  // there is one.
  if (!r.ok()) {
    f.message = r.error().outermost();
    f.kind = r.error().kind();
    f.code = r.error().code();
  }
  f.tokens = llm->total_tokens();
  f.requests = gw.requests().size();
  return f;
}

TEST(GatewayFailure, ClosedPortIsTriedFourTimesWithWaits) {
  testsupport::ScopedEnv env("BRACKWIN_RELAY", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/v1");
  std::vector<std::chrono::milliseconds> waits;
  GatewayOptions options;
  options.lang = brackwin_core::i18n::Lang::Korean;
  // Replaces real sleeping with recording; the default waits would otherwise add 2 + 4 + 4 = 10
  // seconds to the test.
  options.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  auto llm = agent_test::client("flow", "tok", options);
  auto r = llm->turn("", {}, {}, agent_test::NeverCancel{}, [](std::string_view) {});
  ASSERT_FALSE(r.ok());
  // No server exists to count requests, so the attempts are inferred from the waits: three waits
  // between attempts mean four attempts.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 4000ms}));
  const std::string prefix = "brackwin 게이트웨이 연결 실패: ";
  // rfind with start position 0 can match only at the very beginning, so a result of 0 means
  // "starts with the prefix". The size check after it demands some detail behind the prefix, whose
  // wording is left open.
  EXPECT_EQ(r.error().outermost().rfind(prefix, 0), 0u) << r.error().outermost();
  EXPECT_GT(r.error().outermost().size(), prefix.size());
  // Nothing listened: the one failure that is "unreachable".
  EXPECT_TRUE(is_gateway_no_answer(r.error()));
}

TEST(GatewayFailure, ConnectionClosedBeforeAnyStatusIsRetriedToo) {
  std::vector<std::chrono::milliseconds> waits;
  GatewayOptions options;
  options.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  // The handler returns without writing anything, so the client connects and sends but gets no
  // status line. The options are copied into the call, yet the recording still lands in this
  // test's vector because the lambda holds it by reference.
  Failed f = fail([](const testsupport::HttpRequest&, testsupport::HttpConnection&) {}, options);
  // Here a listener does see the requests, so the four attempts are counted directly as well as
  // through the three waits.
  EXPECT_EQ(f.requests, 4u);
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms, 4000ms, 4000ms}));
  EXPECT_EQ(f.message.rfind("brackwin 게이트웨이 연결 실패: ", 0), 0u) << f.message;
  // No answer at all: the one failure that is "unreachable".
  EXPECT_TRUE(is_gateway_no_answer(base::Error(f.message, f.kind, f.code)));
}

TEST(GatewayFailure, TheWindowReadsFailuresInItsLanguage) {
  const struct {
    brackwin_core::i18n::Lang lang;
    const char* refused;
    const char* status;
  } rows[] = {
      {brackwin_core::i18n::Lang::Korean, "brackwin 게이트웨이 연결 실패: ", "게이트웨이 오류 500: boom"},
      {brackwin_core::i18n::Lang::English, "Couldn't connect to the brackwin gateway: ", "Gateway error 500: boom"},
      {brackwin_core::i18n::Lang::German, "Verbindung zum brackwin-Gateway fehlgeschlagen: ", "Gateway-Fehler 500: boom"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    GatewayOptions options;
    options.lang = row.lang;
    // With no waits listed there is nothing to sit through between attempts. This matters because
    // no sleep hook is injected here, and the silent gateway below is a failure that would
    // otherwise be retried.
    options.retry_waits.clear();
    {
      // The inner block ends the silent fake and its client before the scripted gateway for the
      // status check is started.
      FakeGateway gw([](const testsupport::HttpRequest&, testsupport::HttpConnection&) {});
      auto llm = agent_test::client("flow", "tok", options);
      auto r = llm->turn("", {}, {}, agent_test::NeverCancel{}, [](std::string_view) {});
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().outermost().rfind(row.refused, 0), 0u) << r.error().outermost();
    }
    FakeGateway gw(FakeGateway::script("status 500\nbody boom"));
    auto llm = agent_test::client("flow", "tok", options);
    auto r = llm->turn("", {}, {}, agent_test::NeverCancel{}, [](std::string_view) {});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().outermost(), row.status);
  }
}

// The rows show how the detail is picked from the body. A string at error.message is used alone,
// so the first row ends in "x". When that field is the number 5, the whole body is quoted instead,
// and an empty body leaves nothing after the colon.
TEST(GatewayFailure, StatusTable) {
  using base::ErrorKind;
  struct Case {
    const char* script;
    std::string message;
    ErrorKind kind;
  } cases[] = {
      {"status 401\nbody {\"error\":{\"message\":\"x\"}}", "게이트웨이가 자격 증명을 거부했습니다 (HTTP 401: x)",
       ErrorKind::Unauthorized},
      {"status 401\nbody ", "게이트웨이가 자격 증명을 거부했습니다 (HTTP 401: )", ErrorKind::Unauthorized},
      {"status 500\nbody boom", "게이트웨이 오류 500: boom", ErrorKind::Other},
      {"status 429\nbody {\"error\":{\"message\":5}}", "게이트웨이 오류 429: {\"error\":{\"message\":5}}",
       ErrorKind::Other},
  };
  for (const Case& c : cases) {
    Failed f = fail(FakeGateway::script(c.script));
    EXPECT_EQ(f.message, c.message) << c.script;
    EXPECT_EQ(f.kind, c.kind) << c.script;
    // A status is a final answer, even 500 or 429: one request and no retry, unlike a connection
    // that yields no status.
    EXPECT_EQ(f.requests, 1u) << c.script;
    // The gateway answered: not "unreachable".
    EXPECT_FALSE(is_gateway_no_answer(base::Error(f.message, f.kind, f.code))) << c.script;
  }
}

TEST(GatewayFailure, BrokenStreamTable) {
  struct Case {
    const char* what;
    // Doubled backslashes leave escapes such as \r\n as text for the script to interpret. "zz" is
    // not a hexadecimal chunk size; "40" promises 64 bytes but only the 7 of "data: {" follow
    // before the close; byte c3 opens a two-byte UTF-8 sequence that 28 cannot continue.
    std::string script;
    std::string message;
  } cases[] = {
      {"bad chunk size", kLine + "\nraw zz\\r\\nxx\\r\\n",
       "brackwin 게이트웨이 스트림이 손상됐습니다(chunk decode 실패, 2번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요."},
      {"closed mid-chunk", kLine + "\nline \nraw 40\\r\\ndata: {\nclose",
       "brackwin 서버와의 연결이 끊겼습니다(UnexpectedEof, 3번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요."},
      {"reset", kLine + "\nsleep 50\nreset",
       "brackwin 서버와의 연결이 끊겼습니다(ConnectionReset, 2번째 라인 근처). 네트워크 연결을 확인하고 다시 시도하세요."},
      {"not UTF-8", kLine + "\nline data: \\xc3\\x28",
       "SSE 라인 읽기 실패(2번째 라인 근처, kind=InvalidData): stream did not contain valid UTF-8"},
  };
  // Logging is started before the cases run because their log lines are searched after the loop.
  braklog::init();
  for (const Case& c : cases) {
    Failed f = fail(FakeGateway::script(c.script));
    EXPECT_EQ(f.message, c.message) << c.what;
    // What arrived before the failure stays with the sink; the counter is untouched.
    EXPECT_EQ(f.pieces, std::vector<std::string>{"a"}) << c.what;
    EXPECT_EQ(f.tokens, 0u) << c.what;
  }
  bool warned = false;
  for (const std::string& line : braklog::recent_lines()) {
    if (line.find("WARN") != std::string::npos && line.find("agent") != std::string::npos &&
        line.find("SSE 청크 디코드 실패(line=2): ") != std::string::npos) {
      warned = true;
    }
  }
  EXPECT_TRUE(warned);
}

TEST(GatewayFailure, StallLongerThanTheReadTimeOut) {
  GatewayOptions options;
  options.read = 200ms;
  Failed f = fail(
      [](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
        c.start_chunked(200);
        c.chunk(R"(data: {"choices":[{"delta":{"content":"a"}}]})" "\n");
        // Holds the connection open and silent until the client gives up, for at most 20 seconds.
        // Returning at once would end the response, and the test would no longer see a stall.
        c.wait_peer_closed(std::chrono::seconds(20));
      },
      options);
  // The time-out appears in seconds with a fraction: 200 ms reads as 0.2.
  EXPECT_EQ(f.message, "brackwin 게이트웨이 스트림이 0.2초 동안 멈췄습니다. 인터넷 연결을 확인하고 다시 시도하세요.");
  EXPECT_EQ(f.pieces, std::vector<std::string>{"a"});
}

TEST(GatewayFailure, StreamPastItsDeadlineIsAnErrorWithoutBlocks) {
  // A clock that moves one second per reading: the head sets the deadline at 1 + 120 s,
  // line k is read at k + 1 s, so line 121 is the first past it.
  GatewayOptions options;
  // The counter sits behind a shared_ptr so that copies of the clock function made along with the
  // options all advance the same time. It is incremented before use, so the first reading is 1.
  auto t = std::make_shared<int>(0);
  options.now = [t] { return std::chrono::steady_clock::time_point(std::chrono::seconds(++*t)); };
  std::string script;
  for (int i = 0; i < 200; ++i) {
    script += R"(line data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"bash","arguments":"x"}}]}}],"usage":{"total_tokens":3}})";
    script += "\n";
  }
  script += "line data: [DONE]\n";
  Failed f = fail(FakeGateway::script(script), options);
  EXPECT_EQ(f.message, "brackwin 게이트웨이 응답이 120초 제한을 넘었습니다(121번째 라인 근처). 다시 시도하세요.");
  // The text must mention neither authentication (인증) nor login (로그인), so that a slow answer is
  // not presented as a credentials problem.
  EXPECT_EQ(f.message.find("인증"), std::string::npos);
  EXPECT_EQ(f.message.find("로그인"), std::string::npos);
  EXPECT_EQ(f.tokens, 0u);
}

// A stop flag another party sets; the turn reads it as its cancel signal.
struct FlagStop : Cancel {
  // Atomic because one test sets it from a second thread while the turn is polling it.
  std::atomic<bool> set{false};
  bool is_cancelled() const override { return set.load(); }
};

TEST(GatewayStop, AStopWhileTheGatewayHasNotAnsweredEndsTheTurnWithoutAnotherAttempt) {
  // The gateway takes the request and never answers; the stop comes once it has it.
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto release = std::make_shared<std::atomic<bool>>(false);
  FakeGateway gw([arrived, release](const testsupport::HttpRequest&, testsupport::HttpConnection&) {
    ++*arrived;
    while (!release->load()) std::this_thread::sleep_for(5ms);
  });
  struct StopOnArrival : Cancel {
    std::shared_ptr<std::atomic<int>> arrived;
    bool is_cancelled() const override { return arrived->load() > 0; }
  } stop;
  stop.arrived = arrived;
  GatewayOptions options;
  // Were the stop not heard, the read time-out would end the attempt with an error and
  // the retries would follow.
  options.read = 30s;
  options.connect = 30s;
  std::vector<std::chrono::milliseconds> waits;
  options.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  auto llm = agent_test::client("flow", "tok", options);
  std::vector<std::string> pieces;
  auto r = llm->turn("", {}, {}, stop, [&](std::string_view s) { pieces.emplace_back(s); });
  // Lets the handler leave its loop, which has no other exit. It comes before the ASSERT because a
  // failing ASSERT returns from the test at once and would skip it.
  release->store(true);
  // A stopped turn counts as success with no blocks, not as an error.
  ASSERT_TRUE(r.ok()) << r.error().outermost();
  EXPECT_TRUE(r->blocks.empty());
  EXPECT_TRUE(pieces.empty());
  EXPECT_EQ(arrived->load(), 1);
  EXPECT_TRUE(waits.empty());
}

TEST(GatewayStop, AStopDuringAWaitBetweenAttemptsEndsTheTurnThere) {
  testsupport::ScopedEnv env("BRACKWIN_RELAY", "http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/v1");
  FlagStop stop;
  GatewayOptions injected;
  std::vector<std::chrono::milliseconds> waits;
  // The closed port fails the first attempt, and the stop is raised inside the first wait. A
  // second attempt would fail too and add a 4000 ms entry, so the single 2000 ms entry shows the
  // turn ended there.
  injected.sleep = [&](std::chrono::milliseconds d) {
    waits.push_back(d);
    stop.set = true;  // the user pressed Stop during the wait
  };
  auto r = agent_test::client("flow", "tok", injected)->turn("", {}, {}, stop, [](std::string_view) {});
  ASSERT_TRUE(r.ok()) << r.error().outermost();
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{2000ms}));

  // The built-in wait looks at the stop in slices: a wait of a minute ends with the stop.
  FlagStop later;
  GatewayOptions real;
  // No sleep hook is set this time, so the real wait runs. If it ignored the stop, the turn would
  // last three minutes and then fail.
  real.retry_waits = {60s, 60s, 60s};
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    later.set = true;
  });
  auto cut = agent_test::client("flow", "tok", real)->turn("", {}, {}, later, [](std::string_view) {});
  // The thread holds a reference to the flag, so it is joined before the flag goes out of scope.
  stopper.join();
  EXPECT_TRUE(cut.ok()) << "the wait ran out instead: " << cut.error().outermost();
}

TEST(GatewayStop, WithoutAGatewayTheTurnFailsAtOnceWithoutAttempts) {
  testsupport::ScopedEnv env("BRACKWIN_RELAY", "");
  EXPECT_FALSE(gateway_configured());
  GatewayOptions options;
  std::vector<std::chrono::milliseconds> waits;
  // A recorded wait would betray a retry. The closed port above earns three of them; a missing
  // gateway must earn none.
  options.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  auto r = agent_test::client("flow", "tok", options)->turn("", {}, {}, agent_test::NeverCancel{}, [](std::string_view) {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().outermost(), kNoGatewayError);
  EXPECT_TRUE(waits.empty());
}

}  // namespace
