#pragma once
// The open file following the disk: what another program (an agent, a shell, an editor in
// the terminal) wrote to it shows in the editor. A file without unsaved edits is read
// again, keeping the caret's line where it still exists; with unsaved edits the header
// says that the file changed on disk and offers to reload it or keep the edits.

#include <set>
#include <string>

#include "brackwin/root_view.h"

namespace brackwin {

// Looks at the open file when `files` (relative to the project shown) names it, or
// whatever they name when `anything` is set (events were lost, or nothing is watched).
// True when the editor changed.
bool follow_disk(RootView& v, const std::set<std::string>& files, bool anything);
// The prompt's two answers: the disk's text replaces the edits, or the edits stay and
// the next save writes them over the disk's text without asking again.
void reload_from_disk(RootView& v);
void keep_mine(RootView& v);

}  // namespace brackwin
