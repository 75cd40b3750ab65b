/*
 * Splits an http(s) address into parts through libcurl's URL API and turns a redirect's Location
 * into an address. Parsing sets the whole text on one handle, then reads each part back from it,
 * so the parts and the rewritten address come from the same parse. Resolving is plain string work
 * that does not call the parser.
 */
#include "base/url_parts.h"

#include <curl/curl.h>

#include <memory>

namespace base::url {

namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags) {
  char* value = nullptr;
  if (curl_url_get(u, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  // libcurl allocated this string, so it is copied first and released with curl_free.
  curl_free(value);
  return out;
}

// "scheme://authority" of an absolute address, for resolving a Location that is a path.
std::string origin_of(std::string_view url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return "";
  size_t end = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, end));
}

}  // namespace

std::string resolve_location(std::string_view base, std::string_view location) {
  if (location.find("://") != std::string_view::npos) return std::string(location);
  if (location.substr(0, 2) == "//") {
    size_t colon = base.find(':');
    return std::string(base.substr(0, colon + 1)) + std::string(location);
  }
  if (!location.empty() && location.front() == '/') return origin_of(base) + std::string(location);
  // A relative path: against the base's directory.
  std::string_view no_query = base.substr(0, base.find_first_of("?#"));
  size_t slash = no_query.rfind('/');
  size_t authority = no_query.find("://");
  if (slash == std::string_view::npos || authority == std::string_view::npos || slash < authority + 3)
    return std::string(no_query) + "/" + std::string(location);
  return std::string(no_query.substr(0, slash + 1)) + std::string(location);
}

std::optional<UrlParts> parse_http_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::nullopt;
  std::string owned(text);
  // c_str() ends at the first NUL, so libcurl would parse only the text before it.
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  auto host = part(u.get(), CURLUPART_HOST, 0);
  // Without this flag an address that names no port yields no value and would be rejected below.
  auto port = part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  auto url = part(u.get(), CURLUPART_URL, 0);
  if (!host || host->empty() || !port || !url) return std::nullopt;
  UrlParts parts;
  parts.scheme = *scheme;
  parts.host = *host;
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  }
  unsigned long p = 0;
  for (char c : *port) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + static_cast<unsigned long>(c - '0');
    // Checked after each digit, so p never exceeds 655359 and cannot overflow.
    if (p > 65535) return std::nullopt;
  }
  parts.port = static_cast<uint16_t>(p);
  parts.url = *url;
  return parts;
}

}  // namespace base::url
