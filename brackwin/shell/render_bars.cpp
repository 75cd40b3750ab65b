// The two strips under the body: the update bar (an update put off for later, and its
// download) and the status bar (panes, workers, reachability, CPU and memory, the
// stutter mark, the version and the terminal toggle).

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "base/utf8.h"
#include "brackwin/relay_node/registration.h"
#include "brackwin/shell/chords.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/telemetry.h"
#include "brackwin_core/i18n/i18n.h"
#include "brackwin_core/mcp_server.h"
#include "brackwin_core/obs.h"
#include "updater/updater.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;

constexpr float kStatusBarPx = 24;
// A line of the sans font is this many times its size.
constexpr float kSansLineHeight = 1.37f;

// The bar shows the version the update check compares; telemetry, the relay
// registration and the MCP server report the same one.
static_assert(updater::kRunningVersion == telemetry::kAppVersion);
static_assert(updater::kRunningVersion == relay_node::kAppVersion);
static_assert(updater::kRunningVersion == brackwin_core::mcp_server::kServerVersion);
constexpr double kStutterShownMs = 1500.0;

ui::AnyElement dot_and_text(const char* id, size_t dot_slot, std::string_view text) {
  return ui::div()
      .id(id)
      .flex_shrink_0()
      .flex()
      .flex_row()
      .items_center()
      .gap(ui::rem(0.25))
      .child(ui::div().text_color(theme(dot_slot)).child("\u25CF"))
      .child(ui::div().text_color(theme(9)).child(std::string(text)));
}

// The terminal label's icon stands apart from its words: the one font that has it is
// taller than the sans fonts, and in one line with Chinese, Japanese or Korean words it
// pushed them down and cut them at the bar's edge. It stays on the side the words
// start from: the right when they are right to left.
void add_terminal_label(ui::Div& toggle, const std::string& label) {
  constexpr std::string_view kIcon = "\u2317";
  if (!label.starts_with(kIcon)) {
    toggle.child(label);
    return;
  }
  std::string words(base::utf8::trim_start(std::string_view(label).substr(kIcon.size())));
  const bool right_to_left = base::utf8::has_right_to_left(words);
  auto icon = ui::div().flex_shrink_0().child(std::string(kIcon));
  auto text = ui::div().id("toggle-terminal-words").flex_shrink_0().child(std::move(words));
  if (right_to_left) {
    toggle.child(std::move(text)).child(std::move(icon));
  } else {
    toggle.child(std::move(icon)).child(std::move(text));
  }
}

}  // namespace

std::string worded_update_text(i18n::Lang lang, const UpdateText& t) {
  if (!t.arg) return std::string(i18n::t(lang, t.key));
  return i18n::tf(lang, t.key, t.arg_key.empty() ? *t.arg : i18n::tf(lang, t.arg_key, *t.arg));
}

std::string worded_service_failure(i18n::Lang lang, const auth::ServiceFailure& f) {
  using Kind = auth::ServiceFailure::Kind;
  const char* key = f.kind == Kind::Status       ? "account.service.status"
                    : f.kind == Kind::Unreadable ? "account.service.unreadable"
                                                 : "account.service.unreachable";
  return i18n::tf(lang, key, f.detail);
}

std::optional<ui::AnyElement> render_update_bar(RootView& v, RootCx& cx) {
  if (!v.settings.update_postponed || v.settings.update_dismissed) return std::nullopt;
  const auto& n = v.nb();
  const auto info = n.update_info(v);
  if (!info) return std::nullopt;
  const UpdateStage stage = n.update_stage(v);
  const auto lang = v.model.lang;
  const auto label = update_button_label(UpdateButton::Notice, stage, info->version);
  const auto self = cx.weak_entity();

  auto button = ui::div()
                    .id("do-update")
                    .p_x(ui::rem(0.75))
                    .p_y(ui::rem(0.25))
                    .rounded(ui::rem(0.375))
                    .bg(theme(14))
                    .text_color(theme(15))
                    .font_weight(600)
                    .child(worded_update_text(lang, label.text));
  if (label.clickable) {
    button.cursor_pointer()
        .hover([](ui::Style& s) { s.opacity(0.85f); })
        .on_click([self, restarts = label.restarts](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
          with_view(self, app, [&](RootView& view, RootCx& c) { view.nb().on_update_click(view, restarts, w, c); });
        })
        .stop_propagation();
  } else {
    button.opacity(0.6f);
  }
  auto dismiss =
      ui::div()
          .id("dismiss-update")
          .p_x(ui::rem(0.5))
          .p_y(ui::rem(0.25))
          .rounded(ui::rem(0.375))
          .text_color(theme(9))
          .cursor_pointer()
          .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(7)); })
          .on_click([self](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
            with_view(self, app, [&](RootView& view, RootCx& c) { view.nb().on_update_toast_close_click(view, w, c); });
          })
          .stop_propagation()
          .child("\u2715");
  return ui::AnyElement(
      ui::div()
          .id("update-bar")
          .flex()
          .flex_row()
          .items_center()
          .justify_between()
          .flex_shrink_0()
          .p_x(ui::rem(0.75))
          .p_y(ui::rem(0.25))
          .bg(theme(4))
          .border_b(ui::px(1))
          .border_color(theme(12))
          .text_size(ui::rem(0.75))
          .child(ui::div()
                     .id("update-message")
                     .text_color(theme(7))
                     .child(worded_update_text(lang, update_notice_text(stage, info->version))))
          .child(ui::div().flex().flex_row().items_center().gap(ui::rem(0.5)).child(button).child(dismiss)));
}

StatusFigures status_figures(const RootView& v) {
  const health::SystemHealth h = v.shell.health ? v.shell.health->snapshot() : health::SystemHealth{};
  StatusFigures f;
  f.workers = std::max<int64_t>(0, brackwin_core::obs::GAUGES.load(std::memory_order_relaxed));
  f.sampled = h.sampled;
  // As "{:.0f}" rounds it.
  f.cpu_percent = static_cast<int64_t>(std::nearbyint(h.cpu_percent));
  f.memory_mb = h.memory_mb;
  f.server = static_cast<int>(h.server);
  f.internet = h.internet;
  f.probed = h.probed;
  return f;
}

ui::AnyElement render_status_bar(RootView& v, RootCx& cx) {
  v.shell.status_figures_drawn = status_figures(v);
  const auto lang = v.model.lang;
  const size_t with_folder = static_cast<size_t>(
      std::count_if(v.model.pane_roots.begin(), v.model.pane_roots.end(), [](const auto& r) { return r.has_value(); }));
  const int64_t workers = std::max<int64_t>(0, brackwin_core::obs::GAUGES.load(std::memory_order_relaxed));
  // Copied under the sampler's lock; nothing is held while the bar is built.
  const health::SystemHealth h = v.shell.health ? v.shell.health->snapshot() : health::SystemHealth{};

  // The state items sit on the first line of a wrapping row exactly as tall as the bar:
  // what does not fit wraps onto lines below, which the bar cuts away, so that a narrow
  // window or a large text drops whole items (the last ones first) and never letters.
  // 24 px, or taller when its text is: a large text size never cuts letters off.
  const float bar_px = std::max(kStatusBarPx, std::ceil(0.75f * v.shell.font_size * kSansLineHeight) + 3);
  const float line_px = bar_px - 1;  // the bar's top border
  auto state = ui::div()
                   .id("status-state")
                   .flex()
                   .flex_row()
                   .flex_wrap()
                   .content_start()
                   .items_center()
                   .gap_x(ui::rem(0.75))
                   .h(ui::px(line_px))
                   .flex_1()
                   .flex_basis(ui::px(0))
                   .min_w(ui::px(0))
                   .overflow_hidden();
  const auto item = [&](ui::AnyElement e) {
    state.child(ui::div().h(ui::px(line_px)).flex_shrink_0().flex().items_center().child(std::move(e)));
  };
  item(ui::div()
           .id("status-sessions")
           .text_color(theme(8))
           .child(fmt::format("{} {}", i18n::t(lang, "status.sessions"), std::max<size_t>(1, with_folder))));
  item(ui::div()
           .id("status-workers")
           .text_color(theme(9))
           .child(i18n::tf(lang, "status.processes", std::to_string(workers))));

  size_t net_dot = 9;
  std::string_view net_key = "status.internet.wait";
  if (h.probed) {
    net_dot = h.internet ? 17 : 16;
    net_key = h.internet ? "status.internet" : "status.offline";
  }
  size_t gw_dot = 9;
  std::string_view gw_key = "status.server.wait";
  if (h.server == health::ServerState::Reachable) {
    gw_dot = 17;
    gw_key = "status.server";
  } else if (h.server == health::ServerState::Unreachable) {
    gw_dot = 16;
    gw_key = "status.server.down";
  }
  item(dot_and_text("status-internet", net_dot, i18n::t(lang, net_key)));
  item(dot_and_text("status-server", gw_dot, i18n::t(lang, gw_key)));
  if (h.sampled) {
    item(ui::div().id("status-cpu").text_color(theme(9)).child(fmt::format("CPU {:.0f}%", h.cpu_percent)));
    item(ui::div().id("status-ram").text_color(theme(9)).child(fmt::format("RAM {}MB", h.memory_mb)));
  }
  if (v.shell.last_stutter && frame_now(v, cx.app()) - *v.shell.last_stutter < kStutterShownMs) {
    item(ui::div().id("status-stutter").text_color(theme(8)).child(std::string(i18n::t(lang, "perf.stutter"))));
  }

  auto version = ui::div()
                     .id("status-version")
                     .text_color(theme(9))
                     .flex_shrink_0()
                     .p_x(ui::rem(0.75))
                     .child(fmt::format("Brackwin v{}", updater::kRunningVersion));

  auto toggle =
      ui::div()
          .id("toggle-terminal")
          .flex()
          .flex_row()
          .items_center()
          .gap(ui::rem(0.25))
          .p_x(ui::rem(0.5))
          .rounded(ui::rem(0.375))
          .cursor_pointer()
          .flex_shrink_0()
          .text_color(theme(v.model.terminal_open ? 14 : 8))
          .hover([](ui::Style& s) { s.bg(theme(5)).text_color(theme(6)); })
          .on_click([self = cx.weak_entity()](const ui::ClickEvent&, ui::Window& w, ui::App& app) {
            with_view(self, app, [&](RootView& view, RootCx& c) { view.nb().on_terminal_toggle_click(view, w, c); });
          })
          .stop_propagation();
  add_terminal_label(toggle, i18n::tf(lang, "terminal.label", chord({"ctrl", "`"})));

  return ui::div()
      .id("status-bar")
      .h(ui::px(bar_px))
      .flex_shrink_0()
      .flex()
      .flex_row()
      .items_center()
      .p_x(ui::rem(0.75))
      .bg(theme(2))
      .border_t(ui::px(1))
      .border_color(theme(12))
      .text_size(ui::rem(0.75))
      .text_clip()
      .child(state)
      .child(version)
      .child(ui::div().id("status-right").flex().flex_row().justify_end().flex_1().flex_basis(ui::px(0)).child(toggle));
}

}  // namespace brackwin
