#pragma once
// The dashboard's metrics loader: reads a project's ".brackwin/dashboard.local.toml",
// picks its first complete `[[project]]` entry, asks that project's own admin API for
// the last 30 days of revenue analytics and turns the answer into six metric cards, or
// into a setup hint or an error message.
//
//   brackwin::dashboard::Dashboard d = brackwin::dashboard::load(project_folder);
//   if (d.message) show(*d.message); else for (auto& w : d.widgets) draw(w);
//
// `load` blocks (up to the request time-out) and keeps no state: it runs on the
// dashboard's refresh thread, never on the UI thread. The token is never logged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/http.h"
#include "base/json.h"
#include "base/result.h"

namespace brackwin::dashboard {

// One `[[project]]` entry of the configuration file; every field starts empty.
struct Cfg {
  std::string name;
  std::string admin_url;
  std::string token;
  bool operator==(const Cfg&) const = default;
};

// A figure with a trend line (drawn when the series has at least two points).
struct Line {
  std::string label;
  std::string value;
  std::vector<double> series;
  std::optional<std::string> tag;
  bool operator==(const Line&) const = default;
};

// A figure with one bar per series value.
struct Bars {
  std::string label;
  std::string value;
  std::vector<double> series;
  bool operator==(const Bars&) const = default;
};

// A figure alone.
struct Stat {
  std::string label;
  std::string value;
  bool operator==(const Stat&) const = default;
};

using Widget = std::variant<Line, Bars, Stat>;

// The loader's result. Four shapes occur: not configured and token missing (message,
// needs_setup), request failed (message), success (six widgets, no message).
struct Dashboard {
  std::string name;
  std::vector<Widget> widgets;
  std::optional<std::string> message;
  bool needs_setup = false;
  bool operator==(const Dashboard&) const = default;
};

// The fixed texts of the result shapes.
inline constexpr std::string_view kNotConfigured = "아직 대시보드가 설정되지 않았어요.";
inline constexpr std::string_view kTokenMissing = "관리자 토큰만 넣으면 바로 켜져요.";
inline constexpr std::string_view kErrorPrefix = "admin API 오류: ";

// The configuration file inside a project folder.
inline constexpr std::string_view kConfigFile = ".brackwin/dashboard.local.toml";

// The whole exchange with the admin API, connect and redirects included.
inline constexpr std::chrono::milliseconds kRequestTimeout{12'000};
// At most this many redirects are followed.
inline constexpr int kMaxRedirects = 4;
// An answer longer than this is refused rather than held in memory.
inline constexpr size_t kBodyLimit = size_t{16} << 20;

struct LoadOptions {
  // Now, for today's date in the local time zone (null: the system clock).
  std::function<std::chrono::system_clock::time_point()> now;
  // The budget of the whole exchange.
  std::chrono::milliseconds timeout = kRequestTimeout;
  // Extra trusted CA certificate(s), PEM (tests' HTTPS stubs).
  std::string ca_pem;
  // The HTTP client (null: base::http::fetch).
  std::function<base::Result<base::http::Response>(const base::http::Request&)> fetch;
};

// Reads the project's configuration, asks its admin API and builds the cards. Never
// fails: every problem ends in one of the result shapes.
Dashboard load(const std::filesystem::path& root, const LoadOptions& options = {});

// The entries of a configuration text, in file order (incomplete ones included).
std::vector<Cfg> parse_config(std::string_view text);
// The first entry with both a name and an admin_url.
std::optional<Cfg> choose_entry(const std::vector<Cfg>& entries);
// Whether a token (trimmed) is empty or one of the template's placeholders.
bool token_missing(std::string_view token);

// The date window ending today in the local time zone: (start, end) as "%Y-%m-%d",
// start 29 calendar days before end.
std::pair<std::string, std::string> date_window(std::chrono::system_clock::time_point now);

// The six cards built from an admin API answer.
std::vector<Widget> cards(const base::json::Json& answer);

// Thousands grouping: 1234567 gives "1,234,567", -1234 gives "-1,234".
std::string group(int64_t n);
// The integer display of a numeric member of an object, else "—".
std::string int_or_dash(const base::json::Json& obj, std::string_view key);
// Rounds half away from zero, saturating at the limits of int64_t.
int64_t round_saturating(double x);

// A widget's label and value, whatever its shape.
const std::string& label_of(const Widget& w);
const std::string& value_of(const Widget& w);

}  // namespace brackwin::dashboard
