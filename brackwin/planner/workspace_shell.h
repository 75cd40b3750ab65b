#pragma once
// The workspace shell: the window's body while the planner is active. A tab bar over
// the open views (reorderable, "＋" for the views modal), the rulebook bar of the
// active view for the focused pane's folder, the active view's body and the input row
// that edits the composer's draft (Enter turns it into a planner item, see
// `add_workspace_item`). Also the rows of the views modal, whose frame the overlay
// layer draws. Everything runs on the UI thread.

#include <optional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"

namespace brackwin::planner {

using brackwin_core::state::WorkspaceTab;

// The views in the order they are switched on and listed in the views modal.
inline constexpr WorkspaceTab kCanonicalViews[] = {WorkspaceTab::Calendar, WorkspaceTab::Todo,
                                                   WorkspaceTab::Kanban, WorkspaceTab::Dashboard};

// The view's translated label ("To-Do", ...).
std::string view_label(brackwin_core::i18n::Lang lang, WorkspaceTab view);

ui::AnyElement render_workspace(RootView& v, ui::Window& w, RootCx& cx);
// The four rows of the views modal for the project `root` (none: every row offers
// "Generate", which then writes nothing).
std::vector<ui::AnyElement> workspace_view_rows(RootView& v, const std::optional<std::string>& root, ui::Window& w,
                                                RootCx& cx);
// Enter in the workspace shell: the draft becomes a todo, a card in the first kanban
// column or a calendar event by the active view; the draft is cleared unless blank.
// Asks for no re-render (the key dispatch does).
void add_workspace_item(RootView& v);

// ---- Click handlers ----
// "＋": toggles the views modal; opening it captures the focused pane's folder.
void on_workspace_views_click(RootView& v, ui::Window& w, RootCx& cx);
void on_workspace_tab_click(RootView& v, WorkspaceTab view, RootCx& cx);
// "◀" (-1) and "▶" (+1): swaps the view with its neighbour, if there is one; the
// settings are saved either way.
void on_workspace_tab_move(RootView& v, WorkspaceTab view, int delta, RootCx& cx);
// The rulebook bar's button: "Edit" when the rulebook existed when drawn, else "Create".
void on_workspace_rulebook_click(RootView& v, const std::string& root, WorkspaceTab view, bool existed, RootCx& cx);
// "Generate": switches the view on (only when absent), makes it active, writes its
// files into `root` and records the event (nothing for an empty root), shows the toast
// and saves the settings. The modal stays open.
void on_workspace_view_generate(RootView& v, WorkspaceTab view, const std::string& root, RootCx& cx);
// "Enable tabs in settings": the settings modal on its General tab.
void on_workspace_open_settings(RootView& v, RootCx& cx);
// The input row: the draft takes the keyboard focus from the editor.
void on_workspace_input_click(RootView& v, RootCx& cx);

// Puts this layer's entries into the neighbour table.
void install_workspace_shell(Neighbours& n);

}  // namespace brackwin::planner
