/*
 * Follows an access token from its text to its use: claims are decoded from the JWT payload,
 * turned into a stored record, and the record is refreshed through a fake account service when its
 * expiry is near. The Refresh fixture ties a record file to that service, and its tests pass the
 * current time in, so the real clock plays no part in the expiry decision. The last tests drive
 * ServiceHttp against small local servers and check both the error messages and the failure kind
 * derived from them.
 */
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "auth/account.h"
#include "auth/tests/fake_account_service.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace auth {
namespace {

namespace fs = std::filesystem;
using testing::base64url;
using testing::FakeAccountService;
using testing::mint_token;
using testsupport::ScopedEnv;
using testsupport::TempDir;

TEST(Claims, DecodeTable) {
  std::string full = base64url(R"({"sub":"u1","email":"a@b.c","exp":1700000000})");
  const Claims all{"u1", "a@b.c", 1700000000};
  const Claims email_only{std::nullopt, "a@b.c", std::nullopt};
  struct Case {
    std::string token;
    Claims expected;
  };
  std::string mail = "eyJlbWFpbCI6ImFAYi5jIn0";
  std::string plus = mail;
  // '+' belongs to the standard alphabet only, so a URL-safe segment that holds it must be
  // refused.
  plus[5] = '+';
  // A token needs exactly three segments, and its payload fails as a whole: a fractional or too
  // large "exp" also discards the valid email beside it. Replacing the final '0' (52, binary
  // 110100) by '1' (53, 110101) sets a bit left over after the last whole byte. A repeated "sub"
  // is refused while a repeated unknown key is not, and null counts as absent.
  for (const Case& c : std::vector<Case>{
           {"h." + full + ".s", all},
           {"h." + mail + ".s", email_only},
           {"h." + mail.substr(0, mail.size() - 1) + "1.s", {}},
           {"h." + mail + "=.s", {}},
           {"h." + plus + ".s", {}},
           {"h." + mail, {}},
           {"h." + mail + ".s.t", {}},
           {"h." + base64url(R"({"sub":5})") + ".s", {}},
           {"h." + base64url(R"({"exp":1.5,"email":"a@b.c"})") + ".s", {}},
           {"h." + base64url(R"({"exp":9223372036854775808,"email":"a@b.c"})") + ".s", {}},
           {"h." + base64url(R"({"sub":"a","sub":"b","email":"a@b.c"})") + ".s", {}},
           {"h." + base64url(R"({"sub":null,"email":"a@b.c","exp":-5})") + ".s", {std::nullopt, "a@b.c", -5}},
           {"h." + base64url(" \n{\"email\":\"a@b.c\",\"x\":1,\"x\":2} \t") + ".s", email_only},
           {"h." + base64url(R"([1])") + ".s", {}},
       }) {
    EXPECT_EQ(decode_jwt_payload(c.token), c.expected) << c.token;
  }
}

TEST(Claims, RecordFromTokens) {
  struct Case {
    std::optional<int64_t> exp;
    std::optional<std::string> sub;
    int64_t expires_at;
    std::string user_id;
  };
  // The token counts seconds and the record milliseconds, so 1700000000 becomes 1700000000000. An
  // expiry that is absent, zero or negative means the record does not expire. The token's "sub"
  // wins over the fallback id.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "s", kNeverExpires, "s"},
           {0, std::nullopt, kNeverExpires, "fallback"},
           {-5, std::nullopt, kNeverExpires, "fallback"},
           {1700000000, "s", 1700000000000, "s"},
       }) {
    Stored record = to_stored(mint_token(c.sub, std::nullopt, c.exp), "r", "fallback");
    EXPECT_EQ(record.expires_at, c.expires_at);
    EXPECT_EQ(record.user_id, c.user_id);
    EXPECT_EQ(record.refresh, "r");
  }
  // Text that is no token still gives a record, here without a user id because there is no
  // fallback either.
  EXPECT_EQ(to_stored("x", "", std::nullopt).user_id, std::nullopt);
}

// Members are built in the order they are declared, so the directory must stay above the file path
// made from it.
class Refresh : public ::testing::Test {
 protected:
  // Milliseconds, the unit of a record's expiry.
  static constexpr int64_t kNow = 1700000000000;
  ScopedEnv no_keychain_{"BRACKWIN_NO_KEYCHAIN", ""};
  TempDir dir_;
  fs::path file_ = dir_ / "account.json";
  FakeAccountService service_;

  // An empty base stands for the fake service's address. A test that needs a truly empty base has
  // to construct the Account itself.
  Account account(std::string base = "") {
    if (base.empty()) base = service_.url();
    return Account(file_, base, std::make_shared<ServiceHttp>());
  }
  // Writes the file directly and not through an Account, so an account made afterwards has to read
  // it from disk.
  void store(int64_t expires_at, std::string access = "old", std::optional<std::string> user = "u-old") {
    testsupport::write_file(file_, record_json({access, "r", expires_at, user}));
  }
};

TEST_F(Refresh, RefreshesExactlyAtTheThirtySecondMargin) {
  // With 30001 ms left the stored token is still handed out; with 30000 ms left it is replaced.
  store(kNow + 30001);
  EXPECT_EQ(account().access_token_at(kNow), "old");
  EXPECT_EQ(service_.requests().size(), 0u);

  store(kNow + 30000);
  auto token = account().access_token_at(kNow);
  ASSERT_TRUE(token);
  EXPECT_NE(*token, "old");
  auto requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/auth/refresh");
  EXPECT_EQ(requests[0].body, R"({"refreshToken":"r"})");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // The refresh token travels in the body alone, and the old access token is not sent along.
  EXPECT_FALSE(requests[0].header("authorization"));
  // The token handed to the caller must also be the one on disk, together with the new refresh
  // token. Otherwise the next start would go on with the replaced pair.
  auto record = parse_record(testsupport::read_file(file_));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->access, *token);
  EXPECT_EQ(record->refresh, "refresh-1");
  EXPECT_EQ(record->user_id, "u1");
}

TEST_F(Refresh, DisabledServiceReturnsTheStoredToken) {
  // The record expired long before kNow, yet with no service address there is nothing to refresh
  // with, so the old token is returned and no request goes out.
  store(1);
  EXPECT_EQ(Account(file_, "", std::make_shared<ServiceHttp>()).access_token_at(kNow), "old");
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST_F(Refresh, ReplyWithoutRefreshTokenKeepsTheOldOneAndUserId) {
  // Carries no "sub", and the reply below has no refresh token, so "r" and "u-old" can only come
  // from the earlier record.
  std::string fresh = mint_token(std::nullopt, std::nullopt, 1800000000);
  service_.on("/auth/refresh", [&](const testsupport::HttpRequest&) {
    return FakeAccountService::Reply{200, R"({"accessToken":")" + fresh + "\"}"};
  });
  store(1);
  EXPECT_EQ(account().access_token_at(kNow), fresh);
  EXPECT_EQ(*parse_record(testsupport::read_file(file_)),
            (Stored{fresh, "r", 1800000000000, "u-old"}));
}

TEST_F(Refresh, FailedRefreshLeavesTheFileUntouched) {
  store(1);
  const std::string before = testsupport::read_file(file_);
  // One reply succeeds but lacks the access token, the other is a server error. Neither may cost
  // the user the stored record.
  for (FakeAccountService::Reply reply : {FakeAccountService::Reply{200, R"({"refreshToken":"x"})"},
                                          FakeAccountService::Reply{500, "{}"}}) {
    service_.on("/auth/refresh", [=](const testsupport::HttpRequest&) { return reply; });
    EXPECT_FALSE(account().access_token_at(kNow)) << reply.body;
    EXPECT_EQ(testsupport::read_file(file_), before);
  }
  // The third way to fail: nothing answers at the address at all.
  EXPECT_FALSE(account("http://127.0.0.1:" + std::to_string(testsupport::closed_port()))
                   .access_token_at(kNow));
  EXPECT_EQ(testsupport::read_file(file_), before);
}

TEST_F(Refresh, ManyCallersShareOneRefresh) {
  // Keeps the first refresh under way long enough for the other threads to arrive while it runs.
  service_.set_delay(std::chrono::milliseconds(100));
  store(kNow);
  // Two instances on the same file, so one refresh has to serve callers across instances and not
  // just within one.
  Account first = account();
  Account second = account();
  // Sized before the threads start. Each thread writes only its own element, so no lock is needed.
  std::vector<std::optional<std::string>> tokens(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { tokens[i] = (i % 2 ? first : second).access_token_at(kNow); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(service_.count("/auth/refresh"), 1u);
  ASSERT_TRUE(tokens[0]);
  for (const auto& t : tokens) EXPECT_EQ(t, tokens[0]);
  EXPECT_NE(*tokens[0], "old");
}

TEST_F(Refresh, BlankTokensAreNoToken) {
  // The expiry is an hour away, so no refresh is due. The record still counts as signed in, but
  // its empty access token is reported as none.
  store(kNow + 3600000, "");
  Account a = account();
  EXPECT_TRUE(a.status().signed_in);
  EXPECT_FALSE(a.access_token_at(kNow));
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST(ServiceHttpTest, ErrorsStatusesAndBearer) {
  testsupport::HttpServer server([](const testsupport::HttpRequest& r, testsupport::HttpConnection& c) {
    if (r.target == "/missing") c.respond(404, "{}");
    else if (r.target == "/nope") c.respond(200, "nope");
    else if (r.target == "/moved") c.respond(302, "", {{"location", "/ok"}});
    else c.respond(200, R"({"ok":true})");
  });
  ServiceHttp http;
  auto get = http.get_json(server.url() + "/missing", std::nullopt);
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error().outermost(), "빌링 서버 GET 실패");
  // The client's own message is outermost and at least one cause lies below it.
  EXPECT_GE(get.error().messages().size(), 2u);
  auto post = http.post_json(server.url() + "/missing", base::json::Json::object(), std::nullopt);
  ASSERT_FALSE(post.ok());
  EXPECT_EQ(post.error().outermost(), "빌링 서버 요청 실패");
  auto junk = http.get_json(server.url() + "/nope", std::nullopt);
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().outermost(), "빌링 응답 파싱 실패");
  // A redirect is an error here, even though its target would have answered.
  EXPECT_FALSE(http.get_json(server.url() + "/moved", std::nullopt).ok());
  ASSERT_TRUE(http.get_json(server.url() + "/ok", std::string("t")).ok());
  auto requests = server.requests();
  EXPECT_EQ(requests.back().header("authorization"), "Bearer t");
  // The 302 was not followed: "/ok" was asked only once, by the last request.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.target == "/ok"; }), 1);
}

// A failure says which kind it is with the system's own text, for the window to word,
// while its messages keep the form that logs and records show.
TEST(ServiceHttpTest, FailuresNameTheirKindWithTheSystemsOwnText) {
  using Kind = ServiceFailure::Kind;
  testsupport::HttpServer server([](const testsupport::HttpRequest& r, testsupport::HttpConnection& c) {
    if (r.target == "/missing") c.respond(404, "{}");
    else if (r.target == "/busy") c.respond(503, "{}");
    else c.respond(200, "nope");
  });
  std::string closed;
  {
    // The server lives only inside this block. Its address is kept for the row in which nobody
    // listens.
    testsupport::HttpServer gone([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) { c.respond(200, "{}"); });
    closed = gone.url();
  }
  ServiceHttp http(std::chrono::seconds(5));
  struct Case {
    const char* what;
    base::Result<base::json::Json> result;
    std::string chain;  // empty: only the outermost message is fixed
    Kind kind;
    std::string detail;  // empty: some text, whatever the system says
  };
  // The requests are sent while this list is built, so the loop below only inspects results.
  const std::vector<Case> cases = {
      {"GET answered 404", http.get_json(server.url() + "/missing", std::nullopt), "빌링 서버 GET 실패: HTTP status 404",
       Kind::Status, "404"},
      {"POST answered 503", http.post_json(server.url() + "/busy", base::json::Json::object(), std::nullopt),
       "빌링 서버 요청 실패: HTTP status 503", Kind::Status, "503"},
      {"reply is not JSON", http.get_json(server.url() + "/nope", std::nullopt), "", Kind::Unreadable, ""},
      {"nobody listens", http.post_json(closed + "/x", base::json::Json::object(), std::nullopt), "",
       Kind::Unreachable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result.ok());
    const base::Error& error = c.result.error();
    if (!c.chain.empty()) {
      EXPECT_EQ(error.chain(), c.chain);
    }
    // Classifies from the error alone, so the kind and detail must survive in it after the call
    // has returned.
    auto failure = service_failure(error);
    ASSERT_TRUE(failure.has_value()) << error.chain();
    EXPECT_EQ(failure->kind, c.kind);
    if (!c.detail.empty()) {
      EXPECT_EQ(failure->detail, c.detail);
    } else {
      // The system's text is the cause below the client's own (Korean) message.
      ASSERT_GE(error.messages().size(), 2u);
      EXPECT_EQ(failure->detail, error.messages()[1]);
      EXPECT_EQ(error.chain(), error.outermost() + ": " + failure->detail);
    }
  }
  // Index 3 is the row in which nobody listens, so reordering the list changes what is checked
  // here.
  EXPECT_EQ(cases[3].result.error().outermost(), "빌링 서버 요청 실패");
  // Errors made elsewhere are shown as they are.
  EXPECT_EQ(service_failure(base::Error("deviceCode 누락", base::ErrorKind::InvalidData)), std::nullopt);
  // This error carries a status text and the code 500 as well, yet it did not come from
  // ServiceHttp. Neither of them may be enough to classify it.
  EXPECT_EQ(service_failure(base::Error("HTTP status 500", base::ErrorKind::Other, 500).context("relay register 실패")),
            std::nullopt);
}

}  // namespace
}  // namespace auth
