/*
 * Checks the HTTP client from URL parsing up to whole fetches over loopback sockets. The table
 * tests call the pure helpers directly. The fetch tests put a scripted listener on a free port,
 * fetch from it and compare both the result and the bytes the listener received. Each connection
 * is served on its own thread, so handlers must tolerate concurrent calls, and state they capture
 * by reference must outlive the server. The TLS tests use a certificate-bearing server instead,
 * except the last, which picks apart the client's first handshake record.
 */
#include "pagedash/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pagedash/net_testing.h"
#include "pagedash/style.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace pagedash::net {
namespace {

using namespace std::chrono_literals;

// A loopback listener that records each request's bytes and lets the test write
// whatever it wants back, byte for byte.
class RawServer {
 public:
  using Handler = std::function<void(int fd, const std::string& request)>;
  // The port in addr stays zero, so the kernel picks a free one and getsockname reads it back. The
  // accept thread starts last because loop() uses the listening socket at once.
  explicit RawServer(Handler handler) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd_, 16);
    thread_ = std::thread([this] { loop(); });
  }
  // The order matters. Shutting the socket down wakes a blocked accept4, and joining the accept
  // thread guarantees that workers_ no longer grows before it is walked. The descriptor is closed
  // last, so its number cannot be reused while a thread still holds it. Joining the workers blocks
  // until every handler has returned, so a handler that waits on a flag must be released first.
  ~RawServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Returns a copy made under the lock, since workers may still be appending.
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void loop() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      // A thread per connection keeps a handler that blocks from holding up the next accept.
      workers_.emplace_back([this, c] {
        std::string req;
        char buf[4096];
        // A request may arrive in several pieces, so reading goes on until the blank line that
        // ends the headers. If the peer closes early, the partial text is still recorded and
        // handed to the handler.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, static_cast<size_t>(n));
        }
        {
          // Recording comes before the handler runs, so once a client has seen a reply, its
          // request is already in requests(). The lock is released before the handler, which may
          // block for long.
          std::lock_guard lock(mu_);
          requests_.push_back(req);
        }
        handler_(c, req);
        ::close(c);
      });
    }
  }
  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> workers_;
  // Guards requests_ only. workers_ needs no lock: the accept thread alone appends to it, and the
  // destructor reads it after joining that thread.
  std::mutex mu_;
  std::vector<std::string> requests_;
};

// send may take only part of the data, so the loop drops what was accepted and goes on.
// MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE would
// end the whole test process.
void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// The lambda holds its own copy of the bytes because it outlives this call, and it gives every
// connection the same answer.
RawServer::Handler reply(std::string bytes) {
  return [bytes](int fd, const std::string&) { send_all(fd, bytes); };
}

// The scheme is lowercased while the host keeps its case. User info and fragment are dropped, the
// query stays in the path, and host_part() leaves out the scheme's default port. A port that is
// not a number stays in the host, so "h:80a" gets port 80, whereas 99999 is numeric but out of
// range and rejects the URL.
TEST(ParseUrl, Table) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* host_part;
  } cases[] = {
      {"https://H:8443/a/b?x=1#f", true, "https", "H", 8443, "/a/b?x=1", "H:8443"},
      {"https://H:443/x", true, "https", "H", 443, "/x", "H"},
      {"HTTPS://h", true, "https", "h", 443, "/", "h"},
      {"http://u:p@h:8080/p", true, "http", "h", 8080, "/p", "h:8080"},
      {"http://h:80a/", true, "http", "h:80a", 80, "/", "h:80a"},
      {"http://Ab.Example/", true, "http", "Ab.Example", 80, "/", "Ab.Example"},
      {"ftp://h/", false, "", "", 0, "", ""},
      {"h/x", false, "", "", 0, "", ""},
      {"http://h:99999/", false, "", "", 0, "", ""},
      {"http://:80/", false, "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    auto u = parse_url(c.url);
    ASSERT_EQ(u.has_value(), c.ok) << c.url;
    // Rejected rows hold only placeholders in the remaining columns.
    if (!u) continue;
    EXPECT_EQ(u->scheme, c.scheme) << c.url;
    EXPECT_EQ(u->host, c.host) << c.url;
    EXPECT_EQ(u->port, c.port) << c.url;
    EXPECT_EQ(u->path, c.path) << c.url;
    EXPECT_EQ(u->host_part(), c.host_part) << c.url;
  }
}

// A relative location replaces whatever follows the last slash of the base, even a slash inside
// the query: "/d/p?a=/b/c" with "n" gives "/d/p?a=/b/n". A base that does not parse yields the
// location unchanged.
TEST(ResolveUrl, Table) {
  struct Case {
    const char* base;
    const char* location;
    const char* want;
  } cases[] = {
      {"http://H:8080/dir/page", "/next", "http://H:8080/next"},
      {"http://H:8080/dir/page", "next.html", "http://H:8080/dir/next.html"},
      {"http://H:8080/dir/page", "//G/x", "http://G/x"},
      {"http://H:8080/dir/page", "https://x/y", "https://x/y"},
      {"http://h/d/p?a=/b/c", "n", "http://h/d/p?a=/b/n"},
      {"nonsense", "n", "n"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_url(c.base, c.location), c.want) << c.location;
  EXPECT_EQ(parse_url("http://G/x")->port, 80);
}

// The first of two matching headers wins, names match in any case, and blanks around name and
// value are trimmed. A header that is present but empty gives "", distinct from nullopt for an
// absent one.
TEST(Header, Table) {
  const std::string head = "HTTP/1.1 200 OK\r\nX: 1\r\nx: 2\r\n  Content-Length :  12 \r\nEmpty:";
  EXPECT_EQ(header(head, "x"), "1");
  EXPECT_EQ(header(head, "CONTENT-LENGTH"), "12");
  EXPECT_EQ(header(head, "empty"), "");
  EXPECT_EQ(header(head, "missing"), std::nullopt);
}

// Sizes are hexadecimal: 1a announces 26 bytes, and 64 announces 100, of which only the ten
// present are returned. An unreadable size line ends decoding but keeps the chunks before it.
TEST(Dechunk, Table) {
  struct Case {
    std::string body;
    std::string want;
  } cases[] = {
      {"1a;name=v\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      {"+3\r\nabc\r\n0\r\n\r\n", "abc"},
      {"3\r\nabcXY2\r\nde\r\n0\r\n", "abcde"},  // the two bytes after data go unchecked
      {"3\r\nabc\r\nzz\r\nmore", "abc"},
      {"64\r\n0123456789", "0123456789"},
      {"3\r\nabc\r\n\xff\r\nxy\r\n", "abc"},
      {" 2 \r\nab\r\n0\r\nTrailer: x\r\n\r\n", "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(dechunk(c.body), c.want) << c.body;
}

TEST(Fetch, SendsExactlyTheRequestBytesAndIgnoresProxies) {
  uint16_t dead = testsupport::closed_port();
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
  // A fetch that honoured these variables would go to the dead port and never reach the server.
  testsupport::ScopedEnv p1("http_proxy", proxy), p2("HTTPS_PROXY", proxy), p3("ALL_PROXY", proxy);
  RawServer server(reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  EXPECT_EQ(fetch(server.url("/a/b?x=1#frag"), 4), "ok");
  EXPECT_EQ(fetch(server.url("/a/../b"), 4), "ok");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(reqs[0], "GET /a/b?x=1 HTTP/1.1\r\nHost: " + host +
                         "\r\nUser-Agent: pagedash/0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  // Eighteen characters reach just past the path, enough to show that dot segments are sent as
  // written.
  EXPECT_EQ(reqs[1].substr(0, 18), "GET /a/../b HTTP/1");
}

// Any 2xx status yields a body, while 300 without a Location, a status line without a code, or
// headers lacking their blank line yield nothing. A Content-Length cuts a longer body, tolerates a
// shorter one, and is ignored when it is not a number.
TEST(Fetch, Framing) {
  struct Case {
    std::string response;
    std::optional<std::string> want;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope", std::nullopt},
      {"HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"HTTP/1.1 299 Odd\r\n\r\nbody", "body"},
      {"HTTP/1.1 300 Choices\r\n\r\nbody", std::nullopt},
      {"HTTP/1.1\r\n\r\nbody", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nok", std::nullopt},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n1a;name=v\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\nzz\r\n", "abc"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n0123456789", "0123456789"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789abcde", "0123456789"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", "01234"},
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nwhole body", "whole body"},
      {"HTTP/1.1 200 OK\r\n\r\nwhole body", "whole body"},
      {"HTTP/1.1 +200 OK\r\n\r\nplus", "plus"},
  };
  for (const auto& c : cases) {
    RawServer server(reply(c.response));
    EXPECT_EQ(fetch(server.url(), 4), c.want) << c.response;
  }
}

TEST(Fetch, Redirects) {
  // /r<n> redirects to /r<n-1>; /r0 answers "ok".
  RawServer server([](int fd, const std::string& req) {
    // Skips the four characters of "GET " and stops at the next space, so "GET /r3 HTTP/1.1" gives
    // "/r3".
    std::string path = req.substr(4, req.find(' ', 4) - 4);
    if (path == "/r0") return send_all(fd, "HTTP/1.1 200 OK\r\n\r\nok");
    if (path == "/nolocation") return send_all(fd, "HTTP/1.1 302 Found\r\n\r\n");
    if (path == "/rel/start") return send_all(fd, "HTTP/1.1 301 Moved\r\nLocation: r0x\r\n\r\n");
    if (path == "/rel/r0x") return send_all(fd, "HTTP/1.1 200 OK\r\n\r\nrelative");
    int n = std::stoi(path.substr(2));
    send_all(fd, "HTTP/1.1 301 Moved\r\nLocation: /r" + std::to_string(n - 1) + "\r\n\r\n");
  });
  // The second argument is the number of redirects allowed: /r5 needs five to reach /r0 and fails
  // with four, /r4 needs exactly four, and /r1 fails with none.
  EXPECT_EQ(fetch(server.url("/r5"), 4), std::nullopt);
  EXPECT_EQ(fetch(server.url("/r4"), 4), "ok");
  EXPECT_EQ(fetch(server.url("/nolocation"), 4), std::nullopt);
  EXPECT_EQ(fetch(server.url("/r1"), 0), std::nullopt);
  EXPECT_EQ(fetch(server.url("/rel/start"), 4), "relative");
}

TEST(Fetch, ReadTimeOutKeepsWhatArrived) {
  // Handlers hold their connections open until this is set, because a close would end the body
  // normally and no timeout would occur. It is declared before the server so that it outlives the
  // workers reading it.
  std::atomic<bool> done{false};
  RawServer server([&](int fd, const std::string& req) {
    if (req.starts_with("GET /body")) send_all(fd, "HTTP/1.1 200 OK\r\n\r\nsome body");
    while (!done) std::this_thread::sleep_for(5ms);
  });
  Timeouts quick{1000ms, 200ms};
  EXPECT_EQ(fetch(server.url("/body"), 4, quick), "some body");
  EXPECT_EQ(fetch(server.url("/silent"), 4, quick), std::nullopt);
  // Must be set before the server goes out of scope, or its destructor would wait forever for the
  // handlers.
  done = true;
}

TEST(Fetch, ConnectionRefusedAndUnresolvableGiveNothing) {
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(testsupport::closed_port()) + "/", 4), std::nullopt);
  // This URL parses, with "h:80a" as its host, so the failure comes after parsing.
  EXPECT_EQ(fetch("http://h:80a/", 4), std::nullopt);
}

TEST(Fetch, SizeCap) {
  const size_t mib = 1024 * 1024;
  RawServer server([&](int fd, const std::string& req) {
    // One MiB on either side of the 32 MiB cap.
    size_t size = req.starts_with("GET /big") ? 33 * mib : 31 * mib;
    send_all(fd, "HTTP/1.1 200 OK\r\n\r\n");
    send_all(fd, std::string(size, 'x'));
  });
  EXPECT_EQ(fetch(server.url("/big"), 4), std::nullopt);
  auto body = fetch(server.url("/small"), 4);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 31 * mib);
}

TEST(Fetch, SizeCapCountsTheWholeResponseToTheByte) {
  ASSERT_EQ(pagedash::net::kResponseCap, size_t{32} << 20);
  const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
  RawServer server([&](int fd, const std::string& req) {
    // The cap covers headers and body together. The head is 19 bytes, so the largest body that
    // passes is 33554432 - 19 = 33554413 bytes, and /over sends one more.
    const size_t size = pagedash::net::kResponseCap - head.size() + (req.starts_with("GET /over") ? 1 : 0);
    send_all(fd, head);
    send_all(fd, std::string(size, 'x'));
  });
  auto at_cap = fetch(server.url("/at"), 4);
  ASSERT_TRUE(at_cap);
  EXPECT_EQ(at_cap->size(), pagedash::net::kResponseCap - head.size());
  EXPECT_EQ(fetch(server.url("/over"), 4), std::nullopt);
}

TEST(Fetch, LinkedSheetsOverLoopbackOnlyWithNetwork) {
  RawServer server([](int fd, const std::string& req) {
    if (req.starts_with("GET /a.css")) return send_all(fd, "HTTP/1.1 200 OK\r\n\r\np{b:2}");
    // The byte 0xff is not valid UTF-8 and must come out as the replacement character, ef bf bd.
    if (req.starts_with("GET /u.css")) return send_all(fd, "HTTP/1.1 200 OK\r\n\r\np{c:\xff}");
    send_all(fd, "HTTP/1.1 404 Not Found\r\n\r\np{d:4}");
  });
  std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  auto doc = Document::parse("<style>p{a:1}</style><link rel='Stylesheet alternate' href='" + base +
                             "/a.css'><link rel=stylesheet href='" + base + "/missing.css'><link rel=stylesheet href='" +
                             base + "/u.css'><p id=p></p>");
  DomNode p = find_by_id(doc->root(), "p");
  // Without network only the inline style and the margin apply, and the server must have seen no
  // request.
  EXPECT_EQ(combined_decls(p, build_rules(doc->root(), false)), "margin:10px 0;a:1;");
  EXPECT_TRUE(server.requests().empty());
  // The sheets apply in document order, and the 404 answer's d:4 is left out although it has a
  // body.
  EXPECT_EQ(combined_decls(p, build_rules(doc->root(), true)), "margin:10px 0;a:1;b:2;c:\xef\xbf\xbd;");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0].starts_with("GET /a.css "));
  EXPECT_TRUE(reqs[1].starts_with("GET /missing.css "));
  EXPECT_TRUE(reqs[2].starts_with("GET /u.css "));
}

TEST(FetchTls, UntrustedCertificateGivesNothing) {
  testsupport::HttpServer server([](const testsupport::HttpRequest&, testsupport::HttpConnection& c) {
    c.respond(200, "secret");
  }, {.tls = true});
  // The server's certificate has not been added as a trust anchor here, so the handshake must fail
  // and the body must not come through.
  EXPECT_EQ(fetch("https://localhost:" + std::to_string(server.port()) + "/", 4), std::nullopt);
  EXPECT_EQ(tls_config_builds(), 1);
}

TEST(FetchTls, TrustedAnchorConcurrentFetchesBuildConfigOnce) {
  testsupport::HttpServer server([](const testsupport::HttpRequest& req, testsupport::HttpConnection& c) {
    // One MiB exceeds what a single TLS record can carry, so the client has to join many records.
    c.respond(200, req.target == "/big" ? std::string(1 << 20, 'x') : std::string("tls body"));
  }, {.tls = true});
  testing::add_trust_anchor(server.cert_pem());
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/";
  std::vector<std::optional<std::string>> results(8);
  std::vector<std::thread> threads;
  // Each thread writes only its own element of a vector sized beforehand, so no lock is needed;
  // the joins come before any result is read.
  for (size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = fetch(url, 4); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, "tls body");
  EXPECT_EQ(tls_config_builds(), 1);
  EXPECT_EQ(fetch("https://127.0.0.1:" + std::to_string(server.port()) + "/", 4), "tls body");
  auto big = fetch(url + "big", 4);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 1u << 20);
}

TEST(FetchTls, ClientHelloOffersTheConfiguredSuitesAndGroups) {
  // RawServer waits for a blank line, which a ClientHello never has: capture the first
  // record with a plain listener instead.
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(lfd, 1);
  std::string captured;
  // Takes one read and closes without answering, so the fetch below fails once its hello has been
  // captured.
  std::thread t([&] {
    int c = ::accept(lfd, nullptr, nullptr);
    char buf[4096];
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n > 0) captured.assign(buf, static_cast<size_t>(n));
    ::close(c);
  });
  EXPECT_EQ(fetch("https://localhost:" + std::to_string(ntohs(addr.sin_port)) + "/", 4), std::nullopt);
  t.join();
  ::close(lfd);
  // Offset 43 holds the session id length: 5 bytes of record header, 4 of handshake header, 2 of
  // version and 32 of random come before it.
  ASSERT_GT(captured.size(), 43u);
  ASSERT_EQ(captured[0], 0x16);  // handshake record
  // Cipher suites follow the session id.
  size_t pos = 5 + 4 + 2 + 32;
  // char may be signed, so without the cast a byte of 0x80 or above would widen to a huge value.
  size_t sid = static_cast<uint8_t>(captured[pos]);
  pos += 1 + sid;
  // The length is big-endian and counts bytes, two per suite: the ten suites expected below make
  // 20.
  size_t n = (static_cast<uint8_t>(captured[pos]) << 8) | static_cast<uint8_t>(captured[pos + 1]);
  pos += 2;
  std::vector<uint16_t> suites;
  for (size_t i = 0; i < n; i += 2) {
    suites.push_back(static_cast<uint16_t>((static_cast<uint8_t>(captured[pos + i]) << 8) |
                                           static_cast<uint8_t>(captured[pos + i + 1])));
  }
  // Compared as a sequence, so a change in the order of preference fails as well.
  std::vector<uint16_t> want = {0x1301, 0x1302, 0x1303, 0xc02b, 0xc02c, 0xcca9, 0xc02f, 0xc030, 0xcca8, 0x00ff};
  EXPECT_EQ(suites, want);
  // The groups extension lists X25519, P-256, P-384 in that order.
  EXPECT_NE(captured.find(std::string("\x00\x06\x00\x1d\x00\x17\x00\x18", 8)), std::string::npos);
  EXPECT_NE(captured.find("localhost"), std::string::npos);
  EXPECT_NE(captured.find(std::string("\x00\x09\x08http/1.1", 12)), std::string::npos);
}

}  // namespace
}  // namespace pagedash::net
