/*
 * Fetches the body behind an http or https URL. fetch parses the URL, opens a new socket, sends
 * one GET and collects the raw response up to the cap, then splits head from body, undoes the
 * framing and calls itself again for a redirect. The TLS context is the state that fetches share:
 * the first HTTPS exchange to need it builds it from tls_settings(), and later changes to those
 * settings have no effect. Failures come back as an empty optional or an empty descriptor, without
 * a reason.
 */
#include "pagedash/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <system_error>

#include "base/unique_fd.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "pagedash/detail/tls.h"

namespace pagedash::net {

namespace detail {
// A function-local static is constructed on first use, so callers in other translation units need
// not care about static initialisation order. They all change the same object.
TlsSettings& tls_settings() {
  static TlsSettings settings;
  return settings;
}
}  // namespace detail

namespace {

constexpr size_t kReadPiece = 16384;

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// --- TLS configuration, built once per process.
std::once_flag g_config_once;
SSL_CTX* g_config = nullptr;
std::atomic<int> g_config_builds{0};

// The memory BIO reads straight from pem without copying, so pem must outlive the loop. One added
// certificate is enough for true.
bool add_pem(X509_STORE* store, const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return false;
  bool any = false;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) any = true;
    X509_free(cert);
  }
  // Running out of PEM blocks is how the loop ends, and that leaves an error in the thread's
  // OpenSSL queue, which must not reach later calls.
  ERR_clear_error();
  return any;
}

SSL_CTX* build_config() {
  // Counts attempts, so a build that ends in nullptr is counted too.
  g_config_builds.fetch_add(1);
  const detail::TlsSettings& settings = detail::tls_settings();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  // The cipher list governs TLS 1.2 and the ciphersuites TLS 1.3, so changing one leaves the other
  // version as it was.
  bool ok = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx,
                                    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
                                    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES128-GCM-SHA256:"
                                    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-CHACHA20-POLY1305") == 1 &&
            SSL_CTX_set_ciphersuites(ctx, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                                          "TLS_CHACHA20_POLY1305_SHA256") == 1 &&
            SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384") == 1;
  // ALPN wire format: a length byte, then that many characters; "http/1.1" has 8.
  static const unsigned char kAlpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  // Unlike the setters above, this call returns 0 on success.
  ok = ok && SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn) == 0;
  // No session tickets or resumption: nothing but this configuration outlives a fetch.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
  // With SSL_VERIFY_PEER on a client, a chain that does not verify makes SSL_connect fail, so no
  // request is sent.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Trust only the root bundle (and a test anchor), never the library's default paths.
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  bool roots = X509_STORE_load_file(store, settings.bundle_path.c_str()) == 1;
  ERR_clear_error();
  if (!roots) BRAKLOG_WARN("pagedash", "no TLS root bundle at {}: HTTPS fetches give nothing", settings.bundle_path);
  // An extra anchor can stand in for a missing bundle: the context is usable as soon as either
  // source has supplied a root.
  if (!settings.extra_pem.empty() && add_pem(store, settings.extra_pem)) roots = true;
  if (!ok || !roots) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Concurrent first callers wait here until one of them has finished the build. A failed build also
// uses up the once_flag, so g_config then stays null and HTTPS fetches keep failing until the
// process ends.
SSL_CTX* tls_config() {
  std::call_once(g_config_once, [] { g_config = build_config(); });
  return g_config;
}

bool is_ip_literal(const std::string& host) {
  // 16 bytes hold an IPv6 address, the larger of the two results; only the success of the parse
  // matters.
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Labels must have 1 to 63 characters, so "a..b" fails at its second dot. A single trailing dot
// passes, because the last label is not checked for being empty.
bool valid_dns_name(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

// Writes everything; false on failure or a write that writes nothing.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
    // default ends the process. A send timeout arrives as -1 and counts as failure.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Returns false when the response outgrew the cap.
bool append_capped(std::string& out, const char* data, size_t n) {
  // The cap applies to raw bytes, so the head and chunk framing count towards it. Exactly
  // kResponseCap bytes still fit.
  if (out.size() + n > kResponseCap) return false;
  out.append(data, n);
  return true;
}

// The end of the response is the peer closing, which is why the request asks for "Connection:
// close". A peer that stays open holds the loop until a read times out.
std::optional<std::string> http_exchange(int fd, std::string_view request) {
  if (!write_all(fd, request)) return std::nullopt;
  std::string out;
  char buf[kReadPiece];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // closed, failed or timed out: keep what arrived
    if (!append_capped(out, buf, static_cast<size_t>(n))) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> https_exchange(int fd, const std::string& host, std::string_view request) {
  bool ip = is_ip_literal(host);
  // Checked before tls_config(), so an unusable host never triggers the one-time build.
  if (!ip && !valid_dns_name(host)) return std::nullopt;
  SSL_CTX* ctx = tls_config();
  if (ctx == nullptr) return std::nullopt;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ctx), &SSL_free);
  // SSL_set_fd does not take ownership: the descriptor stays with the caller and must stay open
  // until ssl is freed.
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1) return std::nullopt;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl.get());
  // An address is matched against the IP entries of the certificate and sends no server name,
  // since that extension carries DNS names only. Either check must be set before SSL_connect.
  if (ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return std::nullopt;
  } else {
    if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1) return std::nullopt;
    // Binds verification to this host; the chain check alone would accept a certificate issued for
    // some other name.
    if (SSL_set1_host(ssl.get(), host.c_str()) != 1) return std::nullopt;
  }
  std::string out;
  bool ok = false;
  if (SSL_connect(ssl.get()) == 1) {
    std::string_view rest = request;
    ok = true;
    while (!rest.empty()) {
      size_t written = 0;
      if (SSL_write_ex(ssl.get(), rest.data(), rest.size(), &written) != 1 || written == 0) {
        ok = false;
        break;
      }
      rest.remove_prefix(written);
    }
    char buf[kReadPiece];
    while (ok) {
      size_t got = 0;
      // The loop ends here with ok still true, so the bytes received so far count as the response,
      // as in http_exchange.
      if (SSL_read_ex(ssl.get(), buf, sizeof buf, &got) != 1) break;
      if (!append_capped(out, buf, got)) {
        ok = false;
        out.clear();
      }
    }
  }
  ERR_clear_error();
  if (!ok || out.empty()) return std::nullopt;
  return out;
}

// Connects in non-blocking mode so that poll can enforce connect_timeout, then hands back a
// blocking socket whose single reads and writes are limited by io_timeout. The name lookup comes
// before the timed part.
base::UniqueFd connect_first(const Url& url, std::chrono::milliseconds connect_timeout,
                             std::chrono::milliseconds io_timeout) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address once per type. The family stays
  // unspecified, so IPv4 and IPv6 both qualify.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string port = std::to_string(url.port);
  if (getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) return {};
  // found points into this list, so the list must live until connect has used the address.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
  base::UniqueFd fd(::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (!fd) return {};
  if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd p{fd.get(), POLLOUT, 0};
    int r;
    do {
      // A signal restarts the wait with the full timeout.
      r = ::poll(&p, 1, static_cast<int>(connect_timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return {};
    // A failed connect also makes the socket writable, so only SO_ERROR tells success from
    // failure.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return {};
  }
  // The exchange functions treat "would block" as an error or the end of data, so the socket has
  // to block again.
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  timeval tv{};
  // Splits milliseconds into seconds and microseconds: 1500 gives 1 and 500000. A zero timeval
  // means no timeout at all.
  tv.tv_sec = static_cast<time_t>(io_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((io_timeout.count() % 1000) * 1000);
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

// For "HTTP/1.1 200 OK" the first skip_word passes the version and the second ends after "200". A
// missing or non-numeric second word gives nothing.
std::optional<uint16_t> status_of(std::string_view head) {
  std::string_view first = head.substr(0, head.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // Second white-space-separated piece.
  size_t i = 0;
  auto skip_ws = [&] {
    while (i < first.size()) {
      size_t len = 1;
      char32_t cp = base::utf8::decode_at(first, i, &len);
      if (!base::utf8::is_whitespace(cp)) break;
      // Advances by at least one byte even if the decoder reports length 0, so the loop must end.
      i += len ? len : 1;
    }
  };
  auto skip_word = [&] {
    while (i < first.size()) {
      size_t len = 1;
      char32_t cp = base::utf8::decode_at(first, i, &len);
      if (base::utf8::is_whitespace(cp)) break;
      i += len ? len : 1;
    }
  };
  skip_ws();
  skip_word();
  skip_ws();
  size_t start = i;
  skip_word();
  std::string_view piece = first.substr(start, i - start);
  // from_chars takes no leading plus, so one is removed here.
  if (!piece.empty() && piece[0] == '+') piece.remove_prefix(1);
  if (!all_digits(piece)) return std::nullopt;
  uint16_t v = 0;
  auto [p, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
  // A number above 65535 does not fit v and is reported through ec.
  if (ec != std::errc{} || p != piece.data() + piece.size()) return std::nullopt;
  return v;
}

}  // namespace

int tls_config_builds() { return g_config_builds.load(); }

std::string Url::host_part() const {
  if (port == default_port(scheme)) return host;
  return host + ":" + std::to_string(port);
}

std::optional<Url> parse_url(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme;
  for (char c : url.substr(0, sep)) scheme += ascii_lower(c);
  // ASCII lower-casing suffices: no non-ASCII letter lower-cases to h, t, p or s.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  // The fragment goes first, so a '/', '@' or ':' inside it cannot affect the later splits.
  rest = rest.substr(0, rest.find('#'));
  Url out;
  out.scheme = scheme;
  size_t slash = rest.find('/');
  std::string_view authority = rest;
  if (slash == std::string_view::npos) {
    out.path = "/";
  } else {
    out.path = std::string(rest.substr(slash));
    authority = rest.substr(0, slash);
  }
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  out.port = default_port(scheme);
  std::string_view host = authority;
  if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    // Only an all-digit tail is taken as a port; otherwise the colon stays in the host and the
    // default port holds.
    if (all_digits(digits)) {
      unsigned long v = 0;
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      // Without the range check the cast below would wrap, turning 65536 into port 0.
      if (ec != std::errc{} || v > 65535) return std::nullopt;
      out.port = static_cast<uint16_t>(v);
      host = authority.substr(0, colon);
    }
  }
  if (host.empty()) return std::nullopt;
  out.host = std::string(host);
  return out;
}

std::string resolve_url(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  auto b = parse_url(base);
  if (!b) return std::string(location);
  // Must come before the single-slash test, which "//host/x" would also pass.
  if (location.substr(0, 2) == "//") return b->scheme + "://" + std::string(location.substr(2));
  if (location.substr(0, 1) == "/") return b->scheme + "://" + b->host_part() + std::string(location);
  std::string_view dir = b->path;
  // Drops the last path segment: with base path "/a/b", "c" becomes "/a/c"; with "/", dir is empty
  // and the result is "/c". parse_url guarantees a slash to find.
  dir = dir.substr(0, dir.rfind('/'));
  return b->scheme + "://" + b->host_part() + std::string(dir) + "/" + std::string(location);
}

std::optional<std::string> header(std::string_view head, std::string_view name) {
  size_t start = 0;
  while (start <= head.size()) {
    size_t end = head.find('\n', start);
    // Splitting at '\n' leaves the '\r' on the line; the trim of the value has to remove it.
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (ascii_iequal(base::utf8::trim(line.substr(0, colon)), name)) {
        return std::string(base::utf8::trim(line.substr(colon + 1)));
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// "4\r\nWiki\r\n0\r\n\r\n" has its first size line end at 1, so data starts at 3 and pos moves to
// 9, where size 0 stops the loop with "Wiki". Malformed framing also stops it, keeping what was
// decoded so far.
std::string dechunk(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  size_t pos = 0;
  // pos never exceeds body.size() here, thanks to the break at the loop's end, so the subtraction
  // cannot wrap.
  while (body.size() - pos >= 2) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    std::string_view line = body.substr(pos, eol - pos);
    if (!base::utf8::is_valid(line)) line = {};
    line = base::utf8::trim(line);
    // Cuts off a chunk extension: "1a;x=y" leaves "1a", which is 26 bytes.
    line = base::utf8::trim(line.substr(0, line.find(';')));
    if (!line.empty() && line[0] == '+') line.remove_prefix(1);
    if (line.empty()) break;
    size_t size = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec != std::errc{} || p != line.data() + line.size() || size == 0) break;
    size_t data = eol + 2;
    // Comparing with the remaining length avoids computing data + size, which a huge size could
    // overflow. A chunk cut short contributes the bytes that did arrive.
    if (size > body.size() - data) {
      out.append(body.substr(data));
      break;
    }
    out.append(body.substr(data, size));
    pos = data + size + 2;
    if (pos >= body.size()) break;
  }
  return out;
}

std::optional<std::string> fetch(std::string_view url, uint8_t redirects) { return fetch(url, redirects, Timeouts{}); }

std::optional<std::string> fetch(std::string_view url, uint8_t redirects, const Timeouts& timeouts) {
  auto parsed = parse_url(url);
  if (!parsed) return std::nullopt;
  std::string request =
      "GET " + parsed->path + " HTTP/1.1\r\nHost: " + parsed->host_part() +
      "\r\nUser-Agent: pagedash/0.1\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  std::optional<std::string> response;
  {
    base::UniqueFd fd = connect_first(*parsed, timeouts.connect, timeouts.read);
    if (!fd) return std::nullopt;
    response = parsed->scheme == "https" ? https_exchange(fd.get(), parsed->host, request)
                                         : http_exchange(fd.get(), request);
  }
  if (!response) return std::nullopt;
  size_t blank = response->find("\r\n\r\n");
  if (blank == std::string::npos) return std::nullopt;
  // Only the head is converted to text for the parsers; the body keeps its raw bytes.
  std::string head = base::utf8::lossy(std::string_view(*response).substr(0, blank));
  std::string body = response->substr(blank + 4);
  auto status = status_of(head);
  if (!status) return std::nullopt;
  // Chunked framing takes precedence: Content-Length is then not consulted.
  if (auto te = header(head, "transfer-encoding"); te && ascii_iequal(*te, "chunked")) {
    body = dechunk(body);
  } else if (auto cl = header(head, "content-length")) {
    std::string_view digits = base::utf8::trim(*cl);
    uint64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // The length can only shorten the body. A body with fewer bytes than announced is kept as it
    // is, and an unparsable length is ignored.
    if (all_digits(digits) && ec == std::errc{} && p == digits.data() + digits.size() && n < body.size()) {
      body.resize(static_cast<size_t>(n));
    }
  }
  // With redirects at 1, one hop is followed and a second 3xx falls through to nothing. The test
  // for zero also keeps the decrement from wrapping. Each hop starts with the full timeouts.
  if (redirects > 0 && *status >= 300 && *status <= 399) {
    auto location = header(head, "location");
    if (!location) return std::nullopt;
    return fetch(resolve_url(url, *location), static_cast<uint8_t>(redirects - 1), timeouts);
  }
  if (*status >= 200 && *status <= 299) return body;
  return std::nullopt;
}

}  // namespace pagedash::net
