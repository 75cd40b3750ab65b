#pragma once
// The open file following the disk: what another program (an agent, a shell, an editor in
// the terminal) wrote to it shows in the editor. A file without unsaved edits is read
// again, keeping the caret's line where it still exists; with unsaved edits, or when the
// disk's bytes are no longer text the editor shows, the header says that the file changed
// on disk and offers to reload it or keep the edits; a file removed or renamed away is
// said to be gone. The watch and the save compare the disk with one record (the file's
// `DiskRecord`), and only a save refused for a change the user was told of lets the next
// save overwrite it.

#include <optional>
#include <set>
#include <string>

#include "brackwin/root_view.h"
#include "brackwin/workbench/file_open.h"
#include "brackwin_core/file_editor.h"

namespace brackwin {

// What the disk holds compared with an open file's record.
enum class DiskNews {
  Same,     // the bytes the record was made of (a new status is taken into the record)
  Changed,  // other bytes
  Gone,     // nothing at the path any more
  Unknown,  // could not be asked (no permission, not a regular file): nothing to say
};
struct DiskLook {
  DiskNews news = DiskNews::Unknown;
  std::optional<brackwin_core::state::DiskStamp> stamp;  // of the disk now, when there is one
  // The file as the editor reads it, when the look read its bytes (taken after `stamp`).
  std::optional<workbench::DiskRead> read;
};
// Compares the file at `path` with `record`: the status first, then, only when that
// changed, the bytes (none when a whole file's size changed).
DiskLook look_at_disk(brackwin_core::state::DiskRecord& record, const std::string& path);

// Looks at the open file when `files` (relative to the project shown) names it, or
// whatever they name when `anything` is set (events were lost, or nothing is watched).
// True when the editor changed.
bool follow_disk(RootView& v, const std::set<std::string>& files, bool anything);
// The prompt's two answers: the disk's bytes replace the edits (a file no longer text is
// handed on as opening it would), or the edits stay and the next save writes them over
// the disk's bytes without asking again.
void reload_from_disk(RootView& v);
void keep_mine(RootView& v);

}  // namespace brackwin
