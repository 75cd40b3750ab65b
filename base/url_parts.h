#pragma once
// The parts of an http(s) address as the HTTP facility's own URL parser sees them, so
// that a caller which checks the host before a request checks the very host that the
// request will reach (no second parser to disagree with).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::url {

struct UrlParts {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for an IPv6 literal
  uint16_t port = 0;   // the scheme's default when the address names none
  std::string url;     // the address re-written by the parser: the text to request
};

// nullopt when the parser rejects the text, or the scheme is not http or https.
std::optional<UrlParts> parse_http_url(std::string_view text);

// The address a redirect's Location header leads to from `base`: an absolute address
// as it stands, "//host/..." with the base's scheme, "/path" on the base's origin, and
// a relative path against the base's directory.
std::string resolve_location(std::string_view base, std::string_view location);

}  // namespace base::url
