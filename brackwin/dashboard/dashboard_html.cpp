#include "brackwin/dashboard/dashboard_html.h"

#include <fmt/format.h>

#include <algorithm>
#include <variant>
#include <vector>

namespace brackwin::dashboard_html {

namespace {

namespace i18n = brackwin_core::i18n;

constexpr std::string_view kOuter =
    R"(<div style="display:flex; flex-direction:row; gap:12px; padding:20px; background:#0c0d10">{}</div>)";

constexpr std::string_view kSetupCard =
    R"(<div style="flex:1; flex-direction:column; gap:12px; padding:20px; background:#15161a; border:#26282e; border-radius:12px">)"
    R"(<span style="font-size:16px; color:#ececec">📊 {}</span>)"
    R"(<span style="font-size:13px; color:#7c828a">{}</span>)"
    R"(<div style="display:flex; flex-direction:column; gap:4px; padding:4px">{}</div>)"
    R"(</div>)";

constexpr std::string_view kStepRow =
    R"(<div style="display:flex; flex-direction:row; gap:10px; padding:2px">)"
    R"(<span style="font-size:13px; color:#6ea8fe">{}.</span>)"
    R"(<span style="font-size:13px; color:#9aa0a6">{}</span>)"
    R"(</div>)";

// A name the steps quote, set apart from the words around it.
std::string quoted(std::string_view name) { return fmt::format(R"(<span style="color:#cbd0d6">{}</span>)", name); }

// The four set-up steps in `lang`. The catalogue's words are the program's own (no
// markup characters); the quoted names carry the markup.
std::vector<std::string> steps(i18n::Lang lang) {
  return {i18n::tf(lang, "dashboard.setup.step_open", quoted(".brackwin/dashboard.local.toml")),
          i18n::tf(lang, "dashboard.setup.step_uncomment", quoted("[[project]]")),
          i18n::tf2(lang, "dashboard.setup.step_fill", quoted("admin_url"), quoted("token")),
          std::string(i18n::t(lang, "dashboard.setup.step_save"))};
}

constexpr std::string_view kErrorCard =
    R"(<div style="flex:1; padding:16px; background:#1b1712; border:#3a2c1a; border-radius:12px">)"
    R"(<span style="font-size:14px; color:#f0a868">⚠ {}</span>)"
    R"(</div>)";

constexpr std::string_view kCard =
    R"(<div style="flex:1; flex-direction:column; padding:16px; gap:6px; background:#15161a; border:#26282e; border-radius:12px">)"
    R"(<span style="font-size:14px; color:#9aa0a6">{}</span>)"
    R"(<span style="font-size:{}px; color:#ececec">{}</span>)"
    R"({})"
    R"(</div>)";

// The figures' size: 30 px while the longest figure has at most 8 characters (what a
// sixth of the 1040-px page holds at that size), smaller beyond, in proportion to what
// 7 characters take at 30 px (a card also holds its padding and its label), so that
// large real figures ("$123,456,789") keep all six cards whole. One size for the row.
constexpr size_t kFullSizeChars = 8;
constexpr size_t kScaledChars = 7;
constexpr int kFigurePx = 30;
constexpr int kSmallestFigurePx = 12;

int figure_px(const std::vector<dashboard::Widget>& widgets) {
  size_t longest = 0;
  for (const dashboard::Widget& w : widgets) {
    size_t chars = 0;
    for (unsigned char c : dashboard::value_of(w)) chars += (c & 0xC0) != 0x80;
    longest = std::max(longest, chars);
  }
  if (longest <= kFullSizeChars) return kFigurePx;
  return std::max(kSmallestFigurePx, static_cast<int>(kFigurePx * kScaledChars / longest));
}

constexpr std::string_view kTag = R"(<span style="font-size:13px; color:#4ade80">{}</span>)";

std::string setup_card(const dashboard::Dashboard& d, i18n::Lang lang) {
  std::string rows;
  int number = 1;
  for (const std::string& step : steps(lang)) rows += fmt::format(fmt::runtime(kStepRow), number++, step);
  const std::string title =
      esc(dashboard::shown(lang, d.message ? std::string_view(*d.message) : dashboard::kNotConfigured));
  return fmt::format(fmt::runtime(kSetupCard), title, i18n::t(lang, "dashboard.setup.body"), rows);
}

std::string card_row(const dashboard::Dashboard& d, i18n::Lang lang) {
  std::string cards;
  const int px = figure_px(d.widgets);
  for (const dashboard::Widget& w : d.widgets) {
    std::string tag;
    if (const auto* line = std::get_if<dashboard::Line>(&w); line && line->tag) {
      tag = fmt::format(fmt::runtime(kTag), esc(*line->tag));
    }
    cards += fmt::format(fmt::runtime(kCard), esc(dashboard::shown(lang, dashboard::label_of(w))), px,
                         esc(dashboard::value_of(w)), tag);
  }
  return cards;
}

}  // namespace

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass gives the same text as the three replacements in order: no "&" that a
  // later replacement writes is ever escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string to_html(const dashboard::Dashboard& d, i18n::Lang lang) {
  std::string body;
  if (d.needs_setup) {
    body = setup_card(d, lang);
  } else if (d.message) {
    body = fmt::format(fmt::runtime(kErrorCard), esc(dashboard::shown(lang, *d.message)));
  } else {
    body = card_row(d, lang);
  }
  return fmt::format(fmt::runtime(kOuter), body);
}

}  // namespace brackwin::dashboard_html
