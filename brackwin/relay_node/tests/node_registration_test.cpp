/*
 * Checks the one POST that post_register makes and what it logs when that fails. The tests build a
 * Registration with registration_to, mostly against a local HttpServer whose handler picks the
 * reply, then read the requests the server recorded or count the logged lines. Failure is judged
 * from the log alone, so the tests that count lines call braklog::init first.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <thread>

#include "base/json.h"
#include "braklog/braklog.h"
#include "brackwin/relay_node/registration.h"
#include "relay/transport/node.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"
#include "brackwin/relay_node/tests/node_fakes.h"

namespace {

using namespace brackwin::relay_node;
using namespace brackwin::relay_node::testing;
using namespace std::chrono_literals;

// A token of nullopt stands for a signed-out user. The base is captured by value, so the callable
// stays valid after this function returns.
Registration registration_to(std::string base, std::optional<std::string> token = "tok") {
  Registration r;
  r.tokens = std::make_shared<FakeTokens>(std::move(token));
  r.base = [base] { return base; };
  r.connect_timeout = 2s;
  r.total_timeout = 2s;
  return r;
}

TEST(RelayRegister, PostsTheNodeWithTheBearerToken) {
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, "anything");
  });
  std::string node(64, 'a');
  post_register(node, registration_to(server.url()));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/relay/register");
  EXPECT_EQ(requests[0].header("authorization").value_or(""), "Bearer tok");
  EXPECT_EQ(requests[0].header("content-type").value_or(""), "application/json");
  // The zeroed buffer and the size less one keep a final NUL even if the host name is cut short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  struct utsname u {};
  ::uname(&u);
  EXPECT_EQ(requests[0].body, fmt::format(R"({{"node":"{}","name":"{}","os":"linux","platform":"{}","appVersion":"0.2.85"}})",
                                          node, host, u.machine));
}

TEST(RelayRegister, SignedOutSendsAndLogsNothingAndFailuresAreLogged) {
  braklog::init();
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(500, "down");
  });
  post_register("n", registration_to(server.url(), std::nullopt));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(count_logged("relay register 실패"), 0u);

  post_register("n", registration_to(server.url()));
  EXPECT_EQ(count_logged("relay register 실패: HTTP status 500"), 1u);

  post_register("n", registration_to(server.url() + "/"));
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[1].target, "//relay/register");
}

TEST(RelayRegister, BaseComesFromTheEnvironmentVerbatim) {
  struct Case {
    std::optional<std::string> billing, billing_url;
    std::string base;
  };
  for (const Case& c : {Case{"", "http://x", ""}, Case{std::nullopt, "http://y/", "http://y/"},
                        Case{"http://z", "http://y", "http://z"}}) {
    testsupport::ScopedEnv a("BRACKWIN_BILLING", c.billing);
    testsupport::ScopedEnv b("BILLING_URL", c.billing_url);
    EXPECT_EQ(registration_base(), c.base);
  }
  braklog::init();
  testsupport::ScopedEnv a("BRACKWIN_BILLING", "");
  Registration r = registration_to("");
  r.base = nullptr;
  post_register("n", r);  // "/relay/register" is no address
  EXPECT_EQ(count_logged("relay register 실패: "), 1u);
}

TEST(RelayRegister, ServerThatNeverAnswersFailsAfterTheTotalTimeOut) {
  braklog::init();
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.pause(10s);
  });
  auto r = registration_to(server.url());
  // The connection itself succeeds, so the 2s connect limit does not end this call. The 300ms
  // total limit does, long before the handler's 10s pause is over.
  r.total_timeout = 300ms;
  post_register("n", r);
  EXPECT_EQ(count_logged("relay register 실패: "), 1u);
}

}  // namespace
