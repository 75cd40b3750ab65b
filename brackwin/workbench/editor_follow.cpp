#include "brackwin/workbench/editor_follow.h"

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/file_io.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/workbench/file_open.h"

namespace brackwin {

namespace fs = std::filesystem;
using brackwin_core::state::FileEditor;

namespace {

// The editor's text of the disk copy, as opening the file would give it; none when it
// cannot be read or is no longer text.
std::optional<workbench::OpenedText> disk_text(RootView& v, const FileEditor& f) {
  auto bytes = base::read_file_prefix(f.path, workbench::kExcerptLimit + 4);
  if (!bytes.ok()) return std::nullopt;
  return workbench::editor_text(std::move(*bytes), v.model.lang);
}

// The offset where line `line` of `text` starts, or none past its last line.
std::optional<size_t> line_start(std::string_view text, size_t line) {
  size_t at = 0;
  for (size_t l = 0; l < line; ++l) {
    const size_t newline = text.find('\n', at);
    if (newline == std::string_view::npos) return std::nullopt;
    at = newline + 1;
  }
  return at;
}

void replace_with(RootView& v, workbench::OpenedText text) {
  FileEditor& old = *v.model.editor;
  const std::string_view before(old.buffer.text);
  const size_t caret = std::min(old.buffer.caret(), before.size());
  const size_t line = static_cast<size_t>(std::count(before.begin(), before.begin() + caret, '\n'));
  const size_t newline = caret == 0 ? std::string_view::npos : before.rfind('\n', caret - 1);
  const size_t column = caret - (newline == std::string_view::npos ? 0 : newline + 1);
  FileEditor fresh = FileEditor::create(old.name, old.path, text.content, text.read_only);
  const std::string_view after(fresh.buffer.text);
  // The caret stays on its line when the line is still there, as near its column as
  // the line allows; otherwise it goes to the start of the text.
  size_t to = 0;
  if (auto start = line_start(after, line)) {
    const size_t end = std::min(after.find('\n', *start), after.size());
    to = std::min(*start + column, end);
    while (to > *start && !base::utf8::is_boundary(after, to)) --to;
  }
  fresh.buffer.move_to(to, false);
  old = std::move(fresh);
  v.workbench.editor_list_items = kEditorListUnset;
}

}  // namespace

bool follow_disk(RootView& v, const std::set<std::string>& files, bool anything) {
  if (!v.model.editor) return false;
  FileEditor& f = *v.model.editor;
  if (!anything) {
    std::error_code ec;
    const fs::path rel = fs::path(f.path).lexically_relative(v.shell.project_root);
    if (rel.empty() || !files.contains(rel.generic_string())) return false;
  }
  auto text = disk_text(v, f);
  // A file that went away or stopped being text keeps what the editor shows: saving
  // writes it back.
  if (!text || text->read_only != f.read_only || !f.disk_differs(text->content)) return false;
  if (f.unsaved()) {
    if (f.external_changed) return false;
    f.external_changed = true;
    return true;
  }
  braklog::info("brackwin", "file changed on disk, read again: {}", f.name);
  replace_with(v, std::move(*text));
  return true;
}

void reload_from_disk(RootView& v) {
  if (!v.model.editor) return;
  if (auto text = disk_text(v, *v.model.editor)) replace_with(v, std::move(*text));
}

void keep_mine(RootView& v) {
  if (!v.model.editor) return;
  FileEditor& f = *v.model.editor;
  // The disk's text becomes what the edits are measured against, so the next save
  // writes them without asking again, and no later check takes the same change for news.
  if (auto text = disk_text(v, f)) {
    FileEditor fresh = FileEditor::create(f.name, f.path, text->content, f.read_only);
    fresh.buffer = std::move(f.buffer);
    f = std::move(fresh);
  }
  f.external_changed = false;
}

}  // namespace brackwin
