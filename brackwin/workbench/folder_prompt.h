#pragma once
// Rooting a pane on a folder chosen in the desktop's folder chooser.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/root_view.h"

namespace brackwin::workbench {

// Where the chooser starts for pane `pane`: its own folder, else the first pane folder in
// pane order, else none (the chooser's default).
std::optional<std::string> folder_prompt_start(const std::vector<std::optional<std::string>>& roots, size_t pane);

// Opens the chooser and returns at once; the choice is applied on the UI thread when the
// chooser closes, unless the window has closed by then.
void open_pane_folder(RootView& v, size_t pane, ui::Window& w, RootCx& cx);

// What a pane shows after its folder changed. Either way it holds no session yet: a new
// one is claimed by its first turn (so an empty one is never listed), or the caller
// opens a stored one next.
enum class FolderSession {
  Fresh,   // a new conversation of the folder's project
  Opened,  // the caller opens a stored session of the project next
};

// Roots pane `pane` on `folder`: tree, review, project and its stored sessions; an empty
// conversation without a session and a fresh agent when the folder changed.
void apply_folder_choice(RootView& v, size_t pane, const std::string& folder,
                         FolderSession then = FolderSession::Fresh);

// Appends the index's sessions of project `index` that it does not list yet, in index
// order.
void merge_index_sessions(brackwin_core::state::AppState& model, size_t index);

}  // namespace brackwin::workbench
