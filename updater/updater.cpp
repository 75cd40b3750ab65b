/*
 * Decides whether a manifest offers something newer than the running version, and fetches the
 * archive while checking its SHA-256. check_url gets the text through a Fetch, parse_manifest
 * picks the platform's entry and parse_semver supplies the comparison. The two downloads, to
 * memory and to a file, share download_into and differ in the sink and the preparation they pass;
 * each hop gets its own ArchiveReceiver. Redirects are followed here and not by the HTTP layer, so
 * that address_allowed sees each address before a request goes out. A failure is known by its
 * outermost message, which update_failure turns back into a kind, so the message constants must
 * stay distinct.
 */
#include "updater/updater.h"
#include "updater/detail/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>

#include "base/http.h"
#include "base/json.h"
#include "base/url_parts.h"
#include "base/utf8.h"

namespace updater {
namespace http = base::http;

namespace {

// The code points with Unicode's White_Space property. Zero-width ones such as U+200B lack it and
// are not trimmed.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into the caller's bytes, so the source must outlive it. A decoded length of 0
// ends either loop, which would otherwise spin without removing anything.
std::string_view trim_unicode(std::string_view s) {
  while (!s.empty()) {
    size_t len = 0;
    char32_t c = base::utf8::decode_at(s, 0, &len);
    if (len == 0 || !is_unicode_space(c)) break;
    s.remove_prefix(len);
  }
  while (!s.empty()) {
    // Steps back to the start of the last character, since a space such as U+3000 takes three
    // bytes and must be removed whole.
    size_t at = base::utf8::prev_boundary(s, s.size());
    size_t len = 0;
    char32_t c = base::utf8::decode_at(s, at, &len);
    if (len == 0 || !is_unicode_space(c)) break;
    s.remove_suffix(s.size() - at);
  }
  return s;
}

using detail::trim_ascii;

// Empty, non-digit and overflowing input gives 0, which the caller cannot tell from a real zero.
uint64_t decimal_or_zero(std::string_view part) {
  if (part.empty()) return 0;
  uint64_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161, digit 5 gives a limit of the same number and passes, reaching
    // UINT64_MAX; digit 6 lowers the limit by one and is refused.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Takes literals and resolves no names, so the answer cannot depend on DNS or a hosts file. IPv6
// passes just in the spelling [::1], and inet_pton wants four decimal parts, so "127.1" fails.
bool loopback_host(std::string_view host) {
  if (host == "[::1]") return true;
  std::string text(host);
  in_addr addr{};
  if (inet_pton(AF_INET, text.c_str(), &addr) != 1) return false;
  return (ntohl(addr.s_addr) >> 24) == 127;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// One GET that follows redirects itself, so that every hop is checked against
// address_allowed before anything is sent to it.
base::Result<http::Response> guarded_get(http::Request request, int max_redirects) {
  // `hop` counts redirects already followed: with max_redirects of 3, up to four requests go out
  // and a fourth redirect is an error.
  for (int hop = 0;; ++hop) {
    if (!address_allowed(request.url))
      return base::Error("refused address (only https, or http to a loopback host): " + request.url);
    // Keeps the HTTP layer from following a redirect by itself, which would skip the address check
    // above.
    request.max_redirects = 0;
    TRY_ASSIGN(response, http::fetch(request));
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    if (!redirect) return response;
    auto location = response.header("location");
    if (!location) return response;
    if (hop >= max_redirects) return base::Error("too many redirects");
    // A relative Location is resolved against the address that sent it; the result goes back to
    // the top of the loop and is checked like the first.
    request.url = base::url::resolve_location(request.url, *location);
  }
}

}  // namespace

// Lowercase, high half first: 0xba becomes "ba". The comparisons lower the expected digest to
// match, so the case must not change here.
static std::string hex_of(const unsigned char* digest, unsigned int len) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Reports an OpenSSL failure through an empty result and not an error, so callers have to check
// for it, as sha256_matches does.
std::string sha256_hex(std::string_view bytes) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return "";
  // Fed in read-sized pieces, as the body arrives.
  constexpr size_t kPiece = 65536;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    std::string_view piece = bytes.substr(at, kPiece);
    if (EVP_DigestUpdate(ctx.get(), piece.data(), piece.size()) != 1) return "";
  }
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return "";
  return hex_of(digest, len);
}

namespace {

}  // namespace

Semver parse_semver(std::string_view text) {
  std::string_view s = trim_unicode(text);
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  // The suffix must go before the split at dots: in "1.2.3-beta.1" the third part would otherwise
  // be "3-beta" and count as 0.
  s = s.substr(0, s.find_first_of("-+"));
  Semver out{0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    size_t dot = s.find('.');
    out[i] = decimal_or_zero(s.substr(0, dot));
    // Parts that are missing keep their 0, so "1.2" is {1, 2, 0}; a fourth part is not looked at.
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Errors carry two texts: the context is the outer message for display, the inner one names the
// exact fault. The first half of the pair is the version that applies, which may come from the top
// level while release.version stays unset.
base::Result<std::pair<std::string, Release>> parse_manifest(std::string_view text, std::string_view platform) {
  auto doc = base::json::parse(text);
  if (!doc.ok()) return std::move(doc).error().context("매니페스트 JSON 파싱 실패");
  // `root`, `platforms` and `entry` point into `doc`; whatever is returned has been copied out of
  // it.
  const base::json::Json& root = *doc;
  std::string missing = "플랫폼 " + std::string(platform) + " 항목 없음";
  if (!root.is_object()) return base::Error("the manifest is not an object").context(missing);
  std::optional<std::string> top_version = base::json::get_string(root, "version");
  const base::json::Json* platforms = base::json::get_object(root, "platforms");
  if (!platforms) return base::Error("no \"platforms\" object").context(missing);
  const base::json::Json* entry = base::json::member(*platforms, platform);
  if (!entry) return base::Error("no entry for the platform").context(missing);

  const char* kBadEntry = "플랫폼 릴리스 파싱 실패";
  if (!entry->is_object()) return base::Error("the entry is not an object").context(kBadEntry);
  Release release;
  // The two required members; the ones read after this loop may be absent or null, which count as
  // the same thing, but a wrong type makes the whole entry fail.
  for (const char* key : {"url", "sha256"}) {
    const base::json::Json* v = base::json::member(*entry, key);
    if (!v || !v->is_string())
      return base::Error(std::string("\"") + key + "\" missing or not a string").context(kBadEntry);
    (std::string_view(key) == "url" ? release.url : release.sha256) = v->get<std::string>();
  }
  if (const base::json::Json* v = base::json::member(*entry, "download_url"); v && !v->is_null()) {
    if (!v->is_string()) return base::Error("\"download_url\" is not a string").context(kBadEntry);
    release.download_url = v->get<std::string>();
  }
  if (const base::json::Json* v = base::json::member(*entry, "size"); v && !v->is_null()) {
    // Refuses -1, 1.5 and "1" alike, so the get below cannot convert or wrap a value.
    if (!v->is_number_unsigned()) return base::Error("\"size\" is not a whole number of bytes").context(kBadEntry);
    release.size = v->get<uint64_t>();
  }
  if (const base::json::Json* v = base::json::member(*entry, "version"); v && !v->is_null()) {
    if (!v->is_string()) return base::Error("\"version\" is not a string").context(kBadEntry);
    release.version = v->get<std::string>();
  }
  // The platform's version beats the top-level one: with 0.2.84 on top and 0.2.86 in the entry,
  // 0.2.86 applies. It is copied, so moving it out below leaves release.version intact.
  std::optional<std::string> effective = release.version ? release.version : top_version;
  if (!effective) return base::Error("매니페스트에 version 없음(top-level/플랫폼 모두)");
  return std::make_pair(std::move(*effective), std::move(release));
}

// Just a failed fetch comes back as an error. An unknown platform, an unusable manifest and a
// version that is not newer all give success without a value.
base::Result<std::optional<Available>> check_url(std::string_view running_version, std::string_view platform,
                                                 const std::string& url, Fetch& fetch) {
  if (platform == "unknown") return std::optional<Available>();
  TRY_ASSIGN(text, fetch.get_text(url));
  auto parsed = parse_manifest(text, platform);
  // An unusable manifest counts as no update.
  if (!parsed.ok()) return std::optional<Available>();
  auto& [version, release] = *parsed;
  // Strictly greater, on the numeric triples. Suffixes play no part, so 0.2.85-rc.2 equals 0.2.85
  // and is not offered, and neither is an older release.
  if (parse_semver(version) > parse_semver(running_version))
    return std::optional<Available>(Available{std::move(version), std::move(release)});
  return std::optional<Available>();
}

// Works on the text alone and contacts nothing. Being purely textual, it has to see the very
// string that is then requested.
bool address_allowed(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string scheme = lower_ascii(url.substr(0, scheme_end));
  std::string_view authority = url.substr(scheme_end + 3);
  // The authority ends at the first slash, question mark or hash, so an "@" or a colon further on
  // is not mistaken for part of the host.
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.empty()) return false;
  // URL parsers disagree about blanks, controls and backslashes, so the host judged here might not
  // be the one connected to. The cast matters where char is signed: bytes from 0x80 up would be
  // negative and refused as well.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '\\') return false;
  // https returns here for whatever host; the checks below concern plain http alone.
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  // No user info: "http://127.0.0.1@elsewhere/" must not pass as loopback.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    // After the closing bracket just a port may follow, so "[::1]x" is refused and not cut down to
    // a loopback address.
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return loopback_host(host);
}

std::string shown_version(std::string_view version) {
  // Invalid bytes become U+FFFD first, so the loop below decodes whole characters.
  const std::string text = base::utf8::lossy(version);
  std::string out;
  size_t chars = 0;
  for (size_t at = 0; at < text.size();) {
    size_t len = 0;
    char32_t c = base::utf8::decode_at(text, at, &len);
    if (len == 0) break;
    std::string_view piece(text.data() + at, len);
    at += len;
    bool control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
    bool direction = c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) ||
                     (c >= 0x2066 && c <= 0x2069);
    bool invisible = c == 0x200b || c == 0x200c || c == 0x200d || c == 0x2060 || c == 0xfeff;
    // Dropped characters do not count towards the limit, so padding with invisible ones cannot
    // push the visible text out.
    if (control || direction || invisible) continue;
    // Tested before appending, so the ellipsis needs one more visible character than the limit: 32
    // nines stay as they are, a 33rd brings the mark instead of itself.
    if (chars == kShownVersionChars) {
      out += "…";
      break;
    }
    out.append(piece);
    ++chars;
  }
  return out;
}

// Stricter than address_allowed, which lets DEL and malformed UTF-8 through.
bool page_address_allowed(std::string_view url) {
  if (!base::utf8::is_valid(url)) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) == 0x7f) return false;
  return address_allowed(url);
}

base::Result<std::string> HttpFetch::get_text(const std::string& url) {
  http::Request request;
  request.url = url;
  request.timeouts.overall = options_.overall;
  // One byte over the cap, so that a body of exactly body_cap bytes can be told from a longer one;
  // the size check below refuses the latter.
  request.body_cap = options_.body_cap + 1;
  request.ca_pem = options_.ca_pem;
  auto response = guarded_get(std::move(request), options_.max_redirects);
  if (!response.ok()) return std::move(response).error().context("매니페스트 요청 실패");
  if (response->status >= 400)
    return base::Error("status " + std::to_string(response->status)).context("매니페스트 요청 실패");
  if (response->body.size() > options_.body_cap)
    return base::Error("body larger than " + std::to_string(options_.body_cap) + " bytes")
        .context("매니페스트 본문 읽기 실패");
  if (!base::utf8::is_valid(response->body))
    return base::Error("body is not UTF-8").context("매니페스트 본문 읽기 실패");
  return std::move(response->body);
}

bool sha256_matches(std::string_view bytes, std::string_view expected) {
  std::string_view want = trim_unicode(expected);
  std::string have = sha256_hex(bytes);
  // A digest that could not be computed matches nothing, whatever `expected` holds.
  return !have.empty() && lower_ascii(want) == have;
}

namespace {

using Clock = std::chrono::steady_clock;


std::optional<uint64_t> content_length(const http::Head& head) {
  auto length = head.header("content-length");
  if (!length) return std::nullopt;
  std::string_view digits = trim_ascii(*length);
  // Nineteen digits at most, which always fit in 64 bits, so decimal_or_zero cannot return 0 for
  // an overflow. A malformed header is treated as absent, and the running count in on_data then
  // does the bounding.
  bool numeric = !digits.empty() && digits.size() < 20 &&
                 std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!numeric) return std::nullopt;
  return decimal_or_zero(digits);
}

// The archive lands in fresh memory, and first touches of small pages dominate the cost
// of filling a large buffer; huge pages make them 512 times fewer. Only a hint: the
// kernel may decline, and the contents are not affected.
void prefer_huge_pages(std::string& buffer) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // From 4 MiB up at least one whole aligned 2 MiB page lies inside, wherever the buffer starts,
  // as rounding costs less than 2 MiB at either end.
  if (buffer.capacity() < 2 * kHuge) return;
  auto begin = reinterpret_cast<uintptr_t>(buffer.data());
  // The start is rounded up and the end down, so the advice stays within the buffer. A 4 MiB
  // buffer at 0x300000 gives 0x400000 to 0x600000, one page.
  uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  uintptr_t last = (begin + buffer.capacity()) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Where the archive's bytes go as they arrive: memory or a file. False: the piece could
// not be kept, with the reason in `why`.
using Sink = std::function<bool(std::string_view piece, std::string& why)>;

// One hop of the archive download: the body is handed to the sink and hashed as it
// arrives; nothing beyond the bound is accepted.
struct ArchiveReceiver : http::BodyReceiver {
  // References and a raw pointer, none of them owned: what they refer to must outlive the
  // receiver.
  const DownloadLimits& limits;
  const Progress& progress;
  EVP_MD_CTX* sha;
  const Sink& sink;
  // Called once the head is accepted, with the announced length: may refuse it (the
  // reason and the message it is shown under are set) or prepare the sink.
  std::function<bool(std::optional<uint64_t>)> on_accept;

  // Lets download_into tell a request that got no answer from a body that broke off.
  bool head_seen = false;
  int status = 0;
  std::optional<std::string> location;  // a redirect to follow
  std::optional<uint64_t> announced;
  std::optional<std::string> failure;   // why the body was refused
  std::string failure_message;          // the message the refusal is shown under
  uint64_t received = 0;
  // Start of the current rate window and the bytes that came in during it; see on_data.
  Clock::time_point window_start;
  uint64_t window_bytes = 0;

  ArchiveReceiver(const DownloadLimits& l, const Progress& p, EVP_MD_CTX* ctx, const Sink& s)
      : limits(l), progress(p), sha(ctx), sink(s) {}

  // An expected size can tighten the limit but not raise it above max_bytes.
  uint64_t bound() const {
    return limits.expected_size ? std::min(*limits.expected_size, limits.max_bytes) : limits.max_bytes;
  }

  // Merely records the reason. The callback must also return false to stop the transfer.
  void refuse(std::string why, std::string_view message) {
    failure = std::move(why);
    failure_message = std::string(message);
  }

  // A redirect or an error status declines the body without setting `failure`; download_into then
  // reads `location` and `status`. That depends on stream_body not reporting a declined head as an
  // error, since its result is tested first.
  bool on_head(const http::Head& head) override {
    head_seen = true;
    status = head.status;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
      location = head.header("location");
      if (location) return false;
    }
    if (status >= 400) return false;
    announced = content_length(head);
    // Refuses by the announced length before a byte is taken. on_data counts again, because the
    // header may be missing.
    if (announced && *announced > bound()) {
      refuse("announced " + std::to_string(*announced) + " bytes, more than " + std::to_string(bound()), kTooLargeMessage);
      return false;
    }
    received = 0;
    if (on_accept && !on_accept(announced)) return false;
    // Started after on_accept, so time spent on preparing the sink is not held against the sender.
    window_start = Clock::now();
    return true;
  }

  bool on_data(std::string_view piece) override {
    // Comes before the sink, so a piece that would cross the bound is not stored even in part.
    if (received + piece.size() > bound()) {
      refuse("body larger than " + std::to_string(bound()) + " bytes", kTooLargeMessage);
      return false;
    }
    // A zero in either setting turns the rate check off. It runs when a piece arrives, so total
    // silence is left to the read timeout, which download_into sets to the same `stall`.
    if (limits.min_rate > 0 && limits.stall.count() > 0) {
      // A body that trickles in below the minimum rate counts as stalled.
      window_bytes += piece.size();
      auto now = Clock::now();
      auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window_start);
      if (elapsed >= limits.stall) {
        // Elapsed time is in milliseconds, hence the division: at a min_rate of 1024 and 10500 ms,
        // 1024 * 10500 / 1000 = 10752 bytes are needed.
        uint64_t needed = limits.min_rate * static_cast<uint64_t>(elapsed.count()) / 1000;
        if (window_bytes < needed) {
          refuse("fewer than " + std::to_string(limits.min_rate) + " bytes per second for " +
                     std::to_string(elapsed.count()) + " ms",
                 kBodyMessage);
          return false;
        }
        // Each window is judged by itself, so a fast start does not make up for a later trickle.
        window_start = now;
        window_bytes = 0;
      }
    }
    std::string why;
    if (!sink(piece, why)) {
      refuse(std::move(why), kWriteMessage);
      return false;
    }
    // Counted after the sink has taken the piece, so `received` and the progress report cover just
    // bytes that were kept.
    received += piece.size();
    if (EVP_DigestUpdate(sha, piece.data(), piece.size()) != 1) {
      refuse("SHA-256 update failed", kBodyMessage);
      return false;
    }
    if (progress) progress(received, announced);
    return true;
  }
};

// The download loop shared by the memory and the file download: follows checked
// redirects, hands the body to the sink and checks the digest at the end.
base::Result<uint64_t> download_into(const std::string& url, std::string_view expected, const Progress& progress,
                                     const DownloadLimits& limits, const Sink& sink,
                                     const std::function<bool(std::optional<uint64_t>, ArchiveReceiver&)>& on_accept) {
  // Used for whatever fails before a body is under way: setup, a refused address, too many
  // redirects, an error status.
  const std::string kRequest(kRequestMessage);
  constexpr size_t kReadBuffer = 65536;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha) return base::Error("cannot create a SHA-256 context").context(kRequest);

  http::Request request;
  request.url = url;
  request.timeouts.connect = limits.connect;
  request.timeouts.read = limits.stall;
  request.timeouts.overall = limits.overall;
  request.ca_pem = limits.ca_pem;
  uint64_t received = 0;
  for (int hop = 0;; ++hop) {
    // Every hop is checked before anything is sent to it.
    if (!address_allowed(request.url))
      return base::Error("refused address (only https, or http to a loopback host): " + request.url).context(kRequest);
    // The digest starts over on each hop, so that it covers the final body alone.
    if (EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1)
      return base::Error("cannot start a SHA-256 digest").context(kRequest);
    ArchiveReceiver receiver(limits, progress, sha.get(), sink);
    // Captures this hop's receiver by reference, which holds because both end with the iteration.
    // It lets the preparation call refuse with its own message.
    receiver.on_accept = [&](std::optional<uint64_t> announced) { return on_accept(announced, receiver); };
    auto streamed = http::stream_body(request, receiver, kReadBuffer);
    // Looked at before `streamed`: when the receiver stopped the transfer itself, its reason is
    // the precise one.
    if (receiver.failure) return base::Error(*receiver.failure).context(receiver.failure_message);
    if (!streamed.ok()) return std::move(streamed).error().context(receiver.head_seen ? std::string(kBodyMessage) : kRequest);
    if (receiver.location) {
      if (hop >= limits.max_redirects) return base::Error("too many redirects").context(kRequest);
      request.url = base::url::resolve_location(request.url, *receiver.location);
      continue;
    }
    if (receiver.status >= 400)
      return base::Error("status " + std::to_string(receiver.status)).context(kRequest);
    received = receiver.received;
    break;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(sha.get(), digest, &len) != 1) return base::Error(std::string(kIntegrityMessage));
  // By now the sink holds the complete body, verified or not. So callers must discard what they
  // stored on an error: download_verified returns without the string, download_verified_to deletes
  // the file.
  if (lower_ascii(trim_unicode(expected)) != hex_of(digest, len)) return base::Error(std::string(kIntegrityMessage));
  return received;
}

}  // namespace

base::Result<std::string> download_verified(const std::string& url, std::string_view expected,
                                            const Progress& progress, const DownloadLimits& limits) {
  std::string bytes;
  Sink sink = [&](std::string_view piece, std::string& why) {
    // Caught here, so that running out of memory becomes an ordinary refusal and does not unwind
    // through the HTTP layer.
    try {
      bytes.append(piece);
    } catch (const std::bad_alloc&) {
      why = "out of memory at " + std::to_string(bytes.size()) + " bytes";
      return false;
    }
    return true;
  };
  auto reserve = [&](std::optional<uint64_t> announced, ArchiveReceiver&) {
    // Runs for each accepted head, so that the string starts empty for the body that follows.
    bytes.clear();
    // The announced length is the server's claim, so reserve_cap bounds what is set aside on its
    // word; a longer body still fits by growing. Without a length, 8 MiB are reserved.
    uint64_t want = announced ? std::min<uint64_t>(*announced, limits.reserve_cap) : (uint64_t{8} << 20);
    // A reservation that fails is not fatal: the string grows as it is filled.
    try {
      bytes.reserve(static_cast<size_t>(want));
    } catch (const std::bad_alloc&) {
    }
    // Must follow the reservation, as it works from the buffer's capacity and address.
    prefer_huge_pages(bytes);
    return true;
  };
  TRY_ASSIGN(received, download_into(url, expected, progress, limits, sink, reserve));
  (void)received;
  return bytes;
}

base::Result<uint64_t> download_verified_to(const std::string& url, std::string_view expected,
                                            const std::filesystem::path& dest, const Progress& progress,
                                            const DownloadLimits& limits) {
  // A new file of our own, never one found there (nor a link planted in its place).
  int fd = open(dest.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Returns before the cleanup at the end, so a file that was already at `dest` is not deleted.
  if (fd < 0) return base::Error::from_errno("open " + dest.string(), errno).context(std::string(kWriteMessage));
  // Resetting fd makes a second call do nothing, which the success path relies on after closing by
  // itself.
  auto close_fd = [&] {
    if (fd >= 0) close(fd);
    fd = -1;
  };
  Sink sink = [&](std::string_view piece, std::string& why) {
    size_t at = 0;
    // write may take just part of the piece or be interrupted by a signal, so it goes on from `at`
    // until the piece is complete.
    while (at < piece.size()) {
      ssize_t n = write(fd, piece.data() + at, piece.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        why = "write " + dest.string() + ": " + std::error_code(errno, std::generic_category()).message();
        return false;
      }
      at += static_cast<size_t>(n);
    }
    return true;
  };
  // Each hop that is accepted starts the file afresh, and a body that cannot fit on the
  // disk is refused before any of it is written.
  auto prepare = [&](std::optional<uint64_t> announced, ArchiveReceiver& receiver) {
    // Both calls are needed: truncating does not move the offset, and writing on from the old one
    // would leave a hole of zeros at the front.
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
      receiver.refuse("truncate " + dest.string(), kWriteMessage);
      return false;
    }
    if (announced) {
      std::optional<uint64_t> free;
      if (limits.free_bytes) {
        free = limits.free_bytes(dest);
      } else if (struct statvfs vfs{}; fstatvfs(fd, &vfs) == 0) {
        // f_bavail counts the blocks open to ordinary users, without the reserve kept for root, in
        // units of f_frsize. If the query fails, `free` stays empty, nothing is refused here and a
        // full disk surfaces as a write error.
        free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
      }
      if (free && *announced > *free) {
        receiver.refuse("announced " + std::to_string(*announced) + " bytes, " + std::to_string(*free) + " free",
                        kNoDownloadRoomMessage);
        return false;
      }
    }
    return true;
  };
  auto got = download_into(url, expected, progress, limits, sink, prepare);
  if (got.ok()) {
    // Closed by hand on success, because some file systems report a failed write just at close;
    // that must turn the result into an error.
    int rc = close(fd);
    fd = -1;
    if (rc != 0) got = base::Error::from_errno("close " + dest.string(), errno).context(std::string(kWriteMessage));
  }
  close_fd();
  if (!got.ok()) {
    std::error_code ec;
    // The error code overload does not throw, and its outcome is ignored so that the caller gets
    // the original failure.
    std::filesystem::remove(dest, ec);
  }
  return got;
}

std::optional<UpdateFailure> update_failure(const base::Error& error) {
  using Kind = UpdateFailure::Kind;
  // Kinds are recognised by the exact outermost text, so wrapping an error in one more context
  // hides its kind and gives no value here. A new message needs a row in kPlain.
  const std::string& outer = error.outermost();
  static const std::pair<std::string_view, Kind> kPlain[] = {
      {kIntegrityMessage, Kind::Integrity},       {kRequestMessage, Kind::Request},
      {kBodyMessage, Kind::Body},                 {kTooLargeMessage, Kind::TooLarge},
      {kWriteMessage, Kind::Write},               {kNoSpaceMessage, Kind::NoSpace},
      {kUnpackTooLargeMessage, Kind::UnpackTooLarge}, {kUnpackEntriesMessage, Kind::UnpackEntries},
      {kWorkDirMessage, Kind::WorkDir},           {kTarStartMessage, Kind::TarStart},
      {kNoBundleMessage, Kind::NoBundle},         {kBadBundleMessage, Kind::BadBundle},
      {kScriptWriteMessage, Kind::ScriptWrite},   {kHelperStartMessage, Kind::HelperStart},
      {kNoDownloadRoomMessage, Kind::NoDownloadRoom},
  };
  for (const auto& [message, kind] : kPlain)
    if (outer == message) return UpdateFailure{kind, ""};
  // Kept out of the table because this one message stands for two kinds, told apart by the error's
  // own kind, and may carry tar's words as detail.
  if (outer != kUnpackMessage) return std::nullopt;
  if (error.kind() == base::ErrorKind::Timeout) return UpdateFailure{Kind::UnpackSlow, ""};
  // tar and its decompressor say what went wrong first; the lines after it are
  // "Child returned status 1", "Error is not recoverable: exiting now".
  std::string_view said = error.messages().size() > 1 ? std::string_view(error.messages()[1]) : std::string_view();
  // Takes the first line that is not blank, trimmed at both ends: "\n tar: bad\r\nmore" yields
  // "tar: bad". If there is none, the failure is reported without detail.
  while (!said.empty()) {
    size_t end = said.find('\n');
    std::string_view line = said.substr(0, end);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (!line.empty()) return UpdateFailure{Kind::Unpack, std::string(line)};
    if (end == std::string_view::npos) break;
    said.remove_prefix(end + 1);
  }
  return UpdateFailure{Kind::Unpack, ""};
}

}  // namespace updater
