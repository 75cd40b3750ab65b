#include "brackwin_core/file_editor.h"

#include <utility>

namespace brackwin_core::state {
namespace {

std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t pos = text.find("\r\n", i);
    if (pos == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, pos - i));
    out.push_back('\n');
    i = pos + 2;
  }
  return out;
}

}  // namespace

FileEditor FileEditor::create(std::string name, std::string path, std::string_view content, bool read_only) {
  FileEditor editor;
  editor.crlf = content.find("\r\n") != std::string_view::npos;
  std::string text = editor.crlf ? crlf_to_lf(content) : std::string(content);
  editor.saved = text;
  editor.buffer = editbuffer::EditBuffer(std::move(text));
  // A file opens on its first line, so the caret starts there: the first key typed
  // must land where the user is looking, not at the end of a file shown from its top.
  editor.buffer.sel_start = editor.buffer.sel_end = 0;
  editor.name = std::move(name);
  editor.path = std::move(path);
  editor.read_only = read_only;
  return editor;
}

std::string FileEditor::bytes_to_save() const {
  const std::string& text = buffer.text;
  if (!crlf) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool FileEditor::disk_differs(std::string_view on_disk) const {
  if (on_disk.find("\r\n") == std::string_view::npos) return on_disk != saved;
  return crlf_to_lf(on_disk) != saved;
}

}  // namespace brackwin_core::state
