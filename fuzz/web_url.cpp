// The agent's web tools over outside text: addresses the model asks to fetch, and the
// result pages of the search engines. The tool's own URL reading agrees with the HTTP
// facility's where both accept, and an internal address reached through any spelling
// the resolver accepts (decimal, octal, hex, IPv4-mapped, NAT64, 6to4) is blocked.
// The resolver here takes literals only (AI_NUMERICHOST): no name is ever looked up.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "agent/web.h"
#include "base/url_parts.h"
#include "base/utf8.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

// The ranges no fetch may reach, written out independently of the tool.
bool internal_v4(uint32_t a) {
  return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 24) == 0 || (a >> 20) == (172u << 4 | 1) ||
         (a >> 16) == (192u << 8 | 168) || (a >> 16) == (169u << 8 | 254);
}

bool internal(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return internal_v4(ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr));
  }
  const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr.s6_addr;
  auto v4_at = [](const unsigned char* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
  static const unsigned char zero[16] = {};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  static const unsigned char nat64[12] = {0, 0x64, 0xFF, 0x9B};
  if (std::memcmp(b, zero, 15) == 0 && b[15] <= 1) return true;
  if ((b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80)) return true;
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, nat64, 12) == 0) return internal_v4(v4_at(b + 12));
  if (b[0] == 0x20 && b[1] == 0x02) return internal_v4(v4_at(b + 2));
  return false;
}

void check_host(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), "80", &hints, &found) != 0) return;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = ai->ai_family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr);
    if (::inet_ntop(ai->ai_family, raw, text, sizeof text) == nullptr) continue;
    if (internal(ai->ai_addr)) FUZZ_CHECK(agent::web::is_blocked_ip(text));
  }
  ::freeaddrinfo(found);
}

}  // namespace

void fuzz_web_url(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  int mode = static_cast<int>(in.pick(3));
  std::string_view text = in.rest();
  switch (mode) {
    case 0: {
      std::string_view url = text.substr(0, 2048);
      auto ours = agent::web::parse_url(url);
      auto facility = base::url::parse_http_url(url);
      if (ours && facility) {
        FUZZ_CHECK(ours->https == (facility->scheme == "https"));
        FUZZ_CHECK(ours->port == facility->port);
        // The HTTP facility writes address literals in their usual form ("2130706433" is
        // "127.0.0.1", "[003::]" is "3::"); the tool checks and connects to the facility's host, so only the
        // spelling may differ, and names compare without ASCII case.
        in6_addr literal{};
        bool normalised = ::inet_pton(AF_INET, facility->host.c_str(), &literal) == 1 ||
                          ::inet_pton(AF_INET6, facility->host.c_str(), &literal) == 1;
        // Other spellings (percent escapes, non-ASCII names) the facility may rewrite too;
        // a plain DNS name it keeps as written.
        bool plain = std::all_of(ours->host.begin(), ours->host.end(), [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
        if (!normalised && plain) FUZZ_CHECK(base::utf8::to_lower(ours->host) == base::utf8::to_lower(facility->host));
      }
      if (facility) check_host(facility->host);
      (void)agent::web::is_blocked_ip(url);
      break;
    }
    case 1: FUZZ_CHECK(base::utf8::is_valid(agent::web::html_to_text(base::utf8::lossy(text)))); break;
    default: {
      std::string page = base::utf8::lossy(text);
      for (const auto& hit : agent::web::duckduckgo_hits(page, 10)) FUZZ_CHECK(base::utf8::is_valid(hit.title));
      for (const auto& hit : agent::web::bing_hits(page, 10)) FUZZ_CHECK(base::utf8::is_valid(hit.title));
      break;
    }
  }
}
