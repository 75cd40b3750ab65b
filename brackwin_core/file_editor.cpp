#include "brackwin_core/file_editor.h"

#include <algorithm>
#include <utility>

#include "base/siphash.h"

namespace brackwin_core::state {

uint64_t disk_hash(std::string_view bytes) {
  // Its own keys: a value only ever compared with another of the same function.
  base::SipHash13 hash(0x6f70656e66696c65ull, 0x6469736b636f7079ull);
  hash.update(bytes);
  return hash.finish();
}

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
  editor.disk.whole = !read_only;
  editor.disk.size = content.size();
  editor.disk.hash = disk_hash(content);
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
  disk = DiskRecord{.stamp = std::nullopt, .whole = true, .size = image.bytes.size(), .hash = disk_hash(image.bytes)};
  clear_disk_notices();
  save_error.reset();
}

void FileEditor::clear_disk_notices() {
  external_changed = false;
  overwrite_next = false;
  seen.reset();
  disk_gone = false;
}

}  // namespace brackwin_core::state
