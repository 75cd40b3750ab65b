/*
 * Runs http::stream_body against a local HttpServer and records in Bytes what the receiver is
 * given: the head first, then the body in pieces. The receiver steers the exchange by its return
 * values, and a false from on_head or on_data ends it while the call still reports ok. Failures on
 * the wire come back as an error with a kind, after the bytes that did arrive were delivered.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/http.h"
#include "testsupport/http_server.h"

namespace http = base::http;
using testsupport::HttpConnection;
using testsupport::HttpRequest;
using testsupport::HttpServer;
using namespace std::chrono_literals;

namespace {

struct Bytes : http::BodyReceiver {
  int heads = 0;
  int status = 0;
  // Stays empty when the answer has no such header, as with a chunked body.
  std::optional<std::string> length;
  std::string body;
  size_t largest_piece = 0;
  size_t stop_at = SIZE_MAX;     // end the exchange once this many bytes arrived
  bool refuse_head = false;
  bool on_head(const http::Head& head) override {
    ++heads;
    status = head.status;
    length = head.header("content-length");
    return !refuse_head;
  }
  bool on_data(std::string_view piece) override {
    largest_piece = std::max(largest_piece, piece.size());
    body.append(piece);
    // The piece is kept before the limit is tested, so the body may run past stop_at by part of a
    // piece.
    return body.size() < stop_at;
  }
};

http::Request get(std::string url) {
  http::Request r;
  r.url = std::move(url);
  r.timeouts.connect = 5s;
  r.timeouts.read = 5s;
  return r;
}

// Every byte value, many times over: nothing is taken for text.
std::string binary_body(size_t size) {
  std::string s(size, '\0');
  // The i / 256 term shifts each block of 256 by one: byte 0 is 0 and byte 256 is 1, so
  // neighbouring blocks differ.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xff);
  return s;
}

TEST(HttpBodyStream, DeliversHeadOnceThenEveryByteInBoundedPieces) {
  const std::string body = binary_body(3 << 20);
  HttpServer server([&](const HttpRequest& req, HttpConnection& c) {
    if (req.target == "/chunked") {
      c.start_chunked(200, {}, "application/octet-stream");
      c.chunk(std::string_view(body).substr(0, 1000));
      // This chunk is over 3 MB, so the 65536 limit on a piece has to come from the client, not
      // from how the server cut the body.
      c.chunk(std::string_view(body).substr(1000));
      c.end_chunked();
      return;
    }
    c.respond(200, body, {}, "application/octet-stream");
  });
  for (std::string path : {"/plain", "/chunked"}) {
    Bytes got;
    auto st = http::stream_body(get(server.url() + path), got, 65536);
    ASSERT_TRUE(st.ok()) << path << ": " << st.error().chain();
    EXPECT_EQ(got.heads, 1) << path;
    EXPECT_EQ(got.status, 200) << path;
    EXPECT_EQ(got.length.has_value(), path == "/plain") << path;
    // Compared inside EXPECT_TRUE so that a mismatch prints a size and not megabytes of binary.
    EXPECT_TRUE(got.body == body) << path << ": " << got.body.size() << " bytes";
    EXPECT_LE(got.largest_piece, 65536u) << path;
  }
}

TEST(HttpBodyStream, ReceiverEndsTheExchangeQuietlyAtHeadOrMidBody) {
  const std::string body = binary_body(4 << 20);
  HttpServer server([&](const HttpRequest&, HttpConnection& c) { c.respond(200, body, {}, "application/octet-stream"); });

  Bytes at_head;
  at_head.refuse_head = true;
  ASSERT_TRUE(http::stream_body(get(server.url()), at_head).ok());
  EXPECT_EQ(at_head.heads, 1);
  EXPECT_EQ(at_head.length, std::to_string(body.size()));
  EXPECT_TRUE(at_head.body.empty());

  Bytes mid;
  mid.stop_at = 100000;
  ASSERT_TRUE(http::stream_body(get(server.url()), mid, 65536).ok());
  EXPECT_GE(mid.body.size(), 100000u);
  // With pieces of at most 65536 the body ends below 100000 + 65536 bytes, far short of the 4 MiB
  // on offer.
  EXPECT_LT(mid.body.size(), body.size());
}

TEST(HttpBodyStream, FailuresAfterTheHeadCarryTheirKind) {
  struct Case {
    const char* name;
    http::Kind kind;
  } cases[] = {{"close", http::Kind::UnexpectedEof}, {"stall", http::Kind::TimedOut}};
  for (const Case& c : cases) {
    HttpServer server([&](const HttpRequest&, HttpConnection& conn) {
      // The head promises 100 bytes and two follow. For "close" the handler then returns; for
      // "stall" it holds the connection for 5s, well past the 200ms read time-out set below.
      conn.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nab");
      if (std::string_view(c.name) == "stall") conn.pause(5s);
    });
    Bytes got;
    auto request = get(server.url());
    request.timeouts.read = 200ms;
    auto st = http::stream_body(request, got);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_EQ(http::kind_name(http::kind_of(st.error())), http::kind_name(c.kind)) << st.error().chain();
    EXPECT_EQ(got.heads, 1);
    EXPECT_EQ(got.body, "ab");
  }
}

}  // namespace
