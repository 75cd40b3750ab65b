/*
 * Performs HTTP requests with libcurl, one Exchange per call. fetch, stream_lines and stream_body
 * differ in how they set up the Exchange: with no receiver the body is collected, otherwise it
 * goes out as lines or as raw pieces. run configures the handle and drives it on the calling
 * thread, while the header and write callbacks fill the Exchange. A callback ends the transfer by
 * returning false after setting either failure, which becomes the returned error, or quiet_stop,
 * which counts as success. Timeouts are measured in run's loop, apart from the connect limit left
 * to libcurl.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "base/utf8.h"

namespace base::http {

namespace {

using Clock = std::chrono::steady_clock;

// curl_global_init must come before any handle is made; call_once runs it a single time and makes
// concurrent first requests wait for it.
void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Connections, TLS sessions and name look-ups kept for the requests that ask to reuse
// them, so that a probe repeated every few seconds costs no new handshake each time.
// Never lent to pinned requests: their pins enter the look-up cache they use.
class ConnectionPool {
 public:
  ConnectionPool() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionPool::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionPool::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
      curl_share_setopt(share_, CURLSHOPT_SHARE, d);
    }
  }
  CURLSH* share() const { return share_; }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<ConnectionPool*>(self)->mutexes_[data % kLocks].unlock();
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
  CURLSH* share_;
  std::mutex mutexes_[kLocks];
};

CURLSH* connection_pool() {
  // Never destroyed: a request may still be running on another thread at exit.
  static ConnectionPool* pool = new ConnectionPool();
  return pool->share();
}

// The Kind travels as the error's code, from which kind_of reads it back; the coarser ErrorKind
// serves callers that know nothing of HTTP.
Error make_error(Kind kind, std::string text) {
  ErrorKind base_kind = kind == Kind::TimedOut ? ErrorKind::Timeout
                        : kind == Kind::InvalidData || kind == Kind::InvalidInput ? ErrorKind::InvalidData
                                                                                  : ErrorKind::Io;
  return Error(std::move(text), base_kind, static_cast<int>(kind));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// curl_slist_append copies the string, so temporaries may be passed, but libcurl keeps only a
// pointer to the list: the object has to outlive the transfer.
struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
  void append(const std::string& s) { list = curl_slist_append(list, s.c_str()); }
};

// One exchange: the state the libcurl callbacks share with the driving loop.
struct Exchange {
  const Request* request = nullptr;
  LineReceiver* receiver = nullptr;  // null: collect the whole body into `response`
  BodyReceiver* bytes = nullptr;     // set: hand the body over as it arrives
  size_t read_buffer = 0;            // CURLOPT_BUFFERSIZE when not zero
  CURL* easy = nullptr;

  Response response;       // head being read, and the body in whole-body mode
  bool in_head = false;    // between a status line and its blank line
  bool head_delivered = false;
  std::optional<LineFeed> lines;  // line mode: set with the receiver

  bool quiet_stop = false;            // the receiver (or the body cap) ended it
  std::optional<Error> failure;       // a failure found here, not by libcurl

  Clock::time_point last_received;
  Clock::time_point last_upload_progress;
  curl_off_t upload_now = 0;
  curl_off_t upload_total = 0;

  // Hands the head over at most once, before any of the body. It is marked delivered first, so a
  // receiver that refuses it is not asked again. The effective URL is read here because after
  // redirects it differs from the one requested.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    char* url = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) response.url = url;
    if (receiver && !receiver->on_head(response)) {
      quiet_stop = true;
      return false;
    }
    if (bytes && !bytes->on_head(response)) {
      quiet_stop = true;
      return false;
    }
    return true;
  }

  bool check_pin() {
    if (request->pins.empty()) return true;
    char* ip = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) != CURLE_OK || !ip) ip = const_cast<char*>("");
    for (const Pin& pin : request->pins) {
      for (const std::string& addr : pin.addresses) {
        std::string_view a = addr;
        if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
        if (a == ip) return true;
      }
    }
    failure = make_error(Kind::Other, fmt::format("connected to {}, which is not a pinned address", ip));
    return false;
  }

  // Line mode: false when the feed ended the exchange.
  bool settle(LineFeed::Outcome outcome) {
    if (outcome == LineFeed::Outcome::NotUtf8) {
      failure = make_error(Kind::InvalidData, "stream did not contain valid UTF-8");
      return false;
    }
    if (outcome == LineFeed::Outcome::TooLong) {
      failure = make_error(Kind::InvalidData, fmt::format("stream line above {} bytes", LineFeed::kMaxLine));
      return false;
    }
    if (outcome == LineFeed::Outcome::Stopped) {
      quiet_stop = true;
      return false;
    }
    return true;
  }

  bool on_body(const char* data, size_t size) {
    last_received = Clock::now();
    if (!deliver_head()) return false;
    if (bytes) {
      if (bytes->on_data(std::string_view(data, size))) return true;
      quiet_stop = true;
      return false;
    }
    if (!receiver) {
      // The cap is an exact bound: with a cap of 10 and 8 bytes held, room is 2, so a piece of 5
      // adds 2, marks the response truncated and stops. A body of just 10 bytes is complete and
      // not marked.
      size_t room = request->body_cap - std::min(request->body_cap, response.body.size());
      if (size > room) {
        response.body.append(data, room);
        response.truncated = true;
        quiet_stop = true;
        return false;
      }
      response.body.append(data, size);
      return true;
    }
    return settle(lines->feed(std::string_view(data, size)));
  }

  // libcurl calls this once for each header line, including the status lines of interim answers
  // and of redirects it follows. A status line starts the head afresh, so only the headers of the
  // latest answer remain.
  bool on_header(std::string_view h) {
    last_received = Clock::now();
    if (h.substr(0, 5) == "HTTP/") {
      if (!check_pin()) return false;
      in_head = true;
      response.headers.clear();
      response.status = 0;
      size_t sp = h.find(' ');
      if (sp != std::string_view::npos) {
        std::string_view rest = h.substr(sp + 1);
        int status = 0;
        // Up to three digits are taken: HTTP/1.1 200 OK gives 200, and a status line without a
        // number leaves 0.
        for (size_t i = 0; i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9'; ++i) {
          status = status * 10 + (rest[i] - '0');
        }
        response.status = status;
      }
      return true;
    }
    // Header lines after the blank line are trailers of the body and are not added to the headers.
    if (!in_head) return true;
    std::string_view t = trim_ascii(h);
    if (t.empty()) {
      in_head = false;
      // A 1xx head is passed over, as the real one follows. A redirect that libcurl may follow is
      // held back too, or the receiver would see the head of an answer about to be replaced.
      if (response.status >= 100 && response.status < 200) return true;
      bool may_follow = request->max_redirects > 0 && response.status >= 300 && response.status < 400 &&
                        response.header("location").has_value();
      if (!may_follow) return deliver_head();
      return true;
    }
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return true;
    response.headers.emplace_back(std::string(trim_ascii(t.substr(0, colon))), std::string(trim_ascii(t.substr(colon + 1))));
    return true;
  }
};

size_t write_cb(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // Returning a count other than the one given makes libcurl abort the transfer; run then finds
  // the reason in the Exchange.
  return ex->on_body(data, size * nmemb) ? size * nmemb : 0;
}

size_t header_cb(char* data, size_t size, size_t nmemb, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  return ex->on_header(std::string_view(data, size * nmemb)) ? size * nmemb : 0;
}

// Records the time only when the uploaded count changes, since libcurl calls this regularly even
// when nothing moves; returning 0 lets the transfer continue.
int xferinfo_cb(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* ex = static_cast<Exchange*>(user);
  if (ulnow != ex->upload_now) {
    ex->upload_now = ulnow;
    ex->last_upload_progress = Clock::now();
  }
  ex->upload_total = ultotal;
  return 0;
}

Kind kind_from_curl(CURLcode code, long os_errno, std::string_view text) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::TimedOut;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return Kind::UnexpectedEof;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      if (text.find("chunk") != std::string_view::npos) return Kind::InvalidInput;
      if (os_errno == ECONNRESET) return Kind::ConnectionReset;
      if (os_errno == ECONNABORTED) return Kind::ConnectionAborted;
      if (os_errno == EPIPE) return Kind::BrokenPipe;
      return Kind::Other;
    default:
      return Kind::Other;
  }
}

std::string resolve_entry(const Pin& pin) {
  std::string addrs;
  for (const std::string& a : pin.addresses) {
    if (!addrs.empty()) addrs += ',';
    // Brackets keep the colons of an IPv6 address apart from those that separate host, port and
    // addresses.
    bool v6 = a.find(':') != std::string::npos && a.front() != '[';
    addrs += v6 ? "[" + a + "]" : a;
  }
  return fmt::format("{}:{}:{}", pin.host, pin.port, addrs);
}

// Runs one request to its end. libcurl keeps a bare pointer to the request's body and to ex, so
// both request and ex must stay alive until the return. The members of ex that choose the mode are
// set by the caller beforehand.
Status run(const Request& request, Exchange& ex) {
  global_init_once();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), &curl_easy_cleanup);
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), &curl_multi_cleanup);
  if (!easy || !multi) return make_error(Kind::Other, "cannot create an HTTP client");
  CURL* e = easy.get();
  ex.request = &request;
  ex.easy = e;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  if (request.reuse_connection && request.pins.empty()) {
    if (CURLSH* pool = connection_pool()) curl_easy_setopt(e, CURLOPT_SHARE, pool);
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (request.max_redirects > 0) {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  }
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob ca{};
  if (!request.ca_pem.empty()) {
    ca.data = const_cast<char*>(request.ca_pem.data());
    ca.len = request.ca_pem.size();
    ca.flags = CURL_BLOB_COPY;
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &ca);
  }
  if (request.timeouts.connect.count() > 0) {
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeouts.connect.count()));
  }
  if (!request.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (request.no_proxy) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
  if (ex.read_buffer > 0) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(ex.read_buffer));

  CurlSlist headers;
  for (const auto& [name, value] : request.headers) {
    // A line break would let a value (a token, a user's text) add headers of its own.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      // The value may be a secret: only the name goes into the message.
      return make_error(Kind::Other, fmt::format("invalid header '{}'", utf8::lossy(name.substr(0, name.find_first_of("\r\n")))));
    }
    // "name;" is libcurl's way of sending a header with an empty value.
    headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headers.append("Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);

  CurlSlist resolve;
  for (const Pin& pin : request.pins) resolve.append(resolve_entry(pin));
  if (resolve.list) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.list);

  if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET") {
    // The explicit size lets a body contain null bytes; without it libcurl would measure the text
    // up to the first one. POSTFIELDS alone implies POST, so other methods need their name set on
    // top.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_cb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &xferinfo_cb);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &ex);

  const Clock::time_point start = Clock::now();
  // Both clocks start with the request, so connecting and waiting for the first byte count against
  // the read limit.
  ex.last_received = start;
  ex.last_upload_progress = start;
  curl_multi_add_handle(multi.get(), e);

  const Timeouts& to = request.timeouts;
  CURLcode code = CURLE_OK;
  bool finished = false;
  while (true) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      curl_multi_remove_handle(multi.get(), e);
      return make_error(Kind::Other, curl_multi_strerror(mc));
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        code = msg->data.result;
        finished = true;
      }
    }
    if (finished || ex.failure || ex.quiet_stop) break;
    // Asked on each turn, so a line receiver can end a silent stream; a byte receiver is heard
    // only when something arrives.
    if (ex.receiver && !ex.receiver->still_wanted()) {
      ex.quiet_stop = true;
      break;
    }

    const Clock::time_point now = Clock::now();
    // The wait is at most 100 ms, so that still_wanted is asked regularly, and it shrinks to the
    // nearest limit: with a read limit of 250 ms and 200 ms gone, poll waits at most 50 ms.
    auto remaining = std::chrono::milliseconds(100);
    auto limit = [&](std::chrono::milliseconds timeout, Clock::time_point since, const char* what) -> bool {
      if (timeout.count() <= 0) return true;
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - since);
      if (elapsed >= timeout) {
        ex.failure = make_error(Kind::TimedOut, fmt::format("Operation timed out: {} for {} ms", what, timeout.count()));
        return false;
      }
      remaining = std::min(remaining, timeout - elapsed);
      return true;
    };
    // While part of the body remains to be sent, silence from the server is normal, so upload
    // progress counts instead. Afterwards the read limit runs from the later of the last data
    // received and the last upload progress, which gives the server its full time after a long
    // upload.
    bool uploading = ex.upload_total > 0 && ex.upload_now < ex.upload_total;
    if (!limit(to.overall, start, "no complete answer")) break;
    if (uploading) {
      if (!limit(to.write, ex.last_upload_progress, "no upload progress")) break;
    } else {
      if (!limit(to.read, std::max(ex.last_received, ex.last_upload_progress), "no data received")) break;
    }
    int fds = 0;
    curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(std::max<int64_t>(1, remaining.count())), &fds);
  }

  long os_errno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
  curl_multi_remove_handle(multi.get(), e);

  // The order matters: a callback that stopped the transfer also makes libcurl report an error of
  // its own, so the Exchange is consulted before code.
  if (ex.failure) return *ex.failure;
  if (ex.quiet_stop) return {};
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    return make_error(kind_from_curl(code, os_errno, text), text);
  }
  // Delivers a head that was held back as a possible redirect and had no body after it; once a
  // head is delivered this changes nothing.
  if (!ex.deliver_head()) return {};
  // A last line without a line feed is delivered only when the transfer completed; a receiver that
  // stops on it still gives a success.
  if (ex.lines && !ex.settle(ex.lines->finish()) && ex.failure) return *ex.failure;
  return {};
}

}  // namespace

// Checks whole lines, not pieces, since a character may be split between two pieces.
LineFeed::Outcome LineFeed::deliver(std::string_view line) {
  if (!utf8::is_valid(line)) return Outcome::NotUtf8;
  return receiver_.on_line(line) ? Outcome::More : Outcome::Stopped;
}

// Delivers each line with its line feed and keeps an unfinished one in line_. From the pieces ab
// and c\nd the receiver gets abc\n, and d waits for more input or for finish. An outcome other
// than More drops the rest of the piece.
LineFeed::Outcome LineFeed::feed(std::string_view piece) {
  while (!piece.empty()) {
    const size_t nl = piece.find('\n');
    const size_t length = line_.size() + (nl == std::string_view::npos ? piece.size() : nl);
    // Tested before anything is appended, so line_ cannot grow beyond max_line_ plus the line
    // feed.
    if (length > max_line_) return Outcome::TooLong;
    if (nl == std::string_view::npos) {
      line_.append(piece);
      break;
    }
    Outcome outcome;
    if (line_.empty()) {
      outcome = deliver(piece.substr(0, nl + 1));
    } else {
      line_.append(piece.substr(0, nl + 1));
      outcome = deliver(line_);
      line_.clear();
    }
    if (outcome != Outcome::More) return outcome;
    piece.remove_prefix(nl + 1);
  }
  return Outcome::More;
}

LineFeed::Outcome LineFeed::finish() {
  if (line_.empty()) return Outcome::More;
  std::string last = std::move(line_);
  line_.clear();
  return deliver(last);
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::TimedOut: return "TimedOut";
    case Kind::InvalidInput: return "InvalidInput";
    case Kind::ConnectionReset: return "ConnectionReset";
    case Kind::ConnectionAborted: return "ConnectionAborted";
    case Kind::BrokenPipe: return "BrokenPipe";
    case Kind::UnexpectedEof: return "UnexpectedEof";
    case Kind::InvalidData: return "InvalidData";
    case Kind::Other: break;
  }
  return "Other";
}

// Undoes make_error. Codes outside the range from Other to InvalidData, as errors from elsewhere
// may have, become Other.
Kind kind_of(const Error& error) {
  int c = error.code();
  if (c >= static_cast<int>(Kind::Other) && c <= static_cast<int>(Kind::InvalidData)) return static_cast<Kind>(c);
  return Kind::Other;
}

std::optional<std::string> Head::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

Request json_post(std::string url, std::string json_text) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  r.body = std::move(json_text);
  r.headers.emplace_back("content-type", "application/json");
  return r;
}

// Works on bytes: a space becomes +, and others outside the unreserved set become % and two hex
// digits, so é in UTF-8 gives %C3%A9. c is unsigned so that the shift yields an index from 0 to
// 15.
std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

Request form_post(std::string url, const Headers& fields) {
  Request r;
  r.method = "POST";
  r.url = std::move(url);
  for (const auto& [k, v] : fields) {
    // The & goes before every pair but the first: a=1 and b=x y give a=1&b=x+y. Even an empty pair
    // adds =, so an empty body does mean the first pair.
    if (!r.body.empty()) r.body += '&';
    r.body += form_encode(k);
    r.body += '=';
    r.body += form_encode(v);
  }
  r.headers.emplace_back("content-type", "application/x-www-form-urlencoded");
  return r;
}

// An HTTP error status is a normal result here, and so is a body cut at the cap; only failures of
// the exchange itself are errors.
Result<Response> fetch(const Request& request) {
  Exchange ex;
  TRY(run(request, ex));
  return std::move(ex.response);
}

Status stream_lines(const Request& request, LineReceiver& receiver) {
  Exchange ex;
  ex.receiver = &receiver;
  ex.lines.emplace(receiver);
  return run(request, ex);
}

Status stream_body(const Request& request, BodyReceiver& receiver, size_t read_buffer) {
  Exchange ex;
  ex.bytes = &receiver;
  ex.read_buffer = read_buffer;
  return run(request, ex);
}

}  // namespace base::http
