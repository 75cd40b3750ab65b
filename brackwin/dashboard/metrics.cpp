/*
 * Turns the bytes of the configuration file and of the admin API's answer into a Dashboard value,
 * with no I/O of its own. configure runs parse_config, choose_entry and token_missing in that
 * order and yields either the entry to ask for or a finished setup result. from_answer then takes
 * that entry with the HTTP status and body, and ends in failed or cards. Results hold their fixed
 * texts in Korean, and shown translates them later by matching them against the catalogue, so
 * those texts and the catalogue's Korean rows must agree. Nothing is kept between calls.
 */
#include "brackwin/dashboard/metrics.h"

#include <fmt/format.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "base/utf8.h"

namespace brackwin::dashboard {

namespace json = base::json;
using json::Json;

// ---- Configuration ----

namespace {

// Drops a "#" comment that stands outside double quotes; quotes have no escape.
std::string_view strip_comment(std::string_view line) {
  // Each double quote flips the flag, so name = "a#b" # note is cut at the second "#" only. A
  // quote left open protects the rest of its line.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    if (line[i] == '#' && !quoted) return line.substr(0, i);
  }
  return line;
}

// Takes off one outer pair of quotes at most. The size check keeps a value that is a single quote
// character from counting as both its own start and end.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return std::string(value);
}

}  // namespace

// One pass over the lines, with `open` holding the entry being filled. An entry is stored only
// when the next header or the end of the text closes it.
std::vector<Cfg> parse_config(std::string_view text) {
  std::vector<Cfg> entries;
  std::optional<Cfg> open;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    // The comment goes before the trim, so that the spaces in front of a "#" are dropped too and a
    // line holding only a comment becomes empty.
    line = base::utf8::trim(strip_comment(line));
    if (line.empty()) continue;
    if (line == "[[project]]") {
      if (open) entries.push_back(std::move(*open));
      // The move above leaves `open` engaged with a moved-from entry, so a fresh one is assigned
      // here and no field carries over from the project before.
      open = Cfg{};
      continue;
    }
    const size_t eq = line.find('=');
    // Keys ahead of the first header have no entry to go to and are skipped. The split is at the
    // first "=", so token = a=b gives the value a=b.
    if (eq == std::string_view::npos || !open) continue;
    const std::string_view key = base::utf8::trim(line.substr(0, eq));
    std::string value = unquote(base::utf8::trim(line.substr(eq + 1)));
    // A key repeated within one entry overwrites the earlier value, and unknown keys are ignored.
    if (key == "name") {
      open->name = std::move(value);
    } else if (key == "admin_url") {
      open->admin_url = std::move(value);
    } else if (key == "token") {
      open->token = std::move(value);
    }
  }
  // The last entry has no header after it to close it.
  if (open) entries.push_back(std::move(*open));
  return entries;
}

std::optional<Cfg> choose_entry(const std::vector<Cfg>& entries) {
  for (const Cfg& c : entries) {
    if (!c.name.empty() && !c.admin_url.empty()) return c;
  }
  return std::nullopt;
}

// Placeholders are matched anywhere in the token, the English one without regard to case:
// YOUR_TOKEN counts as missing.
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
  // Infinities end in these two checks as well. The lower one is strict because -2^63 itself fits
  // in int64_t.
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
    // Digits left to write, this one included. For 1234567 it is 6 at the "2" and 3 at the "5",
    // which puts the commas there; i > 0 keeps 123 from becoming ",123".
    const size_t from_right = digits.size() - i;
    if (i > 0 && from_right % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// An absent number gives the dash while a real 0 gives "0", so the card tells no data from none.
std::string int_or_dash(const Json& obj, std::string_view key) {
  const auto number = json::get_number(obj, key);
  if (!number) return "—";
  return group(round_saturating(*number));
}

namespace {

// Unlike int_or_dash, takes an absent number as 0, which lets each day add a point to both series.
double number_of(const Json& obj, std::string_view key) { return json::get_number(obj, key).value_or(0.0); }

// Whole dollars from hundredths: 123456 becomes 1234.56, then 1235, shown as "$1,235".
std::string money(double hundredths) { return "$" + group(round_saturating(hundredths / 100.0)); }

}  // namespace

std::vector<Widget> cards(const Json& answer) {
  std::vector<double> revenue, news;
  // Without this array both series stay empty and the new-subscription card shows "0".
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
  // Gives int_or_dash an object to look in when todaySummary is absent, so that card shows the
  // dash.
  static const Json kNothing;

  std::vector<Widget> out;
  out.reserve(6);
  // Copies `revenue`, because the next card draws the same series and moves it away; these two
  // cards can't swap places as written. An absent dataSource is tagged "Est." like any value other
  // than "stripe".
  out.emplace_back(Line{"MRR", money(number_of(answer, "mrr")), revenue,
                        std::string(source && *source == "stripe" ? "Stripe" : "Est.")});
  out.emplace_back(Line{"매출(30일)", money(number_of(answer, "totalRevenue")), std::move(revenue), std::nullopt});
  out.emplace_back(Stat{"활성 구독", int_or_dash(answer, "activeSubscriptionsCount")});
  out.emplace_back(Bars{"신규 구독(30일)", group(round_saturating(news_total)), std::move(news)});
  out.emplace_back(Stat{"결제 건수(30일)", int_or_dash(answer, "totalPaymentsCount")});
  out.emplace_back(Stat{"오늘 구독자", int_or_dash(today ? *today : kNothing, "subscribers")});
  return out;
}

// The lambda spells out its reference return type. Without it the label would be copied and the
// returned reference would dangle. The reference lasts as long as the widget is unchanged.
const std::string& label_of(const Widget& w) {
  return std::visit([](const auto& x) -> const std::string& { return x.label; }, w);
}

const std::string& value_of(const Widget& w) {
  return std::visit([](const auto& x) -> const std::string& { return x.value; }, w);
}

namespace {

// A reason the loader wrote from a catalogue row (in English), worded in `lang`; any
// other reason (the network's, an HTTP status) as it came.
std::string shown_reason(brackwin_core::i18n::Lang lang, std::string_view text) {
  namespace i18n = brackwin_core::i18n;
  static constexpr std::string_view kReasonKeys[] = {"dashboard.reason.body_cap", "dashboard.reason.redirects",
                                                      "dashboard.reason.redirect_scheme",
                                                      "dashboard.reason.https_downgrade", "dashboard.reason.timeout",
                                                      "dashboard.reason.json", "dashboard.reason.config_too_large"};
  // The reverse of a catalogue lookup: the English row that fits the text gives the key, and the
  // key gives the wording in `lang`.
  for (std::string_view key : kReasonKeys) {
    const std::string_view english = i18n::t(i18n::Lang::English, key);
    const size_t open = english.find('{');
    if (open == std::string_view::npos) {
      if (text == english) return std::string(i18n::t(lang, key));
      continue;
    }
    const std::string_view before = english.substr(0, open), after = english.substr(open + 3);
    if (text.size() >= before.size() + after.size() && text.starts_with(before) && text.ends_with(after)) {
      return i18n::tf(lang, key, text.substr(before.size(), text.size() - before.size() - after.size()));
    }
  }
  return std::string(text);
}

}  // namespace

// Finds which catalogue row a stored text came from and words that row in `lang`. The first
// fitting row wins, and a text that fits none falls through to the end unchanged.
std::string shown(brackwin_core::i18n::Lang lang, std::string_view text) {
  namespace i18n = brackwin_core::i18n;
  // Each Korean text is the catalogue's; a "{v}" in it stands for the part kept as it came.
  static constexpr std::string_view kResultKeys[] = {
      "dashboard.not_configured", "dashboard.token_missing",          "dashboard.api_error", "dashboard.load_failed",
      "dashboard.card.revenue",   "dashboard.card.active_subscriptions", "dashboard.card.new_subscriptions",
      "dashboard.card.payments",  "dashboard.card.subscribers_today"};
  for (std::string_view key : kResultKeys) {
    const std::string_view korean = i18n::t(i18n::Lang::Korean, key);
    const size_t open = korean.find("{v}");
    if (open == std::string_view::npos) {
      if (text == korean) return std::string(i18n::t(lang, key));
      continue;
    }
    const std::string_view before = korean.substr(0, open), after = korean.substr(open + 3);
    // The length check comes first so that the two fixed parts can't overlap in a short text,
    // which would make the length of the middle part wrap around.
    if (text.size() >= before.size() + after.size() && text.starts_with(before) && text.ends_with(after)) {
      const std::string_view part = text.substr(before.size(), text.size() - before.size() - after.size());
      // The error's reason is the loader's own text when it came from a row too.
      return i18n::tf(lang, key,
                      key == "dashboard.api_error" || key == "dashboard.load_failed" ? shown_reason(lang, part)
                                                                                    : std::string(part));
    }
  }
  return std::string(text);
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

// ---- Results ----

namespace {

// `text` with every occurrence of `token` masked. The mask is a character the token
// does not contain, so masking cannot spell the token anew; a token made of every
// candidate is removed instead, until none is left.
std::string without_token(std::string text, std::string_view token) {
  // An empty token would match at every position and the loops below would never advance.
  if (token.empty()) return text;
  // The first candidate missing from the token is used, so a token containing "*" but no "#" is
  // masked as "###".
  for (const char mask : {'*', '#', '~'}) {
    if (token.find(mask) != std::string_view::npos) continue;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(token, pos)) != std::string::npos; pos = hit + token.size()) {
      out.append(text, pos, hit - pos);
      out.append(3, mask);
    }
    out.append(text, pos);
    return out;
  }
  // Searches from the start each time, since an erase can join its two sides into a new match:
  // with the token *#~, the text *#*#~~ first becomes *#~ and then empty.
  for (size_t hit; (hit = text.find(token)) != std::string::npos;) text.erase(hit, token.size());
  return text;
}

}  // namespace

std::variant<Cfg, Dashboard> configure(std::string_view file_bytes) {
  const auto entry = choose_entry(base::utf8::is_valid(file_bytes) ? parse_config(file_bytes) : std::vector<Cfg>{});
  if (!entry) return Dashboard{"", {}, std::string(kNotConfigured), true};
  // The entry is already chosen here, so a first complete project without a token gives the setup
  // result even if a later one has a token.
  if (token_missing(entry->token)) return Dashboard{entry->name, {}, std::string(kTokenMissing), true};
  return *entry;
}

Dashboard failed(const Cfg& entry, std::string_view reason) {
  Dashboard d;
  d.name = entry.name;
  // Masks after the prefix is joined on, so the finished message is what gets searched.
  d.message = without_token(fmt::format("{}{}", kErrorPrefix, reason), entry.token);
  return d;
}

Dashboard load_failed(std::string_view reason) {
  Dashboard d;
  d.message = fmt::format("{}{}", kLoadFailedPrefix, reason);
  return d;
}

Dashboard from_answer(const Cfg& entry, int status, std::string_view body) {
  // Decided before the body is parsed, so an error page that isn't JSON is still reported by its
  // status.
  if (status >= 400) return failed(entry, fmt::format("HTTP {}", status));
  auto answer = json::parse(body);
  if (!answer) {
    // Worded in English on purpose: shown_reason recognises a reason by its English row and can
    // then translate it.
    return failed(entry, brackwin_core::i18n::tf(brackwin_core::i18n::Lang::English, "dashboard.reason.json",
                                                 answer.error().outermost()));
  }
  return Dashboard{entry.name, cards(*answer), std::nullopt, false};
}

}  // namespace brackwin::dashboard
