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
  curl_free(value);
  return out;
}

}  // namespace

std::optional<UrlParts> parse_http_url(std::string_view text) {
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u) return std::nullopt;
  std::string owned(text);
  if (owned.find('\0') != std::string::npos) return std::nullopt;
  if (curl_url_set(u.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(u.get(), CURLUPART_SCHEME, 0);
  if (!scheme || (*scheme != "http" && *scheme != "https")) return std::nullopt;
  auto host = part(u.get(), CURLUPART_HOST, 0);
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
    if (p > 65535) return std::nullopt;
  }
  parts.port = static_cast<uint16_t>(p);
  parts.url = *url;
  return parts;
}

}  // namespace base::url
