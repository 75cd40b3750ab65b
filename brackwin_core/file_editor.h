#pragma once
// The file open in the editor pane: its edit buffer (always with "\n" line endings),
// the text as last loaded or saved, and whether the file used "\r\n" endings, so that
// saving writes them back as the file had them.

#include <string>
#include <string_view>

#include "brackwin_core/editbuffer.h"

namespace brackwin_core::state {

struct FileEditor {
  editbuffer::EditBuffer buffer;  // line endings "\n"
  std::string name;               // shown for the file
  std::string path;               // absolute
  std::string saved;              // as last loaded or saved, line endings "\n"
  bool read_only = false;
  bool crlf = false;              // the file had "\r\n" endings when opened
  bool external_changed = false;  // the view found the file on disk changed

  // Content with "\r\n" anywhere is edited with "\n" and remembered as crlf; a lone
  // "\r" is an ordinary character and never changed.
  static FileEditor create(std::string name, std::string path, std::string_view content, bool read_only);

  // The text differs from what was last loaded or saved (never for a read-only file).
  bool unsaved() const { return !read_only && buffer.text != saved; }

  // The buffer's text as it should be written: every "\n" as "\r\n" for a crlf file.
  // Leaves `saved` alone; the caller updates it after a successful write.
  std::string bytes_to_save() const;

  // Whether the text now on disk differs from `saved` once its "\r\n" endings are
  // read as "\n": unsaved edits and a change of line endings alone do not count.
  bool disk_differs(std::string_view on_disk) const;
};

}  // namespace brackwin_core::state
