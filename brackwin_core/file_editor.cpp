#include "brackwin_core/file_editor.h"

#include <algorithm>
#include <utility>

namespace brackwin_core::state {

FileEditor FileEditor::create(std::string name, std::string path, std::string_view content, bool read_only) {
  FileEditor editor;
  LinedText lined = split_line_ends(content);
  editor.crlf = std::find(lined.ends.begin(), lined.ends.end(), LineEnd::CrLf) != lined.ends.end();
  editor.saved = lined.text;
  editor.saved_ends = std::move(lined.ends);
  editor.buffer = editbuffer::EditBuffer(std::move(lined.text));
  // A file opens on its first line, so the caret starts there: the first key typed
  // must land where the user is looking, not at the end of a file shown from its top.
  editor.buffer.sel_start = editor.buffer.sel_end = 0;
  editor.name = std::move(name);
  editor.path = std::move(path);
  editor.read_only = read_only;
  return editor;
}

SaveImage FileEditor::to_save() const {
  SaveImage image;
  image.ends = carry_line_ends(saved, saved_ends, buffer.text);
  image.bytes = join_line_ends(buffer.text, image.ends);
  return image;
}

std::string FileEditor::bytes_to_save() const { return to_save().bytes; }

void FileEditor::mark_saved(SaveImage image) {
  saved = buffer.text;
  saved_ends = std::move(image.ends);
  external_changed = false;
  save_error.reset();
}

bool FileEditor::disk_differs(std::string_view on_disk) const {
  if (on_disk.find("\r\n") == std::string_view::npos) return on_disk != saved;
  return split_line_ends(on_disk).text != saved;
}

}  // namespace brackwin_core::state
