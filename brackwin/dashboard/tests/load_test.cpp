// The loader's request and its failures against loopback admin APIs: the address and
// date window, the token header, HTTP and JSON failures, time-outs, the body limit and
// redirects.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "braklog/braklog.h"
#include "brackwin/dashboard/dashboard.h"
#include "brackwin/dashboard/tests/dashboard_fixtures.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace dash = brackwin::dashboard;
namespace http = base::http;
using namespace dashboard_test;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs `dash::load` on temporary projects whose settings point at loopback servers, then checks
// what the servers received and what message came back. `Project` writes the settings file,
// `answering` makes a server with one fixed answer, and `at` fixes the clock for the date window.
// The loader follows redirects itself, one request per hop, which lets the tests check the token,
// the time budget and the protocol at each hop. The remaining tests cover refused bodies, tokens
// kept out of messages and log lines, and settings files that cannot be read.
struct Project {
  testsupport::TempDir dir;
  explicit Project(const std::string& url, const std::string& token = "tok-1") {
    testsupport::write_file(dir / ".brackwin/dashboard.local.toml", config_for(url, token));
  }
};

// The time is captured by value, since the clock function is called after this function has
// returned.
dash::LoadOptions at(std::chrono::system_clock::time_point now) {
  dash::LoadOptions o;
  o.now = [now] { return now; };
  return o;
}

HttpServer answering(int status, std::string body) {
  // Status and body are copied into the handler, which outlives the parameters.
  return HttpServer([status, body](const HttpRequest&, HttpConnection& c) { c.respond(status, body); });
}

TEST(DashboardLoad, AsksForTheLastThirtyDaysWithTheStoredToken) {
  // The zone must be set before `local_time`, which reads the current TZ, and must stay set during
  // the load, whose dates are local ones.
  ScopedTz tz("Asia/Seoul");
  auto stub = answering(200, kFullAnswer);
  // The extra slashes must be trimmed from the address, or the request path below would start with
  // more than one.
  Project p(stub.url() + "//", "tok-1");
  const auto d = dash::load(p.dir.path(), at(local_time(2025, 3, 31, 12)));
  EXPECT_EQ(d.message, std::nullopt);
  const auto requests = stub.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  // Both days are included: 31 March less 29 days is 2 March, which makes 30 days.
  EXPECT_EQ(requests[0].target, "/admin/revenue-analytics?startDate=2025-03-02&endDate=2025-03-31");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
}

TEST(DashboardLoad, DateWindowsAreCalendarDays) {
  struct Case {
    const char* zone;
    // A function rather than a stored time: it is called after the case's zone is set, while a
    // time built with the table would be read in whatever zone was current then.
    std::chrono::system_clock::time_point (*now)();
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {"Asia/Seoul", [] { return local_time(2025, 3, 31, 12); }, "2025-03-02", "2025-03-31"},
      // Across the end of February.
      {"Asia/Seoul", [] { return local_time(2025, 3, 1, 12); }, "2025-01-31", "2025-03-01"},
      // The day after the clock change: 29 × 86,400 s back would land on 2025-03-01.
      {"Europe/Berlin", [] { return local_time(2025, 3, 31, 0, 30); }, "2025-03-02", "2025-03-31"},
  };
  for (const auto& c : cases) {
    ScopedTz tz(c.zone);
    const auto [start, end] = dash::date_window(c.now());
    EXPECT_EQ(start, c.start) << c.zone;
    EXPECT_EQ(end, c.end) << c.zone;
  }
}

TEST(DashboardLoad, FailuresBecomeTheErrorMessage) {
  struct Case {
    const char* why;
    int status;
    std::string body;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"unauthorised", 401, "{}", "admin API 오류: HTTP 401"},
      {"server error", 500, "oops", "admin API 오류: HTTP 500"},
      {"a cut-off document", 200, "{", "admin API 오류: Failed to read JSON: "},
      {"text after the document", 200, "{} x", "admin API 오류: Failed to read JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto stub = answering(c.status, c.body);
    Project p(stub.url());
    const auto d = dash::load(p.dir.path());
    EXPECT_EQ(d.name, "ferrow");
    EXPECT_FALSE(d.needs_setup);
    EXPECT_TRUE(d.widgets.empty());
    ASSERT_TRUE(d.message);
    EXPECT_THAT(*d.message, StartsWith(c.expected_prefix));
    // An HTTP failure has a fixed text, so the whole message is compared and the body "oops"
    // cannot slip in. A JSON failure ends in the reader's own words, so only its start is fixed.
    if (c.status >= 400) {
      EXPECT_EQ(*d.message, c.expected_prefix);
    }
  }
}

TEST(DashboardLoad, NothingListeningGivesTheClientsText) {
  Project p("http://127.0.0.1:" + std::to_string(testsupport::closed_port()));
  const auto d = dash::load(p.dir.path());
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, StartsWith("admin API 오류: "));
  // A bare prefix would satisfy the check above; the client's reason has to follow it.
  EXPECT_GT(d.message->size(), std::string("admin API 오류: ").size());
  EXPECT_FALSE(d.needs_setup);
}

TEST(DashboardLoad, AFileAddressFailsWithTheClientsText) {
  Project p("file:///etc");
  const auto d = dash::load(p.dir.path());
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, StartsWith("admin API 오류: "));
  // The scheme is refused with an error that names it; the address counts as configured, so this
  // is no setup page.
  EXPECT_THAT(*d.message, HasSubstr("file"));
}

TEST(DashboardLoad, AStubThatNeverAnswersTimesOut) {
  HttpServer stub([](const HttpRequest&, HttpConnection& c) { c.pause(std::chrono::seconds(30)); });
  Project p(stub.url());
  // The production budget, checked on the request the client is handed.
  std::vector<http::Request> seen;
  dash::LoadOptions o;
  // Stands between the loader and the real client: it keeps the request as the loader built it,
  // then sends a copy with a 300 ms limit, so the test does not have to wait out the full 12 s.
  o.fetch = [&seen](const http::Request& r) -> base::Result<http::Response> {
    seen.push_back(r);
    http::Request shortened = r;
    shortened.timeouts.overall = std::chrono::milliseconds(300);
    return http::fetch(shortened);
  };
  const auto d = dash::load(p.dir.path(), o);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_LE(seen[0].timeouts.overall, std::chrono::milliseconds(12'000));
  // The request carries what is left of the 12,000 ms budget, slightly less than the whole, so a
  // range is checked and not one value.
  EXPECT_GT(seen[0].timeouts.overall, std::chrono::milliseconds(11'000));
  // The client must not follow redirects by itself, or the loader could not decide at each hop
  // whether the token goes along.
  EXPECT_EQ(seen[0].max_redirects, 0);
  EXPECT_EQ(dash::LoadOptions{}.timeout, std::chrono::milliseconds(12'000));
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, StartsWith("admin API 오류: Operation timed out"));
}

TEST(DashboardLoad, TheBudgetCoversEveryHop) {
  // Each hop waits a little; the second hop only gets what the first left over.
  HttpServer target([](const HttpRequest&, HttpConnection& c) { c.pause(std::chrono::seconds(30)); });
  HttpServer first([&](const HttpRequest&, HttpConnection& c) {
    // This uses 150 of the 400 ms, so the second hop has at most 250 ms, far less than the
    // target's 30 s pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    c.respond(302, "", {{"Location", target.url() + "/x"}});
  });
  Project p(first.url());
  dash::LoadOptions o;
  o.timeout = std::chrono::milliseconds(400);
  const auto d = dash::load(p.dir.path(), o);
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, HasSubstr("timed out"));
}

TEST(DashboardLoad, ABodyOverSixteenMebibytesIsRefused) {
  const std::string big(17u << 20, ' ');
  // "[]" followed by spaces is still valid JSON, so the 17 MiB size is the only reason to refuse
  // it.
  auto stub = answering(200, "[]" + big);
  Project p(stub.url());
  const auto d = dash::load(p.dir.path());
  EXPECT_EQ(d.message, "admin API 오류: response body over 16 MiB");
}

TEST(DashboardLoad, ATokenWithALineBreakNamesTheHeaderNotTheToken) {
  braklog::init();
  auto stub = answering(200, "[]");
  // A carriage return cannot be part of an HTTP header value, so the request must fail before it
  // is sent; the empty request list below confirms that.
  Project p(stub.url(), "secret-\rvalue");
  const auto d = dash::load(p.dir.path());
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, HasSubstr("Authorization"));
  EXPECT_THAT(*d.message, Not(HasSubstr("secret")));
  EXPECT_TRUE(stub.requests().empty());
}

TEST(DashboardLoad, TheTokenAppearsInNoLogLine) {
  // The most detailed level must be in place before `init`, so that lines which would be dropped
  // at a higher level are checked too.
  testsupport::ScopedEnv level("BRACKWIN_LOG", "trace");
  braklog::init();
  // A good answer and a refused one, then a failed connection below, since each outcome may log
  // different things.
  for (int status : {200, 401}) {
    auto stub = answering(status, kFullAnswer);
    Project p(stub.url(), "tok-never-logged");
    dash::load(p.dir.path());
  }
  Project nowhere("http://127.0.0.1:" + std::to_string(testsupport::closed_port()), "tok-never-logged");
  dash::load(nowhere.dir.path());
  for (const auto& line : braklog::recent_lines()) EXPECT_THAT(line, Not(HasSubstr("tok-never-logged")));
}

TEST(DashboardLoad, AnAnswerEchoingTheTokenKeepsItOutOfTheMessage) {
  // A broken document that quotes the request: the JSON reader's message quotes it too.
  HttpServer echo([](const HttpRequest& r, HttpConnection& c) {
    // The raw line break inside the string and the missing end make the document invalid just
    // after the echoed token.
    c.respond(200, "{\"seen\": \"" + r.header("Authorization").value_or("") + "\n");
  });
  Project p(echo.url(), "tok-echoed-back");
  const auto d = dash::load(p.dir.path());
  // Shows that the token really went out and came back; without this, its absence from the message
  // would prove little.
  ASSERT_EQ(echo.requests().size(), 1u);
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, StartsWith("admin API 오류: Failed to read JSON: "));
  // Only the token is replaced; the word before it stays.
  EXPECT_THAT(*d.message, HasSubstr("Bearer ***"));
  EXPECT_THAT(*d.message, Not(HasSubstr("tok-echoed-back")));
}

TEST(DashboardLoad, ARedirectElsewhereIsFollowedWithoutTheToken) {
  HttpServer other([](const HttpRequest&, HttpConnection& c) { c.respond(200, kFullAnswer); });
  HttpServer admin([&](const HttpRequest& r, HttpConnection& c) {
    // The first redirect is relative and stays on this server; the second, below, is absolute and
    // leads to another port. The cast to void lets the handler return early from a single
    // statement.
    if (r.target.starts_with("/admin/")) return (void)c.respond(302, "", {{"Location", "/moved"}});
    if (r.target == "/moved") return (void)c.respond(302, "", {{"Location", other.url() + "/final"}});
    c.respond(404, "");
  });
  Project p(admin.url(), "tok-1");
  const auto d = dash::load(p.dir.path());
  EXPECT_EQ(d.message, std::nullopt);
  const auto hops = admin.requests();
  ASSERT_EQ(hops.size(), 2u);
  // Same scheme, host and port: the token goes along.
  EXPECT_EQ(hops[1].header("Authorization"), "Bearer tok-1");
  ASSERT_EQ(other.requests().size(), 1u);
  // Another port already counts as elsewhere, so the header is dropped although both servers are
  // on the loopback address.
  EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
}

TEST(DashboardLoad, RedirectsAreBounded) {
  // Counted in the handler and read by the test, hence atomic.
  std::atomic<int> hops{0};
  HttpServer loop([&](const HttpRequest&, HttpConnection& c) {
    ++hops;
    // Each answer names a new address, /again1, /again2 and so on, so only the bound on hops can
    // end the chain, not a check for repeated addresses.
    c.respond(302, "", {{"Location", "/again" + std::to_string(hops.load())}});
  });
  Project p(loop.url());
  const auto d = dash::load(p.dir.path());
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, HasSubstr("redirects"));
  // The first request and four followed hops; the fifth redirect is not followed.
  EXPECT_EQ(hops.load(), 5);
}

TEST(DashboardLoad, NeverFromHttpsDownToHttp) {
  HttpServer plain([](const HttpRequest&, HttpConnection& c) { c.respond(200, "[]"); });
  testsupport::HttpServerOptions tls;
  tls.tls = true;
  HttpServer secure([&](const HttpRequest&, HttpConnection& c) { c.respond(302, "", {{"Location", plain.url()}}); },
                    tls);
  Project p(secure.url());
  dash::LoadOptions o;
  // The server's certificate has to be trusted here, or the load would fail in the TLS handshake
  // and never see the redirect.
  o.ca_pem = secure.cert_pem();
  const auto d = dash::load(p.dir.path(), o);
  ASSERT_TRUE(d.message);
  EXPECT_THAT(*d.message, HasSubstr("https to http"));
  // The refusal comes before any contact with the plain server; the one request on the secure side
  // shows that the redirect was received.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(secure.requests().size(), 1u);
}


// A configuration that is there but cannot be read is said at once, without blocking on
// a pipe or reading a device or a huge file; a missing one still asks for the setup.
TEST(DashboardLoad, AConfigThatCannotBeReadIsSaidAtOnce) {
  struct Case {
    const char* why;
    // Creates the obstacle at the settings path; the folder above it must already exist.
    void (*make)(const std::filesystem::path& file);
    const char* expected;  // in the message
  };
  const Case cases[] = {
      {"a pipe without a writer", [](const std::filesystem::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to an endless device",
       [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }, "not a regular file"},
      {"a file over the bound",
       [](const std::filesystem::path& f) {
         testsupport::write_file(f, "");
         // One byte over the bound, the smallest size that must be refused.
         std::filesystem::resize_file(f, dash::kConfigLimit + 1);
       },
       "larger than"},
  };
  // The bound is the loader's own reason, so it is worded in the window's language.
  const std::string german_bound = "die Konfigurationsdatei ist größer als 1 MiB";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / ".brackwin");
    c.make(dir / std::string(dash::kConfigFile));
    const auto d = dash::load(dir.path());
    // A read error is an error page, not the setup page, so an existing configuration is not
    // presented as missing.
    EXPECT_FALSE(d.needs_setup);
    EXPECT_TRUE(d.widgets.empty());
    ASSERT_TRUE(d.message);
    EXPECT_THAT(*d.message, StartsWith(std::string(dash::kLoadFailedPrefix)));
    EXPECT_THAT(*d.message, HasSubstr(c.expected));
    // Compared as a `string_view`, because `==` on two `const char*` compares addresses and not
    // text.
    if (std::string_view(c.expected) == "larger than") {
      EXPECT_THAT(dash::shown(brackwin_core::i18n::Lang::German, *d.message), HasSubstr(german_bound));
    }
  }
  testsupport::TempDir none;
  // Here the folder is empty, and only this case leads to the setup.
  const auto missing = dash::load(none.path());
  EXPECT_TRUE(missing.needs_setup);
  EXPECT_EQ(missing.message, std::string(dash::kNotConfigured));
}

}  // namespace
