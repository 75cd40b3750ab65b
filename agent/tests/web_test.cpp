/*
 * Checks web search and page fetching against local servers, without touching the network. Pure
 * helpers come first: HTML to text, URL parsing and the address filter. The search and fetch tests
 * then each use a fixture whose env() redirects the code under test, to the fixture's server for
 * search and through a made-up resolver for fetch. The fetch tests watch a second listener as
 * well, to show that a refused address is never connected to. Expected texts are compared whole,
 * Korean messages included.
 */
#include "agent/web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "agent/output_cap.h"
#include "base/json.h"
#include "base/utf8.h"
#include "base/unique_fd.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace agent::web {
namespace {

using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;

// The text has to be valid JSON, as the parse result is dereferenced without a check.
Json args(std::string_view text) { return *base::json::parse(text); }

// References are decoded after the tags are gone, so "&lt;p&gt;" ends as the visible text "<p>".
// Unknown names, names in the wrong case and surrogates such as &#xD800; stay as written. Head,
// script, style and comments vanish with their content, and runs of line breaks shrink to one
// blank line at most.
TEST(WebText, HtmlToText) {
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>a&amp;b</p><p>c&nbsp;&nbsp;d</p>", "a&b\nc d"},
      {"x &sect; &AMP; &#xD800; y", "x &sect; &AMP; &#xD800; y"},
      {"&#x1F600;&#128512;&#+65;", "😀😀A"},
      {"<head><title>t</title></head><script>s()</script><STYLE>p{}</STYLE><!-- c -->body", "body"},
      {"a<pre>b", "a\nb"},
      {"&lt;p&gt;", "<p>"},
      {"a<br><br><br><br>b", "a\n\nb"},
      {"  lots \t\r of   space  ", "lots of space"},
      {"&verylongname;&", "&verylongname;&"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_to_text(c.html), c.text) << c.html;
}

// The result holds the host without user info or brackets, whether the scheme is https, and the
// port. A port that is empty or out of range gives way to the scheme's default: 70000 on http
// becomes 80. No host, or another scheme, gives no result.
TEST(WebUrl, ParseUrl) {
  struct Case {
    const char* url;
    std::optional<ParsedUrl> parsed;
  } cases[] = {
      {"HTTPS://a.b", ParsedUrl{"a.b", true, 443}},
      {"ftp://x", std::nullopt},
      {"http://", std::nullopt},
      {"http://u:pw@h:8080/", ParsedUrl{"h", false, 8080}},
      {"http://h:70000/", ParsedUrl{"h", false, 80}},
      {"http://[::1]/", ParsedUrl{"::1", false, 80}},
      // The port of an IPv6 literal follows its closing bracket.
      {"http://[::1]:8080/", ParsedUrl{"::1", false, 8080}},
      {"https://[::ffff:127.0.0.1]:8443/x", ParsedUrl{"::ffff:127.0.0.1", true, 8443}},
      {"http://[::1]:/", ParsedUrl{"::1", false, 80}},
      {"http://u@/", std::nullopt},
      {"https://h:/x?y#z", ParsedUrl{"h", true, 443}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_url(c.url), c.parsed) << c.url;
}

TEST(WebUrl, BlockedAddresses) {
  for (const char* a : {"127.0.0.1", "10.1.2.3", "100.64.0.1", "::1", "fd00::1", "fe80::1", "::ffff:192.168.1.1",
                        "64:ff9b::7f00:1", "2002:a01:203::", "0.1.2.3", "169.254.1.1", "255.255.255.255", "::",
                        "not an address"}) {
    EXPECT_TRUE(is_blocked_ip(a)) << a;
  }
  for (const char* a : {"8.8.8.8", "224.0.0.1", "64:ff9b::808:808", "2001:db8::1", "2002:808:808::", "::ffff:8.8.8.8"}) {
    EXPECT_FALSE(is_blocked_ip(a)) << a;
  }
}

// ---- search ----

std::string ddg_page(int n, bool with_ad = false) {
  // The page has two fixed hits and n numbered ones, so the default of 30 gives 32, more than a
  // search returns.
  std::string page = "<html><body>";
  if (with_ad) page += R"(<div class="result"><a class="result__a" href="https://duckduckgo.com/y.js?ad=1">Ad</a></div>)";
  // The real target is percent-encoded in the uddg parameter of a redirect link, and the title has
  // markup and spaces to strip.
  page += R"(<div class="result results_links"><h2><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fexample.com%2Fa%3Fx%3D1&rut=abc"> First <b>hit</b> </a></h2><a class="result__snippet">Snip one</a></div>)";
  // This hit has a link without a scheme, which becomes https, and no snippet.
  page += R"(<div class="web-result"><a class="result__a" href="//example.net/b">Second</a></div>)";
  for (int i = 0; i < n; ++i) {
    page += fmt::format(R"(<div class="result"><a class="result__a" href="https://e.org/{0}">T{0}</a><div class="result__snippet">S{0}</div></div>)", i);
  }
  return page + "</body></html>";
}

std::string bing_page() {
  // The four results differ in their links. The first leads to the address in its u parameter, the
  // next two keep the Bing link because theirs gives no usable one, and the ftp link is left out.
  return R"(<ol><li class="b_algo"><h2><a href="https://www.bing.com/ck/a?!&&p=1&u=a1aHR0cHM6Ly9leGFtcGxlLm9yZy9i&ntb=1">Click</a></h2><div class="b_caption"><p>Cap</p></div></li>)"
         R"(<li class="b_algo"><h2><a href="https://www.bing.com/ck/a?u=a1!!!">Bad</a></h2></li>)"
         R"(<li class="b_algo"><h2><a href="https://www.bing.com/ck/a?u=a1Zm9v">NotHttp</a></h2></li>)"
         R"(<li class="b_algo"><h2><a href="ftp://x">Skip</a></h2></li></ol>)";
}

// One server plays both engines, told apart by path: /html/ is DuckDuckGo and anything else is
// Bing. The handler reads status and bodies on each request, so a test can change them between
// searches. The server is declared last, so it starts after the bodies exist and goes away before
// them.
struct SearchFixture {
  std::atomic<int> ddg_status{200};
  std::string ddg_body = ddg_page(30);
  std::string bing_body = bing_page();
  HttpServer server{[this](const HttpRequest& r, HttpConnection& c) {
    if (r.target == "/html/") {
      c.respond(ddg_status.load(), ddg_body, {}, "text/html");
    } else {
      c.respond(200, bing_body, {}, "text/html");
    }
  }};
  WebEnv env() const {
    WebEnv e;
    e.duckduckgo_base = server.url();
    e.bing_base = server.url();
    return e;
  }
};

// Counts hits by their address lines, which are indented by three spaces; titles and snippets that
// merely contain an address do not match.
size_t hit_count(const std::string& text) {
  size_t n = 0;
  for (size_t pos = 0; (pos = text.find("\n   http", pos)) != std::string::npos; ++pos) ++n;
  return n;
}

TEST(WebSearch, DuckDuckGoRequestAndHits) {
  SearchFixture fx;
  auto out = search_with(args(R"({"query":"q","max_results":3})"), fx.env());
  EXPECT_FALSE(out.is_error);
  // The missing snippet of the second hit leaves an indented empty line, so the layout stays the
  // same for each hit.
  EXPECT_EQ(out.text,
            "# \"q\" — duckduckgo (3건)\n\n"
            "1. First hit\n   https://example.com/a?x=1\n   Snip one\n\n"
            "2. Second\n   https://example.net/b\n   \n\n"
            "3. T0\n   https://e.org/0\n   S0");
  auto reqs = fx.server.requests();
  // Hits from DuckDuckGo end the search: Bing is not asked.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, "q=q&kl=us-en&kp=-2");
  EXPECT_EQ(reqs[0].header("Accept-Language"), "en-US,en;q=0.9");
  EXPECT_EQ(reqs[0].header("User-Agent"), kUserAgent);

  fx.ddg_body = ddg_page(0, true);
  EXPECT_EQ(hit_count(search_with(args(R"({"query":"q"})"), fx.env()).text), 2u);  // the ad is no hit
}

TEST(WebSearch, LimitsAndEngineOrder) {
  SearchFixture fx;
  // Whole numbers are held within 1 to 20, so 0 gives 1 and 50 gives 20. A negative number, a
  // fraction or a string counts as not given and yields the default of 8.
  struct Case {
    const char* arguments;
    size_t hits;
  } cases[] = {
      {R"({"query":"q","max_results":0})", 1},  {R"({"query":"q","max_results":50})", 20},
      {R"({"query":"q","max_results":-1})", 8}, {R"({"query":"q","max_results":1.5})", 8},
      {R"({"query":"q","max_results":"3"})", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(hit_count(search_with(args(c.arguments), fx.env()).text), c.hits) << c.arguments;

  auto bing_only = search_with(args(R"({"query":"a b/é","engine":"bing"})"), fx.env());
  // The query is encoded byte by byte, so é, two bytes in UTF-8, becomes %C3%A9.
  EXPECT_EQ(fx.server.requests().back().target, "/search?q=a%20b%2F%C3%A9&setlang=en");
  // White space at the very end of the text is trimmed, so the last hit shows no empty snippet
  // line, unlike the second.
  EXPECT_EQ(bing_only.text,
            "# \"a b/é\" — bing (3건)\n\n"
            "1. Click\n   https://example.org/b\n   Cap\n\n"
            "2. Bad\n   https://www.bing.com/ck/a?u=a1!!!\n   \n\n"
            "3. NotHttp\n   https://www.bing.com/ck/a?u=a1Zm9v");
  EXPECT_EQ(bing_only.text.find("Skip"), std::string::npos);

  // The DuckDuckGo page still holds its 30 numbered hits, yet status 202 makes the search pass
  // over it and go on to Bing.
  fx.ddg_status = 202;
  fx.bing_body = "<html></html>";
  // The server keeps the requests of the whole test, so the new ones are found from this index on.
  const size_t before = fx.server.requests().size();
  auto none = search_with(args(R"({"query":"q","engine":"Bing"})"), fx.env());
  // Finding nothing is a normal answer with advice, not an error; a missing query is an error.
  // "Bing" with a capital does not select the engine, which is why /html/ is asked first.
  EXPECT_EQ(none, (ToolOutput{"(검색 결과 없음 — bing: 결과 없음. 다른 키워드/engine 으로 재시도하거나, 아는 URL 을 web_fetch 로 직접 읽으세요.)", false}));
  auto reqs = fx.server.requests();
  ASSERT_EQ(reqs.size(), before + 2);
  EXPECT_EQ(reqs[before].target, "/html/");
  EXPECT_EQ(reqs[before + 1].target.rfind("/search?", 0), 0u);
  EXPECT_EQ(search_with(Json::object(), fx.env()), (ToolOutput{"query 누락", true}));
}

// The HTML parser hands back bytes that are not UTF-8 for some character references;
// a hit's texts must be valid whatever the page holds.
TEST(WebSearch, HitTextsAreValidUtf8WhateverThePageHolds) {
  using namespace std::string_literals;
  // The s suffix keeps the length of each literal. Without it "a\0b" would end at its zero byte
  // and test nothing.
  const std::string bad[] = {"&#xcccccccc"s, "&#xcccccccc;"s, "&#99999999999;"s, "&#x110000;"s, "&#xD800;"s,
                             "&#0;"s,         "a\0b"s,         "\xbd\x9e"s,       "\xed\xa0\x80"s};
  for (const std::string& b : bad) {
    // Each bad piece goes into the link, the title, the snippet and the tag itself. The second
    // result has no title beyond the bad piece.
    const std::string bing = "<ul><li class=\"b_algo\"><h2><a href=\"https://e.org/" + b + "\">T" + b + "itle" + b +
                             "</a></h2><p>Sn" + b + "ip</p></li><li class=\"b_algo\"" + b + "><h2>" + b +
                             "<a href=\"https://e.org/2\">" + b + "</a></h2><div class=\"b_caption\"><p>" + b +
                             "</p></div></li></ul>";
    const std::string ddg = "<div class=\"result\"><a class=\"result__a\" href=\"//e.org/" + b + "\">T" + b +
                            "</a><a class=\"result__snippet\">S" + b + "x</a></div>";
    std::vector<Hit> hits = bing_hits(bing, 10);
    for (Hit& h : duckduckgo_hits(ddg, 10)) hits.push_back(std::move(h));
    // Without a hit the loop below would check nothing and pass.
    EXPECT_FALSE(hits.empty()) << testing::PrintToString(b);
    for (const Hit& h : hits) {
      for (const std::string* t : {&h.title, &h.url, &h.snippet})
        EXPECT_TRUE(base::utf8::is_valid(*t)) << testing::PrintToString(b) << " gave " << testing::PrintToString(*t);
    }
  }
}

// ---- fetch ----

// A listener on 127.0.0.2 that must never be reached.
struct Untouched {
  base::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;
  Untouched() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // 0x7F000002 is 127.0.0.2.
    a.sin_addr.s_addr = htonl(0x7F000002);
    socklen_t len = sizeof a;
    // The port in the zeroed address is 0, so the system picks a free one and getsockname reads it
    // back. If a step fails, port stays 0.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd.get(), 4) == 0 &&
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
  }
  bool touched() const {
    // A connection waiting to be accepted makes the listener readable. It is never accepted here,
    // so it still shows when a test asks later; the zero timeout makes the check return at once.
    pollfd p{fd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
};

// Stands in for the outside world of a fetch: a server with one path per kind of answer, a
// resolver that knows three names, and the listener that must stay untouched. The handler uses
// priv and big, so both are declared ahead of the server.
struct FetchFixture {
  Untouched priv;
  std::string big = std::string(6 * 1024 * 1024, 'x');
  HttpServer server{[this](const HttpRequest& r, HttpConnection& c) {
    const std::string& t = r.target;
    if (t == "/p") return (void)c.respond(200, "<html><head><title>x</title></head><body><p>Hello&amp;bye</p></body></html>", {}, "text/html; charset=utf-8");
    if (t == "/keep") return (void)c.respond(302, "", {{"Location", "/p"}});
    if (t == "/abs") return (void)c.respond(301, "", {{"Location", fmt::format("http://pub.test:{}/p", port())}});
    if (t == "/priv") return (void)c.respond(302, "", {{"Location", fmt::format("http://priv.test:{}/", priv.port)}});
    if (t == "/rel") return (void)c.respond(302, "", {{"Location", "x"}});
    // Each step adds a "1" to the path (/loop, /loop1, /loop11), so no address comes twice and
    // only the count of redirects can end the chain.
    if (t.rfind("/loop", 0) == 0) return (void)c.respond(302, "", {{"Location", "/loop" + t.substr(5) + "1"}});
    if (t == "/404") return (void)c.respond(404, "gone");
    if (t == "/png") return (void)c.respond(200, "x", {}, "image/png");
    if (t == "/pdf") return (void)c.respond(200, "x", {}, "Application/PDF");
    if (t == "/csv") return (void)c.respond(200, " a,b \n", {}, "text/csv");
    if (t == "/xhtml") return (void)c.respond(200, "<p>x</p><p>y</p>", {}, "application/xhtml+xml");
    if (t == "/json") return (void)c.respond(200, R"({"a":"<p>&amp;</p>"})", {}, "application/json");
    // Written by hand to leave out the Content-Type header; the length of 4 is that of "<p>z".
    if (t == "/none") return (void)c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\n<p>z");
    if (t == "/big") return (void)c.respond(200, big, {}, "text/plain");
    c.respond(500, "?");
  }};
  std::atomic<int> lookups{0};
  uint16_t port() const { return server.port(); }
  // With flip_second_lookup, pub.test answers with the private address from the second lookup on,
  // like a name whose record changes between check and connection. The resolver keeps a pointer to
  // the fixture, so the result must not outlive it.
  WebEnv env(bool flip_second_lookup = false) {
    WebEnv e;
    e.resolve = [this, flip_second_lookup](const std::string& host, uint16_t) -> base::Result<std::vector<std::string>> {
      // The count runs on over all fetches of a fixture, not per fetch.
      int n = ++lookups;
      if (host == "pub.test") return std::vector<std::string>{flip_second_lookup && n > 1 ? "127.0.0.2" : "127.0.0.1"};
      if (host == "priv.test") return std::vector<std::string>{"127.0.0.2"};
      if (host == "empty.test") return std::vector<std::string>{};
      return base::Error("Name or service not known");
    };
    // 127.0.0.1 stands for a public address, 127.0.0.2 for a private one.
    e.blocked = [](std::string_view a) { return a != "127.0.0.1" && is_blocked_ip(a); };
    return e;
  }
  ToolOutput get(const std::string& path, bool flip = false) {
    return fetch_with(Json{{"url", fmt::format("http://pub.test:{}{}", port(), path)}}, env(flip));
  }
};

TEST(WebFetch, PinnedPageAndRedirects) {
  FetchFixture fx;
  const std::string base = fmt::format("http://pub.test:{}", fx.port());
  // The heading names the address the page finally came from, so /keep and /abs show /p.
  EXPECT_EQ(fx.get("/p"), (ToolOutput{"# " + base + "/p\n\nHello&bye", false}));
  EXPECT_EQ(fx.get("/keep"), (ToolOutput{"# " + base + "/p\n\nHello&bye", false}));
  EXPECT_EQ(fx.get("/abs"), (ToolOutput{"# " + base + "/p\n\nHello&bye", false}));
  // The target of a redirect is checked like a first address, and before any connection is made.
  EXPECT_EQ(fx.get("/priv"), (ToolOutput{"사설/내부 주소 접근 차단: priv.test → 127.0.0.2", true}));
  EXPECT_FALSE(fx.priv.touched());

  // Starts the count afresh, or the first lookup of this fetch would already get the flipped
  // address.
  fx.lookups = 0;
  EXPECT_FALSE(fx.get("/p", /*flip=*/true).is_error);
  // One lookup means that the address that passed the check is the one connected to.
  EXPECT_EQ(fx.lookups.load(), 1);
  EXPECT_FALSE(fx.priv.touched());

  // A proxy named by the environment would connect on its own, past the pins.
  const std::string proxy = fmt::format("http://127.0.0.2:{}", fx.priv.port);
  // no_proxy is emptied so that no exemption from outside can hide a use of the proxy.
  testsupport::ScopedEnv p1("http_proxy", proxy), p2("https_proxy", proxy), p3("all_proxy", proxy),
      p4("no_proxy", "");
  EXPECT_EQ(fx.get("/p"), (ToolOutput{"# " + base + "/p\n\nHello&bye", false}));
  EXPECT_FALSE(fx.priv.touched());
}

TEST(WebFetch, Failures) {
  FetchFixture fx;
  // Each of these is an error result. "/rel" fails because its Location, "x", is neither a full
  // address nor a path from the root, and content types are reported in lower case without regard
  // to how the server wrote them.
  struct Case {
    std::string path;
    std::string text;
  } cases[] = {
      {"/rel", "리다이렉트(302) Location 처리 실패"},
      {"/loop", "리다이렉트 6회 초과"},
      {"/404", "HTTP 404 — 페이지를 가져오지 못함"},
      {"/png", "지원하지 않는 콘텐츠 타입(image/png) — HTML/JSON/텍스트만 읽습니다"},
      {"/pdf", "지원하지 않는 콘텐츠 타입(application/pdf) — HTML/JSON/텍스트만 읽습니다"},
  };
  for (const auto& c : cases) EXPECT_EQ(fx.get(c.path), (ToolOutput{c.text, true})) << c.path;
  // These need arguments that get() cannot make, as it builds a pub.test address each time.
  struct Direct {
    Json arguments;
    std::string text;
  } direct[] = {
      {Json::object(), "url 누락"},
      {Json{{"url", "ftp://pub.test/"}}, "http(s) URL 만 지원합니다"},
      {Json{{"url", "http://nowhere.test/"}}, "호스트 해석 실패(nowhere.test): Name or service not known"},
      {Json{{"url", "http://empty.test/"}}, "호스트 해석 결과 없음: empty.test"},
      {Json{{"url", "http://10.1.2.3/"}}, "사설/내부 주소 접근 차단: 10.1.2.3 → 10.1.2.3"},
      {Json{{"url", "http://a b/"}}, "URL 파싱 실패"},
  };
  for (const auto& d : direct) EXPECT_EQ(fetch_with(d.arguments, fx.env()), (ToolOutput{d.text, true})) << d.arguments;
  // Production refuses loopback outright.
  EXPECT_EQ(fetch(Json{{"url", fmt::format("http://127.0.0.1:{}/p", fx.port())}}),
            (ToolOutput{"사설/내부 주소 접근 차단: 127.0.0.1 → 127.0.0.1", true}));
}

TEST(WebFetch, ContentTypes) {
  FetchFixture fx;
  const std::string head = fmt::format("# http://pub.test:{}", fx.port());
  // Plain text is trimmed at both ends but otherwise left alone.
  EXPECT_EQ(fx.get("/csv").text, head + "/csv\n\na,b");
  EXPECT_EQ(fx.get("/none").text, head + "/none\n\n<p>z");  // text, not HTML
  // XHTML goes through the same conversion as HTML, whereas JSON keeps its tags and references.
  EXPECT_EQ(fx.get("/xhtml").text, head + "/xhtml\n\nx\ny");
  EXPECT_EQ(fx.get("/json").text, head + "/json\n\n" + R"({"a":"<p>&amp;</p>"})");
  auto big = fx.get("/big");
  EXPECT_FALSE(big.is_error);
  // Two limits act in turn: the body is cut to kFetchBodyCap bytes, then cap_output shortens that,
  // so the omitted count is reckoned from kFetchBodyCap.
  EXPECT_EQ(big.text, head + "/big\n\n" + cap_output(std::string(kFetchBodyCap, 'x')));
}

}  // namespace
}  // namespace agent::web
