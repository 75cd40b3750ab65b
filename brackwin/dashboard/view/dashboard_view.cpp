/*
 * Builds the dashboard tab's elements and joins the window's tick and clicks to the refresh core.
 * install_dashboard puts a tick and a render function into the Neighbours table, and both work on
 * the same v.dashboard state. The tick hands the window's situation to the core, which starts
 * refresh jobs and notices when they end. Rendering only reads what was stored: the picture or,
 * without one, the data under its mutex. The refresh button loads nothing itself but clears a
 * field that a later tick looks at.
 */
#include "brackwin/dashboard/view/dashboard_view.h"

#include <algorithm>
#include <string>
#include <variant>

#include "brackwin/planner/rulebooks.h"
#include "brackwin/shell/frame.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/startup/open_url.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace {

namespace i18n = brackwin_core::i18n;
namespace dash = brackwin::dashboard;
using brackwin_core::state::Shell;
using brackwin_core::state::WorkspaceTab;

// The trend lines and bars.
constexpr ui::Rgba kChartColour = ui::rgb(0x6aa7ff);
// Shared by the sparkline's canvas and the bar row, whose bar heights are scaled to it.
constexpr float kChartPx = 36;
// Cards keep this width because they may not shrink; the row that holds them wraps instead.
constexpr float kCardPx = 220;

// ---- Cases 1 and 2: the centred box ----

ui::Div centred_box(ui::AnyElement child) {
  return ui::div()
      .flex()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .items_center()
      .justify_center()
      .bg(theme(0))
      .child(std::move(child));
}

ui::AnyElement no_project(RootView& v) {
  return centred_box(ui::div()
                         .text_size(ui::rem(0.875))
                         .text_color(theme(8))
                         .child(std::string(i18n::t(v.model.lang, "dashboard.no_project"))));
}

// Keeps no "set up" flag: the click asks for a redraw, and render_dashboard then checks
// dash::enabled again to choose between this card and the dashboard.
ui::AnyElement set_up_card(RootView& v, RootCx& cx) {
  const auto lang = v.model.lang;
  auto button = ui::div()
                    .id("dash-init")
                    .p_x(ui::rem(1))
                    .p_y(ui::rem(0.25))
                    .rounded(ui::rem(0.375))
                    .text_size(ui::rem(0.875))
                    .font_weight(600)
                    .text_color(theme(15))
                    .bg(theme(14))
                    .cursor_pointer()
                    .hover([](ui::Style& s) { s.opacity(0.85f); })
                    .on_click(ui::view_handler(cx, [](RootView& view, const ui::ClickEvent&, ui::Window& w, RootCx& c) {
                      on_dash_init_click(view, w, c);
                    }))
                    .child(std::string(i18n::t(lang, "dashboard.init_btn")));
  auto inner = ui::div()
                   .flex()
                   .flex_col()
                   .items_center()
                   .gap(ui::rem(0.75))
                   .p(ui::rem(1.25))
                   .max_w(ui::px(420))
                   .child(ui::div()
                              .text_size(ui::rem(0.875))
                              .font_weight(600)
                              .text_color(theme(6))
                              .child(std::string(i18n::t(lang, "dashboard.init_title"))))
                   .child(ui::div()
                              .text_size(ui::rem(0.75))
                              .text_center()
                              .text_color(theme(8))
                              .child(std::string(i18n::t(lang, "dashboard.init_body"))))
                   .child(std::move(button));
  return centred_box(std::move(inner));
}

// ---- Case 3: toolbar and content ----

ui::AnyElement text_button(const char* id, std::string label, ui::ClickHandler handler) {
  return ui::div()
      .id(id)
      .text_size(ui::rem(0.75))
      .text_color(theme(9))
      .hover([](ui::Style& s) { s.text_color(theme(7)); })
      .cursor_pointer()
      .on_click(std::move(handler))
      .child(std::move(label));
}

ui::AnyElement toolbar(i18n::Lang lang, RootCx& cx) {
  return ui::div()
      .flex()
      .flex_row()
      .items_center()
      .justify_end()
      .gap(ui::rem(0.75))
      .pt(ui::rem(0.5))
      .p_x(ui::rem(1))
      .pb(ui::px(0))
      .child(text_button("dash-refresh", std::string(i18n::t(lang, "dashboard.refresh")),
                         ui::view_handler(cx, [](RootView& v, const ui::ClickEvent&, ui::Window& w, RootCx& c) {
                           on_dash_refresh_click(v, w, c);
                         })))
      .child(text_button("dash-web", std::string(i18n::t(lang, "dashboard.web_edit")),
                         ui::view_handler(cx, [](RootView& v, const ui::ClickEvent&, ui::Window& w, RootCx& c) {
                           on_dash_web_click(v, w, c);
                         })));
}

ui::AnyElement muted(std::string text) {
  return ui::div().text_size(ui::rem(0.875)).text_color(theme(8)).child(std::move(text));
}

ui::AnyElement label_text(const std::string& s) {
  return ui::div().text_size(ui::rem(0.75)).text_color(theme(8)).child(s);
}

ui::AnyElement value_text(const std::string& s) {
  return ui::div().text_size(ui::rem(1.25)).font_weight(700).text_color(theme(6)).child(s);
}

// Bars are measured from zero, not from the smallest value as in the sparkline: {5, 10} gives
// heights of 18 and 36 px.
ui::AnyElement bar_row(const std::vector<double>& series) {
  double top = 0;
  for (double x : series) top = std::max(top, x);
  // Keeps the division below defined when no value is above zero; a series of zeros then gives 0 /
  // 0.000000001 = 0.
  top = std::max(top, 0.000000001);
  auto row = ui::div().flex().flex_row().items_end().w(ui::pct(100)).h(ui::px(kChartPx));
  size_t i = 0;
  for (double x : series) {
    // The 2 px floor keeps small values visible: 1 beside a top of 100 would be 0.36 px. Zero and
    // negative values end up at the same 2 px.
    const float h = std::max(2.0f, static_cast<float>(kChartPx * x / top));
    // Equal growth from a zero basis shares the row's width evenly, however many bars there are.
    row.child(ui::div().id(ui::ElementId("dash-bar", static_cast<int64_t>(i++))).flex_grow(1).flex_shrink(1).flex_basis(ui::px(0)).h(ui::px(h)).bg(kChartColour));
  }
  return row;
}

// The index goes into the ids of the card, its tag and its sparkline, so that those of
// neighbouring cards differ.
ui::AnyElement card(i18n::Lang lang, const dash::Widget& widget, size_t index) {
  const auto n = static_cast<int64_t>(index);
  auto c = ui::div()
               .id(ui::ElementId("dash-card", n))
               .flex()
               .flex_col()
               .w(ui::px(kCardPx))
               .flex_shrink_0()
               .gap(ui::rem(0.25))
               .p(ui::rem(0.75))
               .rounded(ui::rem(0.75))
               .bg(theme(4))
               .border(ui::px(1))
               .border_color(theme(12));
  if (const auto* line = std::get_if<dash::Line>(&widget)) {
    auto top = ui::div().flex().flex_row().items_center().justify_between().child(label_text(dash::shown(lang, line->label)));
    if (line->tag) top.child(ui::div().id(ui::ElementId("dash-tag", n)).text_size(ui::rem(0.75)).text_color(theme(9)).child(*line->tag));
    c.child(std::move(top)).child(value_text(line->value));
    // One value makes no line: sparkline_points would return nothing and the canvas would take up
    // 36 px for a blank.
    if (line->series.size() >= 2) c.child(ui::div().id(ui::ElementId("dash-spark", n)).child(sparkline(line->series, kChartColour)));
  } else if (const auto* bars = std::get_if<dash::Bars>(&widget)) {
    c.child(label_text(dash::shown(lang, bars->label))).child(value_text(bars->value));
    // A single bar can be drawn, so one value is enough here, unlike for the sparkline.
    if (!bars->series.empty()) c.child(bar_row(bars->series));
  } else {
    // std::get throws if the variant holds something else, so a new widget kind needs its own
    // branch above this one.
    const auto& stat = std::get<dash::Stat>(widget);
    c.child(label_text(dash::shown(lang, stat.label))).child(value_text(stat.value));
  }
  return c;
}

// Cases b to d: what the cards container holds.
ui::AnyElement cards_content(i18n::Lang lang, const std::optional<dash::Dashboard>& data, bool busy) {
  // Nothing has been stored yet, so the text depends only on whether a refresh is running.
  if (!data) return muted(std::string(i18n::t(lang, busy ? "dashboard.loading" : "dashboard.ready_soon")));
  // The loaded message is shown only when there are no widgets; without a message a general "no
  // data" text takes its place.
  if (data->widgets.empty()) {
    return ui::div().flex().flex_col().gap(ui::rem(0.5)).child(
        muted(data->message ? dash::shown(lang, *data->message) : std::string(i18n::t(lang, "dashboard.no_data"))));
  }
  auto header = ui::div().flex().flex_row().items_center().gap(ui::rem(0.5)).child(
      ui::div().text_size(ui::rem(0.875)).font_weight(600).text_color(theme(6)).child(data->name));
  // During a refresh the previous cards stay up, and only this note beside the name tells that
  // newer ones are on the way.
  if (busy) header.child(ui::div().text_size(ui::rem(0.75)).text_color(theme(9)).child(std::string(i18n::t(lang, "dashboard.updating"))));
  auto row = ui::div().flex().flex_row().flex_wrap().gap(ui::rem(0.75));
  for (size_t i = 0; i < data->widgets.size(); ++i) row.child(card(lang, data->widgets[i], i));
  return ui::div().flex().flex_col().gap(ui::rem(0.75)).child(std::move(header)).child(std::move(row));
}

// A stored picture wins over the cards, and with it neither the data nor the "updating" note is
// shown. The cards appear when the picture slot is empty, as after a render that gave no usable
// bitmap.
ui::AnyElement dashboard_content(RootView& v) {
  // The image first: the handle is copied and the lock released at once.
  if (auto image = v.dashboard.image_now()) {
    // Read before the handle is moved into the image element below. The picture is drawn at its
    // own size and may not shrink, so a tall page scrolls.
    const float w = static_cast<float>(image->width), h = static_cast<float>(image->height);
    return ui::div()
        .id("dash-pagedash")
        .flex()
        .flex_col()
        .flex_1()
        .min_h(ui::px(0))
        .overflow_y_scroll()
        .p(ui::rem(0.75))
        .child(ui::img(std::move(image)).w(ui::px(w)).h(ui::px(h)).flex_shrink_0());
  }
  auto container = ui::div()
                       .id("dash-widgets")
                       .flex()
                       .flex_col()
                       .flex_1()
                       .min_h(ui::px(0))
                       .overflow_y_scroll()
                       .p(ui::rem(1))
                       .gap(ui::rem(0.5));
  // Held while the cases are built; the refresh thread holds it only for one store.
  std::lock_guard lock(v.dashboard.data->mutex);
  // The value is passed by reference, and the lock is released only after the returned element has
  // been built, so the whole build is covered.
  return container.child(cards_content(v.model.lang, v.dashboard.data->value, v.dashboard.busy));
}

}  // namespace

// ---- The table entries ----

void install_dashboard(Neighbours& n, dashboard::RefreshHooks hooks) {
  // A finished refresh wakes the window's tick, which rests in between.
  if (!hooks.finished) hooks.finished = wake_window_ticks;
  // The hooks move into the stored function here, so the default for finished has to be filled in
  // before this line. A finished hook given by the caller is kept.
  n.tick_dashboard = [hooks = std::move(hooks)](RootView& v, RootCx& cx) { return tick_dashboard(v, hooks, cx.app().now_ms()); };
  n.render_dashboard = render_dashboard;
}

// Only gathers the inputs; whether a refresh starts is decided in the core. The result is the
// core's own: true on a tick that takes a finished refresh, false on one that merely starts the
// next.
bool tick_dashboard(RootView& v, const dashboard::RefreshHooks& hooks, double now_ms) {
  // Filled by position: workspace shown, dashboard tab shown, folder, tick count. The first two
  // are both bool, so swapping them would still compile.
  dash::TickInputs in{v.model.shell == Shell::Workspace, v.model.workspace_tab == WorkspaceTab::Dashboard,
                      v.focused_root(), v.shell.tick};
  // A resting window ticks seldom, so counting ticks alone would make refreshes late; with the
  // time the core can also start one once kRefreshMs has passed.
  in.now_ms = now_ms;
  in.lang = v.model.lang;
  return dash::tick_dashboard(v.dashboard, in, hooks);
}

// The order of the cases matters: the folder may be dereferenced only after the first check. If
// dash::enabled turns false later, the set-up card comes back even though the last picture and
// data are still in v.dashboard.
ui::AnyElement render_dashboard(RootView& v, ui::Window&, RootCx& cx) {
  const auto folder = v.focused_root();
  // 1. No project.
  if (!folder) return no_project(v);
  // 2. Not set up (one status call per render).
  if (!dash::enabled(*folder)) return set_up_card(v, cx);
  // 3. The dashboard.
  return ui::div()
      .flex()
      .flex_col()
      .flex_1()
      .min_h(ui::px(0))
      .bg(theme(0))
      .child(toolbar(v.model.lang, cx))
      .child(dashboard_content(v));
}

// ---- Sparkline ----

std::vector<ui::Point> sparkline_points(std::span<const double> series, ui::Bounds b) {
  std::vector<ui::Point> points;
  const size_t n = series.size();
  // Guards both steps below: the minimum and maximum of an empty series cannot be dereferenced,
  // and one value would make n - 1 zero.
  if (n < 2) return points;
  const auto [lo, hi] = std::minmax_element(series.begin(), series.end());
  const double min = *lo;
  // A flat series has no range, and this floor avoids dividing by zero. Its fractions are all 0,
  // so the line runs along the bottom.
  const double range = std::max(*hi - min, 0.000000001);
  points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The first point lies on the left edge and the last on the right: five values across 200 px
    // fall at 0, 50, 100, 150 and 200.
    const float x = b.x + b.width * static_cast<float>(i) / static_cast<float>(n - 1);
    const double fraction = (series[i] - min) / range;
    // y grows downwards, so larger values get smaller y. With a height of 36 and b.y at 0 the
    // minimum lands at 34 and the maximum at 2; the 2 px margins leave room for the 1.5 px stroke.
    const float y = (b.y + b.height - 2) - (b.height - 4) * static_cast<float>(fraction);
    points.push_back({x, y});
  }
  return points;
}

void paint_sparkline(std::span<const double> series, ui::Bounds bounds, ui::Painter& painter, ui::Rgba colour) {
  const auto points = sparkline_points(series, bounds);
  // Too short a series leaves the painter untouched; front() below needs at least one point.
  if (points.empty()) return;
  painter.move_to(points.front());
  for (size_t i = 1; i < points.size(); ++i) painter.line_to(points[i]);
  painter.stroke(1.5f, colour);
}

// The series is taken by value and moved into the paint callback, which therefore needs neither
// the widget nor the data mutex when it runs.
ui::AnyElement sparkline(std::vector<double> series, ui::Rgba colour) {
  return ui::canvas([series = std::move(series), colour](ui::Bounds b, ui::Painter& p) {
           paint_sparkline(series, b, p, colour);
         })
      .w(ui::pct(100))
      .h(ui::px(kChartPx));
}

// ---- Buttons ----

void on_dash_init_click(RootView& v, ui::Window&, RootCx& cx) {
  std::vector<std::string> not_followed;
  // The folder is read at the click, not captured when the card was drawn, so the set-up goes to
  // the project focused now.
  planner::view_init(WorkspaceTab::Dashboard, v.focused_root().value_or(""), &not_followed);
  // A link out of the project where a file was to be added to is said, not followed.
  if (!not_followed.empty()) v.post_toast(planner::with_links_told(v.model.lang, "dashboard.md", not_followed));
  cx.notify();
}

void on_dash_refresh_click(RootView& v, ui::Window&, RootCx& cx) {
  // With no root the focused folder counts as a new one, so the next tick that passes the gate
  // starts a load without waiting for the interval. Clicks during a running refresh add up to one
  // more: cleared at ticks 1 and 2, completion noticed at 3, one new job at 4. The picture and
  // data stay in place meanwhile.
  v.dashboard.root.reset();
  cx.notify();
}

void on_dash_web_click(RootView&, ui::Window&, RootCx&) { open_url(kDashboardWebUrl); }

}  // namespace brackwin
