#include "brackwin/dashboard/dashboard_html.h"

#include <fmt/format.h>

#include <variant>

namespace brackwin::dashboard_html {

namespace {

constexpr std::string_view kOuter =
    R"(<div style="display:flex; flex-direction:row; gap:12px; padding:20px; background:#0c0d10">{}</div>)";

constexpr std::string_view kSetupCard =
    R"(<div style="flex:1; flex-direction:column; gap:12px; padding:20px; background:#15161a; border:#26282e; border-radius:12px">)"
    R"(<span style="font-size:16px; color:#ececec">📊 {}</span>)"
    R"(<span style="font-size:13px; color:#7c828a">프로젝트 운영 지표를 이 패널에서 라이브로 봐요. 시크릿은 .local.toml 에만(커밋 안 됨).</span>)"
    R"(<div style="display:flex; flex-direction:column; gap:4px; padding:4px">{}</div>)"
    R"(</div>)";

constexpr std::string_view kStepRow =
    R"(<div style="display:flex; flex-direction:row; gap:10px; padding:2px">)"
    R"(<span style="font-size:13px; color:#6ea8fe">{}.</span>)"
    R"(<span style="font-size:13px; color:#9aa0a6">{}</span>)"
    R"(</div>)";

constexpr std::string_view kSteps[] = {
    R"(프로젝트 폴더의 <span style="color:#cbd0d6">.brackwin/dashboard.local.toml</span> 열기)",
    R"(<span style="color:#cbd0d6">[[project]]</span> 블록의 주석(#) 풀기)",
    R"(<span style="color:#cbd0d6">admin_url</span> 과 <span style="color:#cbd0d6">token</span>(내 관리자 토큰) 채우기)",
    R"(저장하면 자동으로 켜져요 — 매출·구독·유저 카드가 떠요)",
};

constexpr std::string_view kErrorCard =
    R"(<div style="flex:1; padding:16px; background:#1b1712; border:#3a2c1a; border-radius:12px">)"
    R"(<span style="font-size:14px; color:#f0a868">⚠ {}</span>)"
    R"(</div>)";

constexpr std::string_view kCard =
    R"(<div style="flex:1; flex-direction:column; padding:16px; gap:6px; background:#15161a; border:#26282e; border-radius:12px">)"
    R"(<span style="font-size:14px; color:#9aa0a6">{}</span>)"
    R"(<span style="font-size:30px; color:#ececec">{}</span>)"
    R"({})"
    R"(</div>)";

constexpr std::string_view kTag = R"(<span style="font-size:13px; color:#4ade80">{}</span>)";

std::string setup_card(const dashboard::Dashboard& d) {
  std::string rows;
  int number = 1;
  for (std::string_view step : kSteps) rows += fmt::format(fmt::runtime(kStepRow), number++, step);
  const std::string title = esc(d.message ? std::string_view(*d.message) : dashboard::kNotConfigured);
  return fmt::format(fmt::runtime(kSetupCard), title, rows);
}

std::string card_row(const dashboard::Dashboard& d) {
  std::string cards;
  for (const dashboard::Widget& w : d.widgets) {
    std::string tag;
    if (const auto* line = std::get_if<dashboard::Line>(&w); line && line->tag) {
      tag = fmt::format(fmt::runtime(kTag), esc(*line->tag));
    }
    cards += fmt::format(fmt::runtime(kCard), esc(dashboard::label_of(w)), esc(dashboard::value_of(w)), tag);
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

std::string to_html(const dashboard::Dashboard& d) {
  std::string body;
  if (d.needs_setup) {
    body = setup_card(d);
  } else if (d.message) {
    body = fmt::format(fmt::runtime(kErrorCard), esc(*d.message));
  } else {
    body = card_row(d);
  }
  return fmt::format(fmt::runtime(kOuter), body);
}

}  // namespace brackwin::dashboard_html
