#pragma once
// The dashboard's figures without the network: the result shapes, the reading of
// ".brackwin/dashboard.local.toml", and the six metric cards built from an admin API
// answer. The loader (dashboard.h) reads the file and makes the request; everything it
// decides from their bytes lives here, so that it can be driven by bytes alone.
//
//   auto chosen = brackwin::dashboard::configure(file_bytes);
//   if (auto* setup = std::get_if<Dashboard>(&chosen)) return *setup;
//   ... ask the admin API with std::get<Cfg>(chosen) ...
//   return brackwin::dashboard::from_answer(std::get<Cfg>(chosen), status, body);

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "brackwin_core/i18n/i18n.h"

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

// The fixed texts of the result shapes, as the result holds them (Korean); `shown`
// gives the text the window draws.
inline constexpr std::string_view kNotConfigured = "아직 대시보드가 설정되지 않았어요.";
inline constexpr std::string_view kTokenMissing = "관리자 토큰만 넣으면 바로 켜져요.";
inline constexpr std::string_view kErrorPrefix = "admin API 오류: ";
// A configuration file that is there but could not be read (not a regular file, too
// large, a read error), or a load that failed on its own: said, not taken as "not set up".
inline constexpr std::string_view kLoadFailedPrefix = "대시보드를 불러오지 못했어요: ";

// The configuration is a few lines; a larger file is refused rather than read.
inline constexpr size_t kConfigLimit = 1 << 20;

// The configuration file inside a project folder.
inline constexpr std::string_view kConfigFile = ".brackwin/dashboard.local.toml";

// What the configuration file's bytes decide: the entry to ask for, or the setup
// result (not configured, token missing). Bytes that are not UTF-8 count as not
// configured, as a missing file does (give empty bytes for one).
std::variant<Cfg, Dashboard> configure(std::string_view file_bytes);

// The result of an answer that arrived: the request-failed result for a status of 400
// or above or a body that is not one JSON value, else the six cards.
Dashboard from_answer(const Cfg& entry, int status, std::string_view body);

// The request-failed result for `reason`. Whatever the reason quotes (an answer that
// echoes the request, say), the entry's token never shows in the message.
Dashboard failed(const Cfg& entry, std::string_view reason);

// The result of a configuration that could not be read, or of a load that failed, for
// `reason`.
Dashboard load_failed(std::string_view reason);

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

// A text of a result (message or card label) as shown in `lang`: the fixed texts above
// and the card labels translated, the reason in an error kept as it came; any other
// text (a project's name, a figure) unchanged.
std::string shown(brackwin_core::i18n::Lang lang, std::string_view text);

}  // namespace brackwin::dashboard
