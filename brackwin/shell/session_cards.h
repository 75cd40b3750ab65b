#pragma once
// What a window's sidebar lists as its panes come and go: the projects of its own
// panes first, and no card for a session that its pane left without a message.

namespace brackwin_core::state {
struct AppState;
}

namespace brackwin {

struct RootView;

// Moves the projects of the panes' folders to the front, in pane order; the others keep
// their order after them.
void pane_projects_first(brackwin_core::state::AppState& model);

// The sidebar of a window whose panes were just given their folders: their projects
// first, each with its saved sessions.
void list_pane_projects(RootView& v);

// The focused pane leaves its built-in session: saved, or forgotten (card and file)
// when it never got a message.
void leave_session(RootView& v);

}  // namespace brackwin
