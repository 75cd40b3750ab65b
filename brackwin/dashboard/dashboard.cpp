#include "brackwin/dashboard/dashboard.h"

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/file_io.h"
#include "base/url_parts.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::dashboard {

namespace http = base::http;

// ---- Request ----

namespace {

// The loader's own reasons, in their catalogue rows' English words (what the log and the
// result keep); `shown` words them in the window's language.
std::string reason(std::string_view key, std::string_view arg = {}) {
  return brackwin_core::i18n::tf(brackwin_core::i18n::Lang::English, key, arg);
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const std::optional<base::url::UrlParts>& a, const base::url::UrlParts& b) {
  return a && a->scheme == b.scheme && a->host == b.host && a->port == b.port;
}

// One GET, redirects followed here so that each hop is checked: never from https down
// to http, and the token only ever goes to the admin_url's own scheme, host and port.
base::Result<http::Response> get(std::string url, const std::string& token, const LoadOptions& options) {
  const auto fetch = options.fetch ? options.fetch : [](const http::Request& r) { return http::fetch(r); };
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  const auto origin = base::url::parse_http_url(url);
  bool https_seen = origin && origin->scheme == "https";
  for (int hop = 0;; ++hop) {
    http::Request request;
    request.url = url;
    request.max_redirects = 0;
    request.body_cap = kBodyLimit + 1;
    request.ca_pem = options.ca_pem;
    const auto parts = base::url::parse_http_url(url);
    if (hop == 0 || (parts && same_origin(origin, *parts))) {
      request.headers.emplace_back("Authorization", "Bearer " + token);
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return base::Error(reason("dashboard.reason.timeout", std::to_string(options.timeout.count())),
                         base::ErrorKind::Timeout);
    }
    request.timeouts.overall = left;
    TRY_ASSIGN(response, fetch(request));
    if (response.truncated || response.body.size() > kBodyLimit) return base::Error(reason("dashboard.reason.body_cap"));
    if (!is_redirect(response.status)) return response;
    const auto location = response.header("location");
    if (!location) return response;
    if (hop >= kMaxRedirects) return base::Error(reason("dashboard.reason.redirects", std::to_string(kMaxRedirects)));
    url = base::url::resolve_location(url, *location);
    const auto next = base::url::parse_http_url(url);
    if (!next) return base::Error(reason("dashboard.reason.redirect_scheme"));
    if (https_seen && next->scheme != "https") return base::Error(reason("dashboard.reason.https_downgrade"));
    https_seen = https_seen || next->scheme == "https";
    url = next->url;
  }
}

}  // namespace

Dashboard load(const std::filesystem::path& root, const LoadOptions& options) {
  // 1–2. Configuration and token. A missing file counts as not configured; one that is
  // there but cannot be read (a pipe, a device, one too large) is said. Only a regular file is read, opened without
  // blocking (a pipe put there would hold this refresh, and every later one, for ever)
  // and within a bound (a link to a device or a huge file would take all memory).
  const std::filesystem::path file = root / kConfigFile;
  auto text = base::read_file_prefix(file, kConfigLimit + 1);
  std::error_code ec;
  // A folder in its place is no configuration either.
  const bool absent = !text.ok() && (text.error().kind() == base::ErrorKind::NotFound || std::filesystem::is_directory(file, ec));
  if (!text.ok() && !absent) return load_failed(text.error().outermost());
  if (text.ok() && text->size() > kConfigLimit) {
    static_assert(kConfigLimit == 1 << 20, "the reason's words name the limit");
    return load_failed(reason("dashboard.reason.config_too_large"));
  }
  auto chosen = configure(text.ok() ? std::string_view(*text) : std::string_view());
  if (auto* setup = std::get_if<Dashboard>(&chosen)) return std::move(*setup);
  const Cfg& entry = std::get<Cfg>(chosen);

  // 3–4. Date window and address.
  const auto [start, end] = date_window(options.now ? options.now() : std::chrono::system_clock::now());
  std::string_view base_url = entry.admin_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  const std::string url = fmt::format("{}/admin/revenue-analytics?startDate={}&endDate={}", base_url, start, end);

  // 5–7. Request, answer and cards.
  auto response = get(url, entry.token, options);
  if (!response) return failed(entry, response.error().outermost());
  return from_answer(entry, response->status, response->body);
}

}  // namespace brackwin::dashboard
