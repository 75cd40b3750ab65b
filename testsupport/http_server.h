#pragma once
// A loopback HTTP/1.1 server for tests: fake model gateways, fake services, fixture
// web servers. Listens on 127.0.0.1 on a free port; every connection carries one
// request, handled on its own thread by the test's handler, which writes the answer
// (or misbehaves: stalls, writes broken chunks, resets the connection).
//
//   testsupport::HttpServer server([](const HttpRequest& req, HttpConnection& c) {
//     c.respond(200, "hello");
//   });
//   fetch(server.url() + "/x");
//
// With tls set, the server speaks HTTPS with a throwaway self-signed certificate for
// "localhost" and 127.0.0.1 (cert_pem()).
//
// Scripts describe one scripted answer in text, one step per line (see parse_script);
// tests and the developer probe share the format.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace testsupport {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  HttpHeaders headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

class HttpConnection {
 public:
  struct Impl;
  explicit HttpConnection(Impl* impl) : impl_(impl) {}

  // Raw bytes on the connection; false once the peer is gone.
  bool write(std::string_view raw);
  // A complete answer with Content-Length and "Connection: close".
  bool respond(int status, std::string_view body, const HttpHeaders& headers = {},
               std::string_view content_type = "text/plain; charset=utf-8");
  // A chunked answer: head now, then chunk() per piece, then end_chunked().
  bool start_chunked(int status, const HttpHeaders& headers = {},
                     std::string_view content_type = "text/event-stream");
  bool chunk(std::string_view data);
  bool end_chunked();
  // Closes with a TCP reset (SO_LINGER 0).
  void reset();
  // Waits up to `max` or until the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds max);
  // Waits until the peer closes the connection (or `max` passes, or the server stops).
  void wait_peer_closed(std::chrono::milliseconds max);

 private:
  Impl* impl_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConnection&)>;

struct HttpServerOptions {
  bool tls = false;
  // Keeps every request for `requests()`; runs of thousands of requests turn it off,
  // so that the server's memory stays flat.
  bool record = true;
};

class HttpServer {
 public:
  explicit HttpServer(HttpHandler handler, HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:<port>" (https with tls).
  std::string url() const;
  // Every request received so far, in order (none when not recorded).
  std::vector<HttpRequest> requests() const;
  // The self-signed certificate (PEM) of a TLS server; empty otherwise.
  const std::string& cert_pem() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
uint16_t closed_port();

// One step of a scripted answer. Script text, one step per line ("#" lines and blank
// lines are skipped; TEXT takes the escapes \n \r \t \\ \xHH):
//   status N         the answer's status (default 200); an answer with data/line/chunk
//                    steps is sent chunked as text/event-stream
//   header NAME VAL  an extra header
//   body TEXT        a plain answer with this body (Content-Length)
//   data TEXT        one chunk "data: TEXT\n\n"
//   line TEXT        one chunk "TEXT\n"
//   chunk TEXT       one chunk of exactly TEXT
//   raw TEXT         bytes written as they are (e.g. a broken chunk-size line)
//   sleep MS         a pause
//   reset            a TCP reset; nothing more is sent
//   close            a close without the last chunk; nothing more is sent
struct ScriptStep {
  enum class Op { Status, Header, Body, Chunk, Raw, Sleep, Reset, Close };
  Op op;
  std::string text;  // chunk/raw bytes, body, header value
  std::string name;  // header name
  int number = 0;    // status, milliseconds
};

base::Result<std::vector<ScriptStep>> parse_script(std::string_view text);
// Plays a script as the answer on one connection.
void play_script(const std::vector<ScriptStep>& script, HttpConnection& connection);

}  // namespace testsupport
