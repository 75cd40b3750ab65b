/*
 * Runs a small HTTP/1.1 server on the loopback interface, with TLS if asked, and plays scripted
 * responses through it. An acceptor thread gives each connection its own thread, which reads one
 * request, records it if wanted, runs the handler and closes. These threads hold plain pointers to
 * the shared State, so the destructor joins them before that state goes away. Scripts are parsed
 * into steps first; playing them sends the response headers only when a step needs them.
 */
#include "testsupport/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include <fmt/format.h>

namespace testsupport {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// A throwaway self-signed certificate for localhost and 127.0.0.1.
struct SelfSigned {
  // Both are owned here and freed in the destructor; the TLS context takes its own references.
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem;
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), static_cast<long>(time(nullptr)));
    // Valid from an hour ago, to tolerate clock differences, until one day from now.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate needs.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // Clients match the host against the alternative names, and CA:TRUE lets a test install the
    // certificate as its own trust root.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signed last, because the signature covers the names, dates, key and extensions set above.
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The data pointer refers to memory inside the BIO, so the text is copied before the BIO is
    // freed.
    pem.assign(data, static_cast<size_t>(len));
    BIO_free(bio);
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

}  // namespace

// Returns the first header whose name matches regardless of case; later duplicates stay reachable
// through `headers`.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Shared by the acceptor, the connection threads and the public methods. `mu` guards the requests,
// open descriptors and thread list; the handler, port and TLS fields are set before the acceptor
// starts and then read without it.
struct HttpServer::State {
  HttpHandler handler;
  int listen_fd = -1;
  uint16_t port = 0;
  bool tls = false;
  std::unique_ptr<SelfSigned> cert;
  SSL_CTX* ssl_ctx = nullptr;

  // Atomic because the polling loops read it without taking `mu`.
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::condition_variable cv;
  std::vector<HttpRequest> requests;
  bool record = true;
  // Descriptors of live connections, kept so the destructor can shut them down and unblock their
  // threads.
  std::list<int> open_fds;
  // One thread per connection; finished ones are joined as the acceptor goes, so a
  // long test's server does not keep the stack of every connection it ever served.
  struct Worker {
    std::thread thread;
    // Set as the thread's last act, after it has finished with `mu`. That is why reap_finished()
    // can join while holding the lock without a deadlock.
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> threads;
  std::thread acceptor;

  // Joins the connection threads that have ended (call with `mu` held).
  void reap_finished() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
};

// One connection, living on the stack of its thread in serve_connection(). `ssl` stays null for
// plain HTTP.
struct HttpConnection::Impl {
  HttpServer::State* state;
  int fd;
  SSL* ssl = nullptr;
  bool closed = false;

  // Loops because a send may accept only part of the data. False means the connection is closed or
  // the write failed, possibly after some bytes went out.
  bool write_all(std::string_view data) {
    if (closed) return false;
    while (!data.empty()) {
      ssize_t n;
      if (ssl) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
        if (n <= 0) return false;
      } else {
        // MSG_NOSIGNAL makes a vanished peer an error return here instead of a SIGPIPE that would
        // end the test process.
        n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // Waits in slices of 50 ms so that a stopping server is noticed even when the peer sends
  // nothing. Gives -1 on stopping, and zero or less at the end of the stream or on an error.
  ssize_t read_some(char* buf, size_t size) {
    while (true) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (state->stopping) return -1;
      if (r == 0) continue;
      if (r < 0 && errno == EINTR) continue;
      if (ssl) return SSL_read(ssl, buf, static_cast<int>(size));
      ssize_t n = ::recv(fd, buf, size, 0);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  }

  // Reads up to the blank line, splits the head, then reads the body by its Content-Length. Gives
  // nothing when the peer leaves early, the server stops or the request line has no space.
  std::optional<HttpRequest> read_request() {
    std::string data;
    char buf[8192];
    size_t head_end;
    // The search covers all data so far, since the four-byte terminator may be split between two
    // reads.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = read_some(buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      data.append(buf, static_cast<size_t>(n));
    }
    HttpRequest req;
    std::string_view head(data.data(), head_end);
    size_t eol = head.find("\r\n");
    std::string_view first = head.substr(0, eol);
    size_t sp1 = first.find(' ');
    // Without a first space, `sp1 + 1` wraps to 0, which is still a valid start; the next line
    // then rejects the request.
    size_t sp2 = first.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos) return std::nullopt;
    req.method = std::string(first.substr(0, sp1));
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters from
    // index 4.
    req.target = std::string(first.substr(sp1 + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp1 - 1));
    std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
    size_t content_length = 0;
    while (!rest.empty()) {
      size_t e = rest.find("\r\n");
      std::string_view line = rest.substr(0, e);
      // The last header line has no line break of its own, because `head` ends before the blank
      // line.
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e + 2);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
      if (iequals(line.substr(0, colon), "content-length")) {
        content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
      }
    }
    // The reads above may have gone past the headers, so the body starts with what is already here
    // and the loop fetches only the rest.
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
      ssize_t n = read_some(buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      req.body.append(buf, static_cast<size_t>(n));
    }
    return req;
  }

  // Only the first call acts, so serve_connection() can close unconditionally even after the
  // handler has reset the connection.
  void close_now(bool rst) {
    if (closed) return;
    closed = true;
    if (rst) {
      // Lingering for zero seconds makes close() drop unsent data and send a TCP reset instead of
      // an orderly end.
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (ssl) {
      SSL_shutdown(ssl);
    }
    {
      // The descriptor leaves the list before it is closed. Afterwards the kernel may reuse its
      // number, and the destructor could shut down an unrelated socket.
      std::lock_guard<std::mutex> lock(state->mu);
      state->open_fds.remove(fd);
    }
    ::close(fd);
  }
};

bool HttpConnection::write(std::string_view raw) { return impl_->write_all(raw); }

// Sends a complete response in one write. The given headers are added after the fixed ones and do
// not replace them.
bool HttpConnection::respond(int status, std::string_view body, const HttpHeaders& headers,
                             std::string_view content_type) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                status, reason(status), content_type, body.size());
  for (const auto& [n, v] : headers) out += fmt::format("{}: {}\r\n", n, v);
  out += "\r\n";
  out.append(body);
  return write(out);
}

// Sends only the head; the body follows through chunk() and ends with end_chunked().
bool HttpConnection::start_chunked(int status, const HttpHeaders& headers, std::string_view content_type) {
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n", status,
      reason(status), content_type);
  for (const auto& [n, v] : headers) out += fmt::format("{}: {}\r\n", n, v);
  out += "\r\n";
  return write(out);
}

bool HttpConnection::chunk(std::string_view data) {
  // A chunk of length zero would mark the end of the body, so empty data sends nothing.
  if (data.empty()) return true;
  // Chunk sizes are hexadecimal: 26 bytes are announced as "1a".
  std::string out = fmt::format("{:x}\r\n", data.size());
  out.append(data);
  out += "\r\n";
  return write(out);
}

bool HttpConnection::end_chunked() { return write("0\r\n\r\n"); }

void HttpConnection::reset() { impl_->close_now(true); }

// True after the full wait, false when the server is stopping, which tells the handler to give up.
bool HttpConnection::pause(std::chrono::milliseconds max) {
  std::unique_lock<std::mutex> lock(impl_->state->mu);
  impl_->state->cv.wait_for(lock, max, [&] { return impl_->state->stopping.load(); });
  return !impl_->state->stopping;
}

// Returns when the peer has closed, the connection is closed here, the server is stopping or the
// time is up; the caller is not told which.
void HttpConnection::wait_peer_closed(std::chrono::milliseconds max) {
  auto until = std::chrono::steady_clock::now() + max;
  while (!impl_->closed && !impl_->state->stopping && std::chrono::steady_clock::now() < until) {
    pollfd p{impl_->fd, POLLIN | POLLRDHUP, 0};
    int r = ::poll(&p, 1, 20);
    if (r > 0) {
      char c;
      // Peeking leaves any data in the socket for a later read.
      ssize_t n = ::recv(impl_->fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
      // Catches a peer that closed behind unread bytes, where the peek above still returns 1.
      if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return;
    }
  }
}

namespace {

// One connection: its request, recorded when asked, then the handler.
void serve_connection(HttpServer::State* sp, int fd) {
  HttpConnection::Impl impl{sp, fd};
  if (sp->ssl_ctx) {
    impl.ssl = SSL_new(sp->ssl_ctx);
    SSL_set_fd(impl.ssl, fd);
    // After a failed handshake the SSL object is dropped first, so that close_now() does not
    // attempt a TLS shutdown on it.
    if (SSL_accept(impl.ssl) <= 0) {
      SSL_free(impl.ssl);
      impl.ssl = nullptr;
      impl.close_now(false);
      return;
    }
  }
  if (auto req = impl.read_request()) {
    if (sp->record) {
      // Recorded before the handler runs, so a client that has its response will find the request
      // in requests().
      std::lock_guard<std::mutex> l(sp->mu);
      sp->requests.push_back(*req);
    }
    HttpConnection conn(&impl);
    sp->handler(*req, conn);
  }
  impl.close_now(false);
  // Freed after close_now(), which may still use it for the TLS shutdown.
  if (impl.ssl) SSL_free(impl.ssl);
}

}  // namespace

// Everything the threads read is set up before the acceptor starts, and the socket is already
// listening when the constructor returns.
HttpServer::HttpServer(HttpHandler handler, HttpServerOptions options) : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.handler = std::move(handler);
  s.tls = options.tls;
  s.record = options.record;
  if (s.tls) {
    s.cert = std::make_unique<SelfSigned>();
    s.ssl_ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(s.ssl_ctx, s.cert->cert);
    SSL_CTX_use_PrivateKey(s.ssl_ctx, s.cert->key);
  }
  s.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(s.listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() then reports.
  addr.sin_port = 0;
  ::bind(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(s.listen_fd, 64);
  socklen_t len = sizeof addr;
  ::getsockname(s.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  s.port = ntohs(addr.sin_port);

  State* sp = state_.get();
  s.acceptor = std::thread([sp] {
    while (!sp->stopping) {
      {
        std::lock_guard<std::mutex> lock(sp->mu);
        // Runs on each pass, so ended threads are collected even while no connections arrive.
        sp->reap_finished();
      }
      pollfd p{sp->listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(sp->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      // Sends small chunks right away instead of letting the kernel hold them back to merge them.
      int nodelay = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
      std::lock_guard<std::mutex> lock(sp->mu);
      // Listed before its thread starts, so close_now() finds the descriptor there to remove.
      sp->open_fds.push_back(fd);
      auto done = std::make_shared<std::atomic<bool>>(false);
      sp->threads.push_back({std::thread([sp, fd, done] {
                               serve_connection(sp, fd);
                               done->store(true);
                             }),
                             done});
    }
  });
}

// The order matters: raise the flag, end the acceptor so no connection can be added, unblock the
// remaining threads, join them, and only then release the socket and TLS context.
HttpServer::~HttpServer() {
  State& s = *state_;
  s.stopping = true;
  s.cv.notify_all();
  // Wakes the acceptor's poll at once.
  ::shutdown(s.listen_fd, SHUT_RDWR);
  s.acceptor.join();
  std::list<State::Worker> threads;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    // The list is moved out so the joins happen without `mu`, which the connection threads need in
    // close_now() to finish.
    threads.swap(s.threads);
  }
  for (auto& t : threads) t.thread.join();
  ::close(s.listen_fd);
  if (s.ssl_ctx) SSL_CTX_free(s.ssl_ctx);
}

uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::url() const {
  return fmt::format("{}://127.0.0.1:{}", state_->tls ? "https" : "http", state_->port);
}

// Returns a copy made under the lock, so a test can inspect it while further requests arrive.
std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->requests;
}

const std::string& HttpServer::cert_pem() const {
  // Static, so the reference returned for a server without TLS stays valid.
  static const std::string empty;
  return state_->cert ? state_->cert->pem : empty;
}

// Binds to a port the kernel picks and closes the socket without ever listening on it, then
// returns that number.
uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

namespace {

// Unknown escapes keep their backslash, and a lone backslash at the end stands for itself.
base::Result<std::string> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // `i` is at the 'x' and two digits must follow: in "\x41" it is 1, and 1 + 2 is still
        // below the size of 4.
        if (i + 2 >= s.size()) return base::Error("bad \\x escape");
        std::string hex(s.substr(i + 1, 2));
        char* end = nullptr;
        long v = std::strtol(hex.c_str(), &end, 16);
        // strtol stops at the first character that is not hexadecimal, so "\x4g" is refused here.
        if (hex.size() != 2 || *end) return base::Error("bad \\x escape");
        out += static_cast<char>(v);
        i += 2;
        break;
      }
      default: out += '\\'; out += c;
    }
  }
  return out;
}

}  // namespace

// Reads one step per line and stops at the first bad one. Blank lines and '#' comments give no
// step but are counted, so the line number in an error matches the text.
base::Result<std::vector<ScriptStep>> parse_script(std::string_view text) {
  std::vector<ScriptStep> steps;
  size_t lineno = 0;
  while (!text.empty()) {
    ++lineno;
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t sp = line.find(' ');
    std::string_view op = line.substr(0, sp);
    std::string_view arg = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
    auto bad = [&](std::string_view why) {
      return base::Error(fmt::format("script line {}: {}", lineno, why));
    };
    // Chunk is the default, which is why "chunk", "data" and "line" below change only the text.
    ScriptStep step{ScriptStep::Op::Chunk, {}, {}, 0};
    if (op == "status" || op == "sleep") {
      step.op = op == "status" ? ScriptStep::Op::Status : ScriptStep::Op::Sleep;
      try {
        // stoi throws when there is no number or it does not fit an int; both become the script
        // error below.
        step.number = std::stoi(std::string(arg));
      } catch (...) {
        return bad("expected a number");
      }
    } else if (op == "header") {
      // Only the first space separates: "header X-A b c" gives the name "X-A" and the value "b c".
      size_t s2 = arg.find(' ');
      if (s2 == std::string_view::npos) return bad("header NAME VALUE");
      step.op = ScriptStep::Op::Header;
      step.name = std::string(arg.substr(0, s2));
      step.text = std::string(arg.substr(s2 + 1));
    } else if (op == "body" || op == "data" || op == "line" || op == "chunk" || op == "raw") {
      auto unescaped = unescape(arg);
      if (!unescaped.ok()) return bad(unescaped.error().outermost());
      step.text = std::move(unescaped).value();
      if (op == "body") step.op = ScriptStep::Op::Body;
      if (op == "raw") step.op = ScriptStep::Op::Raw;
      // Frames the text as one server-sent event: "data hi" becomes "data: hi" followed by a blank
      // line.
      if (op == "data") step.text = "data: " + step.text + "\n\n";
      if (op == "line") step.text += "\n";
    } else if (op == "reset") {
      step.op = ScriptStep::Op::Reset;
    } else if (op == "close") {
      step.op = ScriptStep::Op::Close;
    } else {
      return bad(fmt::format("unknown step '{}'", op));
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

// Status and header steps only collect values, so they must come before the first step that sends
// something. A failed write or an interrupted pause ends the script.
void play_script(const std::vector<ScriptStep>& script, HttpConnection& c) {
  int status = 200;
  HttpHeaders headers;
  bool started = false;
  auto start = [&] {
    // Sends the head once, with what has been collected so far.
    if (!started) c.start_chunked(status, headers);
    started = true;
  };
  for (const ScriptStep& step : script) {
    switch (step.op) {
      case ScriptStep::Op::Status: status = step.number; break;
      case ScriptStep::Op::Header: headers.emplace_back(step.name, step.text); break;
      case ScriptStep::Op::Body: c.respond(status, step.text, headers); return;
      case ScriptStep::Op::Chunk: start(); if (!c.chunk(step.text)) return; break;
      // Written without chunk framing, though the head announced chunks, so a script controls the
      // exact bytes on the wire.
      case ScriptStep::Op::Raw: start(); if (!c.write(step.text)) return; break;
      // Does not send the head, so a sleep placed first delays the whole response.
      case ScriptStep::Op::Sleep: if (!c.pause(std::chrono::milliseconds(step.number))) return; break;
      case ScriptStep::Op::Reset: start(); c.reset(); return;
      // Leaves out the final chunk; serve_connection() then closes, and the client sees a body cut
      // short.
      case ScriptStep::Op::Close: start(); return;
    }
  }
  // A script that sent nothing still answers, with an empty chunked body.
  start();
  c.end_chunked();
}

}  // namespace testsupport
