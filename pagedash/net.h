#pragma once
// The page renderer's own small HTTP/1.1 client: one GET per connection over plain
// TCP or TLS, with redirects, chunked and length-delimited bodies and nothing else (no
// proxies, cookies, compression, connection reuse or authentication). Every failure
// yields nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pagedash::net {

struct Url {
  std::string scheme;  // "http" or "https"
  std::string host;    // as written
  uint16_t port = 0;
  std::string path;  // begins with "/", query included, fragment removed
  // The host alone on the scheme's default port, else host ":" port.
  std::string host_part() const;
};

std::optional<Url> parse_url(std::string_view url);
std::string resolve_url(std::string_view base, std::string_view location);
// The value of the first head line whose name matches (ASCII case ignored), trimmed.
std::optional<std::string> header(std::string_view head, std::string_view name);
std::string dechunk(std::string_view body);

struct Timeouts {
  std::chrono::milliseconds connect{8000};
  std::chrono::milliseconds read{12000};  // each single read and write
};

// A whole response above this many bytes is dropped.
inline constexpr size_t kResponseCap = 32u * 1024 * 1024;

// The body of a 2xx response after following at most `redirects` redirects.
std::optional<std::string> fetch(std::string_view url, uint8_t redirects);
std::optional<std::string> fetch(std::string_view url, uint8_t redirects, const Timeouts& timeouts);

// How many times the process-wide TLS configuration was built (once at most).
int tls_config_builds();

}  // namespace pagedash::net
