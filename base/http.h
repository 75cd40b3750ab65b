#pragma once
// Blocking HTTP client over libcurl: the one client behind every HTTP-speaking part of
// the application (the model gateway, the recall and web tools, the account service,
// the page fetcher).
//
//   http::Request req;
//   req.url = "https://example.test/v1/x";
//   req.timeouts.connect = std::chrono::seconds(15);
//   TRY_ASSIGN(resp, http::fetch(req));          // whole body, up to body_cap bytes
//
//   http::stream_lines(req, receiver);           // head first, then the body line by line
//
// Time-outs: libcurl has no read time-out of its own, so "read" means no byte received
// for that long and "write" means no upload progress for that long; both are measured
// here. Only http and https are ever spoken, also on redirects. Certificates are always
// verified; a caller may add its own CA certificate.
//
// Failures are base::Error values whose code() is an http::Kind (kind_of reads it back)
// and whose message is the library's error text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace base::http {

// Named after the I/O error kinds that readers of a response body report.
enum class Kind {
  Other = 1,
  TimedOut,
  InvalidInput,       // a malformed chunk of a chunked body
  ConnectionReset,
  ConnectionAborted,
  BrokenPipe,
  UnexpectedEof,      // the connection closed before the body ended
  InvalidData,        // a body line that is not UTF-8 (line reader only)
};

// "TimedOut", "InvalidInput", ... as written in messages.
std::string_view kind_name(Kind kind);
// The kind of an error made by this facility (Other for any other error).
Kind kind_of(const Error& error);

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Timeouts {
  // Zero means none.
  std::chrono::milliseconds connect{0};
  std::chrono::milliseconds read{0};     // no byte received for this long
  std::chrono::milliseconds write{0};    // no upload progress for this long
  std::chrono::milliseconds overall{0};  // the whole exchange
};

// Connections to host:port go only to these addresses (no name lookup), and the
// address actually connected to is checked against them: with pins, every connection
// of the exchange (redirects included) must reach one of the pinned addresses.
struct Pin {
  std::string host;
  uint16_t port = 0;
  std::vector<std::string> addresses;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;   // a name or value with a line break fails the request
  std::string body;  // sent for any method but GET and HEAD
  Timeouts timeouts;
  // 0: redirects off (a 3xx answer is returned as it is); n > 0: follow at most n.
  int max_redirects = 0;
  // Whole-body reading stops quietly after this many bytes.
  size_t body_cap = std::numeric_limits<size_t>::max();
  std::vector<Pin> pins;
  // Extra trusted CA certificate(s), PEM; empty: the system's store.
  std::string ca_pem;
  std::string user_agent;
  // Connect directly even when the environment names a proxy (http_proxy, …): a
  // proxy would make its own connection, past the pins.
  bool no_proxy = false;
  // Keep the connection (and its TLS session) for the next request to the same place
  // that asks the same: for requests repeated on a clock. Ignored with pins.
  bool reuse_connection = false;
};

// A POST of compact JSON text.
Request json_post(std::string url, std::string json_text);
// A POST of application/x-www-form-urlencoded fields.
Request form_post(std::string url, const Headers& fields);
// Percent-encoding of one form value or key.
std::string form_encode(std::string_view text);

struct Head {
  int status = 0;
  Headers headers;  // of the final response, names as sent
  std::string url;  // the final URL after redirects
  // First header of that name, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response : Head {
  std::string body;
  bool truncated = false;  // body_cap was reached
};

// The whole exchange; the body up to body_cap.
Result<Response> fetch(const Request& request);

// Receives a response as it arrives: the head once, then each body line.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // Return false to end the exchange quietly.
  virtual bool on_head(const Head& head) = 0;
  // One line including its "\n" (the last line may lack it); always valid UTF-8.
  // Return false to end the exchange quietly.
  virtual bool on_line(std::string_view line) = 0;
  // Asked between reads, at least every 100 ms, also while no byte arrives; return
  // false to end the exchange quietly (a stop asked for during a stalled stream).
  virtual bool still_wanted() { return true; }
};

// How stream_lines cuts a body, read in pieces of any size, into the lines a
// LineReceiver takes: each line with its "\n", the last one without it, a line that is
// not UTF-8 refused whole. Drivable over bytes alone.
class LineFeed {
 public:
  enum class Outcome { More, Stopped, NotUtf8, TooLong };
  // A line (without its "\n") longer than this ends the stream: a peer that never
  // ends its line cannot make us hold more.
  static constexpr size_t kMaxLine = size_t{64} << 20;

  explicit LineFeed(LineReceiver& receiver, size_t max_line = kMaxLine) : receiver_(receiver), max_line_(max_line) {}

  // The next piece of the body. Stopped: the receiver ended the exchange; NotUtf8: a
  // line was not UTF-8 (and went undelivered); TooLong: a line grew past the cap
  // (undelivered). Each ends the feed.
  Outcome feed(std::string_view piece);
  // The end of the body: a last line without "\n" is delivered.
  Outcome finish();

 private:
  Outcome deliver(std::string_view line);

  LineReceiver& receiver_;
  size_t max_line_;
  std::string line_;  // the incomplete line
};

// Streams the body line by line; a line that is not UTF-8 fails with InvalidData and
// the text "stream did not contain valid UTF-8", a line above LineFeed::kMaxLine with
// InvalidData too. A receiver that ends the exchange
// gets success. Whether a failure came before the head tells the receiver whether
// on_head was called.
Status stream_lines(const Request& request, LineReceiver& receiver);

// Receives a response as it arrives: the head once, then the body's bytes in the
// pieces libcurl reads (any bytes; no text check).
class BodyReceiver {
 public:
  virtual ~BodyReceiver() = default;
  // Return false to end the exchange quietly (e.g. an announced length too large).
  virtual bool on_head(const Head& head) = 0;
  // Return false to end the exchange quietly.
  virtual bool on_data(std::string_view piece) = 0;
};

// Streams the body as bytes, in reads of at most `read_buffer` bytes (0: libcurl's
// default size). body_cap does not apply: the receiver decides when to stop. A
// receiver that ends the exchange gets success.
Status stream_body(const Request& request, BodyReceiver& receiver, size_t read_buffer = 0);

}  // namespace base::http
