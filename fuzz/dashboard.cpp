// The dashboard over outside bytes: a project's ".brackwin/dashboard.local.toml" and an
// admin API's answer, as the loader decides from them (no request is made), the number
// display, and the page markup of any result. Grouped numbers read back as the number;
// the page is well-formed markup whose texts are exactly the result's texts, so nothing
// from the input becomes markup; the configured token shows in no message.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "brackwin/dashboard/dashboard_html.h"
#include "brackwin/dashboard/metrics.h"
#include "fuzz/check.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace dash = brackwin::dashboard;
namespace html = brackwin::dashboard_html;

// The texts of a page, in order, entities decoded; nothing when the page is not made of
// the page's own elements (a div or span whose only attribute is a style) and text
// without a raw "<" or ">", with every "&" starting one of the three entities.
std::optional<std::vector<std::string>> page_texts(std::string_view page) {
  std::vector<std::string> texts;
  std::vector<std::string_view> open;
  size_t i = 0;
  while (i < page.size()) {
    const std::string_view at = page.substr(i);
    if (at.front() == '<') {
      bool matched = false;
      for (std::string_view tag : {"div", "span"}) {
        const std::string opening = "<" + std::string(tag) + " style=\"";
        const std::string closing = "</" + std::string(tag) + ">";
        if (at.starts_with(closing)) {
          if (open.empty() || open.back() != tag) return std::nullopt;
          open.pop_back();
          i += closing.size();
          matched = true;
          break;
        }
        if (at.starts_with(opening)) {
          const size_t end = at.find("\">", opening.size());
          if (end == std::string_view::npos) return std::nullopt;
          const std::string_view style = at.substr(opening.size(), end - opening.size());
          if (style.find_first_of("\"<>&") != std::string_view::npos) return std::nullopt;
          open.push_back(tag);
          i += end + 2;
          matched = true;
          break;
        }
      }
      if (!matched) return std::nullopt;
      continue;
    }
    std::string text;
    while (i < page.size() && page[i] != '<') {
      const std::string_view rest = page.substr(i);
      if (rest.front() == '>') return std::nullopt;
      if (rest.front() != '&') {
        text.push_back(rest.front());
        ++i;
      } else if (rest.starts_with("&amp;")) {
        text.push_back('&');
        i += 5;
      } else if (rest.starts_with("&lt;")) {
        text.push_back('<');
        i += 4;
      } else if (rest.starts_with("&gt;")) {
        text.push_back('>');
        i += 4;
      } else {
        return std::nullopt;
      }
    }
    texts.push_back(std::move(text));
  }
  if (!open.empty()) return std::nullopt;
  return texts;
}

// The page of `d` holds exactly the texts of `d` (and the fixed texts of its shape).
void check_page(const dash::Dashboard& d) {
  const auto texts = page_texts(html::to_html(d, brackwin_core::i18n::Lang::Korean));
  FUZZ_CHECK(texts);
  std::vector<std::string> expected;
  if (d.needs_setup) {
    // The setup card: its title, then the fixed texts of any other setup card.
    dash::Dashboard other;
    other.needs_setup = true;
    other.message = "m";
    const auto fixed = page_texts(html::to_html(other, brackwin_core::i18n::Lang::Korean));
    FUZZ_CHECK(fixed && !fixed->empty());
    expected = *fixed;
    expected.front() = "📊 " + std::string(d.message ? std::string_view(*d.message) : dash::kNotConfigured);
  } else if (d.message) {
    // The loader's own reasons read in the page's language.
    expected.push_back("⚠ " + dash::shown(brackwin_core::i18n::Lang::Korean, *d.message));
  } else {
    for (const dash::Widget& w : d.widgets) {
      expected.push_back(dash::label_of(w));
      expected.push_back(dash::value_of(w));
      if (const auto* line = std::get_if<dash::Line>(&w); line && line->tag) expected.push_back(*line->tag);
    }
    std::erase(expected, std::string());
  }
  FUZZ_CHECK(*texts == expected);
}

// A grouped number: an optional "-", then digits in groups of three after the first.
std::optional<int64_t> read_grouped(std::string_view text) {
  std::string digits;
  const bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  size_t since_comma = 0;
  bool comma_seen = false;
  for (char c : text) {
    if (c == ',') {
      if (since_comma == 0 || since_comma > 3 || (comma_seen && since_comma != 3)) return std::nullopt;
      comma_seen = true;
      since_comma = 0;
    } else if (c >= '0' && c <= '9') {
      digits.push_back(c);
      ++since_comma;
    } else {
      return std::nullopt;
    }
  }
  if (since_comma == 0 || (comma_seen ? since_comma != 3 : since_comma > 3)) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  if (negative) digits.insert(digits.begin(), '-');
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

void check_group(int64_t n) {
  const auto back = read_grouped(dash::group(n));
  FUZZ_CHECK(back && *back == n);
}

// A card value: "—", or a grouped number (after "$" for money).
void check_value(std::string_view value) {
  if (value == "—") return;
  if (value.starts_with('$')) value.remove_prefix(1);
  FUZZ_CHECK(read_grouped(value));
}

void check_int_or_dash(const base::json::Json& obj, std::string_view key) {
  const std::string shown = dash::int_or_dash(obj, key);
  const auto number = base::json::get_number(obj, key);
  if (!number) {
    FUZZ_CHECK(shown == "—");
    return;
  }
  const auto back = read_grouped(shown);
  FUZZ_CHECK(back && *back == dash::round_saturating(*number));
}

// Line feeds as CR LF: the reader drops the carriage return again.
std::string crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A configuration file and an answer (status, body), as the loader decides from them.
void loader(fuzz::FuzzInput& in) {
  const std::string_view config = in.part();
  const int statuses[] = {200, 204, 301, 399, 400, 401, 404, 500, 503, 0};
  const int status = statuses[in.pick(std::size(statuses))];
  const std::string_view body = in.rest();

  if (base::utf8::is_valid(config)) {
    const auto entries = dash::parse_config(config);
    FUZZ_CHECK(dash::parse_config(crlf(config)) == entries);
    if (const auto chosen = dash::choose_entry(entries)) FUZZ_CHECK(!chosen->name.empty() && !chosen->admin_url.empty());
  }

  const auto decided = dash::configure(config);
  dash::Dashboard d;
  if (const auto* setup = std::get_if<dash::Dashboard>(&decided)) {
    d = *setup;
    FUZZ_CHECK(d.needs_setup && d.widgets.empty());
    FUZZ_CHECK(d.message == dash::kNotConfigured || d.message == dash::kTokenMissing);
    if (d.message == dash::kTokenMissing) {
      const auto entry = dash::choose_entry(dash::parse_config(config));
      FUZZ_CHECK(entry && dash::token_missing(entry->token));
      if (!base::utf8::trim(entry->token).empty()) FUZZ_CHECK(d.message->find(entry->token) == std::string::npos);
    }
  } else {
    const dash::Cfg& entry = std::get<dash::Cfg>(decided);
    // A token that is not missing is never blank: it shows in no message, whatever
    // the reason quotes (even the whole answer).
    FUZZ_CHECK(!dash::token_missing(entry.token));
    d = dash::from_answer(entry, status, body);
    FUZZ_CHECK(d.name == entry.name && !d.needs_setup);
    if (d.message) {
      FUZZ_CHECK(d.widgets.empty() && d.message->find(entry.token) == std::string::npos);
    } else {
      FUZZ_CHECK(status < 400 && d.widgets.size() == 6);
      for (const dash::Widget& w : d.widgets) check_value(dash::value_of(w));
    }
    const dash::Dashboard shown = dash::failed(entry, body);
    FUZZ_CHECK(shown.message && shown.message->find(entry.token) == std::string::npos);
    check_page(shown);
  }
  check_page(d);
}

// The cards of any JSON value, and the display of one member named by the input.
void answer(fuzz::FuzzInput& in) {
  const std::string key(in.part());
  const auto parsed = base::json::parse(in.rest());
  if (!parsed) return;
  const auto widgets = dash::cards(*parsed);
  FUZZ_CHECK(widgets.size() == 6);
  for (const dash::Widget& w : widgets) check_value(dash::value_of(w));
  check_int_or_dash(*parsed, key);
  if (const auto* today = base::json::get_object(*parsed, "todaySummary")) check_int_or_dash(*today, key);
  check_page(dash::Dashboard{"", widgets, std::nullopt, false});
}

// A result made of input texts, some of them ending in a "<x" marker with a quote.
void page(fuzz::FuzzInput& in) {
  const uint8_t shape = in.byte();
  const bool marked = (shape & 4) != 0;
  auto text = [&] {
    std::string t(in.part());
    if (marked) t += "<x\"";
    return t;
  };
  dash::Dashboard d;
  d.needs_setup = (shape & 1) != 0;
  if ((shape & 2) != 0) d.message = text();
  const size_t count = in.pick(8);
  for (size_t i = 0; i < count; ++i) {
    switch (in.pick(3)) {
      case 0: {
        dash::Line line{text(), text(), {}, std::nullopt};
        if (in.flag()) line.tag = text();
        d.widgets.emplace_back(std::move(line));
        break;
      }
      case 1: d.widgets.emplace_back(dash::Bars{text(), text(), {}}); break;
      default: d.widgets.emplace_back(dash::Stat{text(), text()}); break;
    }
  }
  const std::string page = html::to_html(d, brackwin_core::i18n::Lang::Korean);
  if (marked) FUZZ_CHECK(page.find("<x") == std::string::npos);
  check_page(d);

  const std::string_view rest = in.rest();
  const std::string escaped = html::esc(rest);
  FUZZ_CHECK(escaped.find_first_of("<>") == std::string::npos);
  const auto back = page_texts("<span style=\"\">" + escaped + "</span>");
  FUZZ_CHECK(back && (rest.empty() ? back->empty() : back->size() == 1 && back->front() == rest));
}

}  // namespace

void fuzz_dashboard(const uint8_t* data, std::size_t size) {
  fuzz::FuzzInput in(data, size);
  switch (in.pick(4)) {
    case 0: loader(in); break;
    case 1: answer(in); break;
    case 2: page(in); break;
    default: {
      check_group(static_cast<int64_t>(in.u64()));
      for (int64_t n : {INT64_MIN, INT64_MAX, int64_t{0}, int64_t{-1}, int64_t{999}, int64_t{-1000}}) check_group(n);
      break;
    }
  }
}
