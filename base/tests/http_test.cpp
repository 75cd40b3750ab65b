/*
 * Drives the HTTP client over loopback: fetch for whole answers, stream_lines for answers taken
 * line by line, and LineFeed by itself with no socket. A handler given to HttpServer usually plays
 * the peer, and the test then checks the answer, the kind of the error or the requests the server
 * recorded. Raw sockets stand in where the peer must never read or must keep its connections open.
 * Collect puts the head and the lines into one list, so a single comparison checks both content
 * and order.
 */
#include "base/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/http_server.h"

namespace http = base::http;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using namespace std::chrono_literals;

namespace {

struct Collect : http::LineReceiver {
  std::vector<std::string> events;
  // Number of lines after which on_line asks to stop; a negative value means no limit.
  int stop_after = -1;
  bool on_head(const http::Head& head) override {
    events.push_back("head " + std::to_string(head.status));
    return true;
  }
  bool on_line(std::string_view line) override {
    events.emplace_back(line);
    // The head holds the first slot, hence the - 1. With stop_after = 1 the first line makes the
    // size 2, and 1 < 1 is false: the line is kept and the stream ends.
    return stop_after < 0 || static_cast<int>(events.size()) - 1 < stop_after;
  }
};

http::Request get_request(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.timeouts.connect = 5s;
  r.timeouts.read = 5s;
  return r;
}

TEST(Http, PinnedHostReachesTheLoopbackServerWithoutNameLookup) {
  HttpServer server([](const HttpRequest& req, HttpConnection& c) { c.respond(200, "pinned " + *req.header("host")); });
  auto req = get_request("http://gw.test:" + std::to_string(server.port()) + "/");
  // Names under .test are reserved and have no public address, so the request can arrive only
  // through this pin. The Host header still carries the name, as the echoed body shows.
  req.pins.push_back({"gw.test", server.port(), {"127.0.0.1"}});
  auto resp = http::fetch(req);
  ASSERT_TRUE(resp.ok()) << resp.error().chain();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(resp->body, "pinned gw.test:" + std::to_string(server.port()));
}

TEST(Http, RedirectsOffReturnTheAnswerAndOnFollowAtMostTheCount) {
  HttpServer server([](const HttpRequest& req, HttpConnection& c) {
    // /r3 -> /r2 -> /r1 -> /r0, which answers; /ftp points at another protocol.
    if (req.target == "/ftp") return (void)c.respond(302, "", {{"Location", "ftp://127.0.0.1/x"}});
    // Reads the single digit after "/r", so "/r3" gives 3 and sends the client on to "/r2".
    int n = req.target[2] - '0';
    if (n == 0) return (void)c.respond(200, "arrived");
    c.respond(302, "moved", {{"Location", "/r" + std::to_string(n - 1)}});
  });
  auto off = http::fetch(get_request(server.url() + "/r3"));
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->status, 302);
  EXPECT_EQ(off->header("location"), "/r2");
  EXPECT_EQ(off->body, "moved");

  auto req = get_request(server.url() + "/r3");
  // From /r3 to /r0 is exactly three hops. With a limit of 2 the fetch fails instead of handing
  // back the last 302.
  req.max_redirects = 3;
  auto on = http::fetch(req);
  ASSERT_TRUE(on.ok()) << on.error().chain();
  EXPECT_EQ(on->status, 200);
  EXPECT_EQ(on->body, "arrived");
  EXPECT_EQ(on->url, server.url() + "/r0");

  req.max_redirects = 2;
  EXPECT_FALSE(http::fetch(req).ok());

  auto ftp = get_request(server.url() + "/ftp");
  // A limit of 5 leaves ample room for the one hop, so the count cannot be what makes this fail.
  ftp.max_redirects = 5;
  EXPECT_FALSE(http::fetch(ftp).ok());
  auto direct = get_request("ftp://127.0.0.1/x");
  EXPECT_FALSE(http::fetch(direct).ok());
}

TEST(Http, OverallTimeOutFires) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.start_chunked(200);
    // A trickle keeps the read time-out from firing; only the overall one can.
    for (int i = 0; i < 200 && c.chunk("x"); ++i) c.pause(20ms);
  });
  auto req = get_request(server.url());
  // The server trickles for up to 200 * 20ms = 4s, so this limit falls well inside it, while the
  // read time-out stays at 5s.
  req.timeouts.overall = 150ms;
  auto resp = http::fetch(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(http::kind_of(resp.error()), http::Kind::TimedOut);
}

TEST(Http, ReadTimeOutMeansNoByteForThatLong) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("first\n");
    // Holds the chunked body unfinished with the connection open, so the client meets silence and
    // not an end of stream.
    c.wait_peer_closed(10s);
  });
  auto req = get_request(server.url());
  req.timeouts.read = 100ms;
  Collect got;
  auto st = http::stream_lines(req, got);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(http::kind_of(st.error()), http::Kind::TimedOut);
  // What arrived before the time-out has already reached the receiver.
  EXPECT_EQ(got.events, (std::vector<std::string>{"head 200", "first\n"}));
}

TEST(Http, WriteTimeOutMeansNoUploadProgressForThatLong) {
  // A peer that accepts and never reads: the upload stalls once the socket buffers fill.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left at 0, so the kernel picks a free one at bind; getsockname below reads it
  // back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening is enough for the client to connect: the kernel completes the handshake although
  // accept is never called.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  auto req = http::json_post("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", std::string(16 << 20, 'x'));
  req.timeouts.write = 200ms;
  // Kept far above the write limit, so that a read time-out cannot be what ends the call.
  req.timeouts.read = 60s;
  auto resp = http::fetch(req);
  ::close(fd);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(http::kind_of(resp.error()), http::Kind::TimedOut);
}

TEST(Http, BodyCapEndsReadingQuietly) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, std::string(100000, 'a')); });
  auto req = get_request(server.url());
  req.body_cap = 100;
  auto resp = http::fetch(req);
  ASSERT_TRUE(resp.ok());
  EXPECT_EQ(resp->body.size(), 100u);
  // The flag tells a body cut at the cap from one that was really 100 bytes long.
  EXPECT_TRUE(resp->truncated);
}

TEST(Http, TlsIsVerifiedAndTrustsOnlyTheGivenCertificate) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "secret"); }, {.tls = true});
  auto req = get_request(server.url() + "/");
  auto refused = http::fetch(req);
  EXPECT_FALSE(refused.ok());
  // The same request is sent again with only the certificate added, so the certificate alone
  // accounts for the different result.
  req.ca_pem = server.cert_pem();
  auto resp = http::fetch(req);
  ASSERT_TRUE(resp.ok()) << resp.error().chain();
  EXPECT_EQ(resp->body, "secret");
}

TEST(Http, StreamDeliversHeadThenLinesAndStopsWhenAsked) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.start_chunked(200);
    c.chunk("a\r\nb");
    // The line "bc" spans two chunks and must arrive whole. Line ends are kept as sent, an empty
    // line counts as a line, and "last" is delivered without one.
    c.chunk("c\n\nlast");
    c.end_chunked();
  });
  Collect all;
  ASSERT_TRUE(http::stream_lines(get_request(server.url()), all).ok());
  EXPECT_EQ(all.events, (std::vector<std::string>{"head 200", "a\r\n", "bc\n", "\n", "last"}));

  Collect some;
  some.stop_after = 1;
  ASSERT_TRUE(http::stream_lines(get_request(server.url()), some).ok());
  EXPECT_EQ(some.events, (std::vector<std::string>{"head 200", "a\r\n"}));
}

TEST(Http, LineFeedGivesTheSameLinesForAnySplitAndRefusesALineThatIsNotText) {
  // "한" is three bytes: every split below cuts through it or its line somewhere.
  const std::string body = "a\r\n\xed\x95\x9c\n\nlast";
  const std::vector<std::string> lines = {"a\r\n", "\xed\x95\x9c\n", "\n", "last"};
  // The body is 12 bytes, so the steps run from one byte at a time up to a single read of
  // everything.
  for (size_t step = 1; step <= body.size(); ++step) {
    Collect got;
    http::LineFeed feed(got);
    for (size_t at = 0; at < body.size(); at += step) {
      ASSERT_EQ(feed.feed(std::string_view(body).substr(at, step)), http::LineFeed::Outcome::More);
    }
    // Nothing ends "last" with a "\n", so it is finish that delivers it.
    EXPECT_EQ(feed.finish(), http::LineFeed::Outcome::More);
    EXPECT_EQ(got.events, lines) << "reads of " << step;
  }
  Collect got;
  http::LineFeed feed(got);
  EXPECT_EQ(feed.feed("ok\n\xed\x95"), http::LineFeed::Outcome::More);
  // Two of the three bytes were still acceptable as a character cut by a read; the "\n" closes the
  // line and makes them invalid.
  EXPECT_EQ(feed.feed("\n"), http::LineFeed::Outcome::NotUtf8);
  EXPECT_EQ(got.events, std::vector<std::string>{"ok\n"});

  // A line of the cap's length passes, with or without its "\n"; one byte more, in any
  // split, ends the feed before it is kept.
  Collect capped;
  http::LineFeed at_cap(capped, 4);
  // "abcd" is 4 bytes without its "\n". "wx" stays pending, and "yz" brings that line to exactly 4
  // as well.
  EXPECT_EQ(at_cap.feed("abcd\nwx"), http::LineFeed::Outcome::More);
  EXPECT_EQ(at_cap.feed("yz"), http::LineFeed::Outcome::More);
  EXPECT_EQ(at_cap.finish(), http::LineFeed::Outcome::More);
  EXPECT_EQ(capped.events, (std::vector<std::string>{"abcd\n", "wxyz"}));
  // "ab" then "cde" holds 5 bytes with no "\n", so the limit must act before the line ends. In the
  // last case "ok\n" has been delivered by the time the "e" goes over.
  for (const auto& pieces : {std::vector<std::string>{"abcde\n"}, std::vector<std::string>{"ab", "cde"},
                             std::vector<std::string>{"ok\nabcd", "e\n"}}) {
    Collect over;
    http::LineFeed one_more(over, 4);
    http::LineFeed::Outcome last = http::LineFeed::Outcome::More;
    for (const auto& piece : pieces) {
      last = one_more.feed(piece);
      if (last != http::LineFeed::Outcome::More) break;
    }
    EXPECT_EQ(last, http::LineFeed::Outcome::TooLong) << pieces.size() << " pieces";
    EXPECT_TRUE(over.events.empty() || over.events == std::vector<std::string>{"ok\n"});
  }
}

TEST(Http, StreamFailuresCarryTheirKind) {
  struct Case {
    // "\n" parts the steps of the script, while "\\r" reaches the script parser as an escape. "zz"
    // is no hexadecimal chunk size; "10" announces 16 bytes, of which "half" supplies 4 before the
    // close.
    const char* script;
    http::Kind kind;
  } cases[] = {
      {"line ok\nraw zz\\r\\nbroken\\r\\n", http::Kind::InvalidInput},
      {"line ok\nraw 10\\r\\nhalf\nclose", http::Kind::UnexpectedEof},
      {"line ok\nsleep 50\nreset", http::Kind::ConnectionReset},
      {"line ok\nline \\xff\\xfe", http::Kind::InvalidData},
  };
  for (const Case& c : cases) {
    auto script = testsupport::parse_script(c.script);
    ASSERT_TRUE(script.ok()) << c.script;
    HttpServer server([&](const HttpRequest&, HttpConnection& conn) { testsupport::play_script(*script, conn); });
    Collect got;
    auto st = http::stream_lines(get_request(server.url()), got);
    ASSERT_FALSE(st.ok()) << c.script;
    EXPECT_EQ(http::kind_name(http::kind_of(st.error())), http::kind_name(c.kind)) << c.script << ": " << st.error().chain();
    // Slot 0 is the head. Each script sends a good line first, and the later failure must not take
    // it back.
    EXPECT_EQ(got.events.at(1), "ok\n") << c.script;
    if (c.kind == http::Kind::InvalidData) {
      EXPECT_EQ(st.error().outermost(), "stream did not contain valid UTF-8");
    }
  }
}

TEST(Http, PostsCarryHeadersAndBodies) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "ok"); });
  auto json = http::json_post(server.url() + "/j", R"({"a":1})");
  json.headers.emplace_back("authorization", "Bearer ");
  ASSERT_TRUE(http::fetch(json).ok());
  ASSERT_TRUE(http::fetch(http::form_post(server.url() + "/f", {{"q", "a b&c"}, {"k", "é"}})).ok());
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].body, R"({"a":1})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer ");
  // In form encoding a space becomes "+", and the "&" inside a value becomes %26 so that it cannot
  // be read as the separator. "é" is escaped as its two UTF-8 bytes.
  EXPECT_EQ(reqs[1].body, "q=a+b%26c&k=%C3%A9");
  EXPECT_EQ(reqs[1].header("content-type"), "application/x-www-form-urlencoded");
}

TEST(Http, HeaderWithALineBreakIsRefusedBeforeAnythingIsSent) {
  HttpServer server([](const HttpRequest&, HttpConnection& c) { c.respond(200, "ok"); });
  auto req = get_request(server.url());
  // Sent as it stands, the line break would end this header and start a second one. The error text
  // names the header and leaves out its value.
  req.headers.emplace_back("authorization", "Bearer x\r\nx-injected: 1");
  auto resp = http::fetch(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().outermost(), "invalid header 'authorization'");
  EXPECT_TRUE(server.requests().empty());
}

// A server that answers every request on a connection and keeps the connection open,
// counting the connections it accepted.
class KeepAliveServer {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns. The checks are EXPECT because ASSERT contains a return, which a
  // constructor does not allow.
  KeepAliveServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~KeepAliveServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Shutting down the listener makes accept4 fail, which ends serve. Only after this join may
    // fds_ and connections_ be read without a lock, as serve appends to both.
    thread_.join();
    // A kept connection stays open on the client's side: ended from here.
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    // The shutdown wakes each blocked read with 0. Descriptors are closed only after the joins, so
    // that no thread is left reading a number that has been reused.
    for (auto& t : connections_) t.join();
    for (int fd : fds_) ::close(fd);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    while (true) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++accepted_;
      fds_.push_back(fd);
      // Takes fd by value and touches no member, so it is unaffected when the vectors grow.
      connections_.emplace_back([fd] {
        std::string got;
        char buf[1024];
        while (true) {
          const ssize_t n = ::read(fd, buf, sizeof buf);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
          // One read may hold part of a request or several. Each blank line ends one, which holds
          // only for requests without a body, such as the HEAD ones sent here.
          for (size_t end; (end = got.find("\r\n\r\n")) != std::string::npos;) {
            got.erase(0, end + 4);
            // With the connection left open, the zero length is what tells the client that the
            // answer is complete.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
            if (::write(fd, answer.data(), answer.size()) < 0) break;
          }
        }
      });
    }
  }
  int listener_ = -1;
  uint16_t port_ = 0;
  // Atomic because the test reads it while serve is still running.
  std::atomic<int> accepted_{0};
  std::thread thread_;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
};

// A request repeated on a clock (a health probe) may keep its connection for the next;
// any other request opens its own.
TEST(Http, RequestsThatAskToReuseAConnectionShareOne) {
  struct Case {
    bool reuse;
    int connections;
  } cases[] = {{true, 1}, {false, 3}};
  for (const auto& c : cases) {
    KeepAliveServer server;
    for (int i = 0; i < 3; ++i) {
      // Built anew on each turn, so a shared connection has to outlive the request that opened it.
      http::Request request = get_request(server.url());
      request.method = "HEAD";
      request.reuse_connection = c.reuse;
      auto answer = http::fetch(request);
      ASSERT_TRUE(answer.ok()) << answer.error().chain();
      EXPECT_EQ(answer->status, 200);
    }
    // serve counts a connection before starting the thread that answers it, so after three answers
    // no wait is needed here.
    EXPECT_EQ(server.accepted(), c.connections) << c.reuse;
  }
}

TEST(Http, RefusedConnectionIsAnError) {
  auto resp = http::fetch(get_request("http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/"));
  ASSERT_FALSE(resp.ok());
  EXPECT_FALSE(resp.error().outermost().empty());
}

}  // namespace
