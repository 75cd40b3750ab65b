#pragma once
// The file open in the editor pane: its edit buffer (always with "\n" line endings),
// the text as last loaded or saved with each of its lines' ends on disk, so that saving
// writes back every line the user did not change exactly as the file had it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/editbuffer.h"
#include "brackwin_core/line_ends.h"

namespace brackwin_core::state {

// The bytes a save writes, and the ends they give the lines of the buffer's text.
struct SaveImage {
  std::string bytes;
  std::vector<LineEnd> ends;
};

struct FileEditor {
  editbuffer::EditBuffer buffer;  // line endings "\n"
  std::string name;               // shown for the file
  std::string path;               // absolute
  std::string saved;              // as last loaded or saved, line endings "\n"
  std::vector<LineEnd> saved_ends;  // how each line of `saved` ended on disk
  bool read_only = false;
  bool crlf = false;              // the file had "\r\n" endings when opened
  bool external_changed = false;  // the view found the file on disk changed
  // Why the last save failed, as the system said it; cleared by a save that works.
  std::optional<std::string> save_error;

  // Content with "\r\n" anywhere is edited with "\n" and each line's end remembered;
  // a lone "\r" is an ordinary character and never changed.
  static FileEditor create(std::string name, std::string path, std::string_view content, bool read_only);

  // The text differs from what was last loaded or saved (never for a read-only file).
  bool unsaved() const { return !read_only && buffer.text != saved; }

  // The buffer's text as it should be written, with the ends its lines should have
  // (see `carry_line_ends`): lines not edited keep theirs, so a save changes only
  // the bytes of the lines the user changed.
  SaveImage to_save() const;
  std::string bytes_to_save() const;

  // After `image` (from `to_save`) was written: it becomes the baseline.
  void mark_saved(SaveImage image);

  // Whether the text now on disk differs from `saved` once its "\r\n" endings are
  // read as "\n": unsaved edits and a change of line endings alone do not count.
  bool disk_differs(std::string_view on_disk) const;
};

}  // namespace brackwin_core::state
