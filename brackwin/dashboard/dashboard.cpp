#include "brackwin/dashboard/dashboard.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/file_io.h"
#include "base/url_parts.h"
#include "base/utf8.h"

namespace brackwin::dashboard {

namespace http = base::http;
namespace json = base::json;
using json::Json;

// ---- Configuration ----

namespace {

// Drops a "#" comment that stands outside double quotes; quotes have no escape.
std::string_view strip_comment(std::string_view line) {
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

std::vector<Cfg> parse_config(std::string_view text) {
  std::vector<Cfg> entries;
  std::optional<Cfg> open;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    line = base::utf8::trim(strip_comment(line));
    if (line.empty()) continue;
    if (line == "[[project]]") {
      if (open) entries.push_back(std::move(*open));
      open = Cfg{};
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos || !open) continue;
    const std::string_view key = base::utf8::trim(line.substr(0, eq));
    std::string value = unquote(base::utf8::trim(line.substr(eq + 1)));
    if (key == "name") {
      open->name = std::move(value);
    } else if (key == "admin_url") {
      open->admin_url = std::move(value);
    } else if (key == "token") {
      open->token = std::move(value);
    }
  }
  if (open) entries.push_back(std::move(*open));
  return entries;
}

std::optional<Cfg> choose_entry(const std::vector<Cfg>& entries) {
  for (const Cfg& c : entries) {
    if (!c.name.empty() && !c.admin_url.empty()) return c;
  }
  return std::nullopt;
}

bool token_missing(std::string_view token) {
  const std::string_view t = base::utf8::trim(token);
  if (t.empty()) return true;
  if (t.find("여기에") != std::string_view::npos) return true;
  return base::utf8::to_lower(t).find("your") != std::string::npos;
}

// ---- Numbers ----

int64_t round_saturating(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  // 2^63 is exact in a double; every double below it converts without overflow.
  constexpr double kTwo63 = 9223372036854775808.0;
  if (r >= kTwo63) return std::numeric_limits<int64_t>::max();
  if (r < -kTwo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::string group(int64_t n) {
  // The magnitude as unsigned, so that INT64_MIN has one too.
  const uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out;
  if (n < 0) out.push_back('-');
  for (size_t i = 0; i < digits.size(); ++i) {
    const size_t from_right = digits.size() - i;
    if (i > 0 && from_right % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string int_or_dash(const Json& obj, std::string_view key) {
  const auto number = json::get_number(obj, key);
  if (!number) return "—";
  return group(round_saturating(*number));
}

namespace {

double number_of(const Json& obj, std::string_view key) { return json::get_number(obj, key).value_or(0.0); }

std::string money(double hundredths) { return "$" + group(round_saturating(hundredths / 100.0)); }

}  // namespace

std::vector<Widget> cards(const Json& answer) {
  std::vector<double> revenue, news;
  if (const Json* days = json::get_array(answer, "dailyRevenue")) {
    revenue.reserve(days->size());
    news.reserve(days->size());
    for (const Json& day : *days) {
      revenue.push_back(number_of(day, "revenue") / 100.0);
      news.push_back(number_of(day, "newSubscriptions"));
    }
  }
  double news_total = 0;
  for (double n : news) news_total += n;

  const auto source = json::get_string(answer, "dataSource");
  const Json* today = json::get_object(answer, "todaySummary");
  static const Json kNothing;

  std::vector<Widget> out;
  out.reserve(6);
  out.emplace_back(Line{"MRR", money(number_of(answer, "mrr")), revenue,
                        std::string(source && *source == "stripe" ? "Stripe" : "Est.")});
  out.emplace_back(Line{"매출(30일)", money(number_of(answer, "totalRevenue")), std::move(revenue), std::nullopt});
  out.emplace_back(Stat{"활성 구독", int_or_dash(answer, "activeSubscriptionsCount")});
  out.emplace_back(Bars{"신규 구독(30일)", group(round_saturating(news_total)), std::move(news)});
  out.emplace_back(Stat{"결제 건수(30일)", int_or_dash(answer, "totalPaymentsCount")});
  out.emplace_back(Stat{"오늘 구독자", int_or_dash(today ? *today : kNothing, "subscribers")});
  return out;
}

const std::string& label_of(const Widget& w) {
  return std::visit([](const auto& x) -> const std::string& { return x.label; }, w);
}

const std::string& value_of(const Widget& w) {
  return std::visit([](const auto& x) -> const std::string& { return x.value; }, w);
}

// ---- Dates ----

std::pair<std::string, std::string> date_window(std::chrono::system_clock::time_point now) {
  const time_t t = std::chrono::system_clock::to_time_t(now);
  struct tm local {};
  localtime_r(&t, &local);
  using namespace std::chrono;
  const year_month_day today{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                             day{static_cast<unsigned>(local.tm_mday)}};
  // Calendar days, not 29 × 24 h: a daylight-saving change in between moves no date.
  const year_month_day start{sys_days(today) - days(29)};
  auto ymd = [](const year_month_day& d) {
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                       static_cast<unsigned>(d.day()));
  };
  return {ymd(start), ymd(today)};
}

// ---- Request ----

namespace {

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
      return base::Error(fmt::format("Operation timed out: no complete answer for {} ms", options.timeout.count()),
                         base::ErrorKind::Timeout);
    }
    request.timeouts.overall = left;
    TRY_ASSIGN(response, fetch(request));
    if (response.truncated || response.body.size() > kBodyLimit) return base::Error("response body over 16 MiB");
    if (!is_redirect(response.status)) return response;
    const auto location = response.header("location");
    if (!location) return response;
    if (hop >= kMaxRedirects) return base::Error(fmt::format("more than {} redirects", kMaxRedirects));
    url = base::url::resolve_location(url, *location);
    const auto next = base::url::parse_http_url(url);
    if (!next) return base::Error("redirect to an address that is not http or https");
    if (https_seen && next->scheme != "https") return base::Error("redirect from https to http refused");
    https_seen = https_seen || next->scheme == "https";
    url = next->url;
  }
}

Dashboard failed(const std::string& name, std::string_view reason) {
  Dashboard d;
  d.name = name;
  d.message = fmt::format("{}{}", kErrorPrefix, reason);
  return d;
}

}  // namespace

Dashboard load(const std::filesystem::path& root, const LoadOptions& options) {
  // 1. Configuration.
  std::vector<Cfg> entries;
  if (auto text = base::read_whole_file(root / kConfigFile); text.ok() && base::utf8::is_valid(*text)) {
    entries = parse_config(*text);
  }
  const auto entry = choose_entry(entries);
  if (!entry) return Dashboard{"", {}, std::string(kNotConfigured), true};

  // 2. Token.
  if (token_missing(entry->token)) return Dashboard{entry->name, {}, std::string(kTokenMissing), true};

  // 3–4. Date window and address.
  const auto [start, end] = date_window(options.now ? options.now() : std::chrono::system_clock::now());
  std::string_view base_url = entry->admin_url;
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  const std::string url = fmt::format("{}/admin/revenue-analytics?startDate={}&endDate={}", base_url, start, end);

  // 5–6. Request and answer.
  auto response = get(url, entry->token, options);
  if (!response) return failed(entry->name, response.error().outermost());
  if (response->status >= 400) return failed(entry->name, fmt::format("HTTP {}", response->status));
  auto answer = json::parse(response->body);
  if (!answer) return failed(entry->name, "Failed to read JSON: " + answer.error().outermost());

  // 7. Cards.
  return Dashboard{entry->name, cards(*answer), std::nullopt, false};
}

}  // namespace brackwin::dashboard
