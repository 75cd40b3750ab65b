#pragma once
// The workbench's left column: the open panes, the focused CLI pane's sessions on disk,
// the project cards with their chat sessions and a footer; and the narrow rails that
// bring either side column back.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "brackwin/root_view.h"

namespace brackwin::workbench {

// The index refresh is due this long after the previous one.
inline constexpr double kSidebarRefreshMs = 30000;

ui::AnyElement render_sidebar(RootView& v, ui::Window& w, RootCx& cx);
// `right`: the rail of the side panel, else of the sidebar.
ui::AnyElement render_collapsed_rail(RootView& v, bool right, ui::Window& w, RootCx& cx);

// Every project's labels in step with the session index: the listed ones it still holds,
// in their order, then its others in index order; then the projects no pane uses leave.
void reconcile_with_index(brackwin_core::state::AppState& model);
// Runs `reconcile_with_index` when 30 s or more passed since the last run.
void refresh_sidebar_index(RootView& v, double now);
// Rebuilds the CLI session list when the focused pane's folder is not the one it was
// built for.
void sync_cli_sessions(RootView& v);

// One project card: its header and, while open, its menu. The card's session rows are
// items of the sidebar's list of their own, each drawn by `render_session_row`.
ui::AnyElement render_project(RootView& v, size_t index, const brackwin_core::state::Project& project, RootCx& cx);
// Row `session` of project `index`; `current`: the focused pane shows this session.
ui::AnyElement render_session_row(size_t index, size_t session, const std::string& label, bool current, RootCx& cx);

// ---- Handlers of the cards ----
void on_project_header_click(RootView& v, size_t index);
void on_project_menu_mouse_down(RootView& v, size_t index);
void on_project_remove_click(RootView& v, size_t index);
void on_project_reveal_click(RootView& v, size_t index);
void on_session_click(RootView& v, size_t index, const std::string& label);
void on_session_archive_click(RootView& v, size_t index, size_t session);

// The sidebar's, rails' and folder prompt's entries of the neighbour table.
void install_sidebar(Neighbours& n);

}  // namespace brackwin::workbench
