#pragma once
// The dashboard tab of the workspace shell, as operations of the root view: the tick's
// dashboard step, the tab's element tree (the rendered page, or native cards while no
// page exists) and its three buttons.
//
//   Neighbours n = real_neighbours();
//   install_dashboard(n);            // tick_dashboard and render_dashboard
//
// Everything here runs on the UI thread; the refresh thread meets it only through the
// window's `DashboardState`.

#include <span>
#include <vector>

#include "brackwin/dashboard/refresh.h"
#include "brackwin/root_view.h"
#include "ui/app.h"

namespace brackwin {

// The local dashboard web app the "웹 편집" button opens.
inline constexpr const char* kDashboardWebUrl = "http://127.0.0.1:5176";

// Fills the dashboard's entries of the table; `hooks` replace the file check, the
// thread starter, the loader or the renderer (tests).
void install_dashboard(Neighbours& n, dashboard::RefreshHooks hooks = {});

// The dashboard step of the window tick; true when a refresh finished.
bool tick_dashboard(RootView& v, const dashboard::RefreshHooks& hooks, double now_ms = 0);
ui::AnyElement render_dashboard(RootView& v, ui::Window& w, RootCx& cx);

// The trend line of a `Line` card: a canvas 100 % wide and 36 px high.
ui::AnyElement sparkline(std::vector<double> series, ui::Rgba colour);
// The points the sparkline strokes inside `bounds`; none for fewer than two values.
std::vector<ui::Point> sparkline_points(std::span<const double> series, ui::Bounds bounds);
// Strokes those points 1.5 px wide.
void paint_sparkline(std::span<const double> series, ui::Bounds bounds, ui::Painter& painter, ui::Rgba colour);

// The buttons: create the files, refresh now, open the web editor.
void on_dash_init_click(RootView& v, ui::Window& w, RootCx& cx);
void on_dash_refresh_click(RootView& v, ui::Window& w, RootCx& cx);
void on_dash_web_click(RootView& v, ui::Window& w, RootCx& cx);

}  // namespace brackwin
