#include "brackwin/workbench/editor_follow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>

#include "base/file_io.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/workbench/editor_pane.h"
#include "brackwin/workbench/file_open.h"

namespace brackwin {

namespace fs = std::filesystem;
using brackwin_core::state::DiskRecord;
using brackwin_core::state::DiskStamp;
using brackwin_core::state::FileEditor;

namespace {

bool gone(int err) { return err == ENOENT || err == ENOTDIR; }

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

// The line and column the caret should have in a text read again: where the user left
// it, also when a read from disk in between (a rewrite seen half done, the file emptied
// first) had to put it elsewhere.
std::pair<size_t, size_t> wanted_caret(RootView& v) {
  const FileEditor& f = *v.model.editor;
  const auto& b = f.buffer;
  const auto& kept = v.workbench.disk_caret;
  if (kept && kept->path == f.path && kept->caret == b.caret() && kept->revision == b.revision &&
      kept->size == b.text.size()) {
    return {kept->line, kept->column};
  }
  const std::string_view text(b.text);
  const size_t caret = std::min(b.caret(), text.size());
  const size_t line = static_cast<size_t>(std::count(text.begin(), text.begin() + caret, '\n'));
  const size_t newline = caret == 0 ? std::string_view::npos : text.rfind('\n', caret - 1);
  return {line, caret - (newline == std::string_view::npos ? 0 : newline + 1)};
}

void replace_with(RootView& v, workbench::OpenedText text, const DiskRecord& record) {
  FileEditor& old = *v.model.editor;
  const auto [line, column] = wanted_caret(v);
  FileEditor fresh = FileEditor::create(old.name, old.path, text.content, text.read_only);
  fresh.disk = record;
  const std::string_view after(fresh.buffer.text);
  // The caret stays on its line when the line is still there, as near its column as
  // the line allows; otherwise it goes to the start of the text, and the line is
  // remembered for the next read.
  size_t to = 0;
  if (auto start = line_start(after, line)) {
    const size_t end = std::min(after.find('\n', *start), after.size());
    to = std::min(*start + column, end);
    while (to > *start && !base::utf8::is_boundary(after, to)) --to;
  }
  fresh.buffer.move_to(to, false);
  old = std::move(fresh);
  v.workbench.disk_caret = WorkbenchState::DiskCaret{
      .path = old.path, .line = line, .column = column, .caret = old.buffer.caret(),
      .revision = old.buffer.revision, .size = old.buffer.text.size()};
  v.workbench.editor_reread = true;
}

// Tells the user of a change on disk that the editor does not take by itself. Nothing
// new when it is the change already told: a save refused for it stays refused once.
bool tell_changed(FileEditor& f, const std::optional<DiskStamp>& stamp) {
  if (f.external_changed && f.seen == stamp) return false;
  f.disk_gone = false;
  f.external_changed = true;
  f.overwrite_next = false;
  f.seen = stamp;
  braklog::info("brackwin", "file changed on disk under the editor: {}", f.name);
  return true;
}

}  // namespace

DiskLook look_at_disk(DiskRecord& record, const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {gone(errno) ? DiskNews::Gone : DiskNews::Unknown, std::nullopt, std::nullopt};
  if (!S_ISREG(st.st_mode)) return {DiskNews::Unknown, std::nullopt, std::nullopt};
  const DiskStamp now = workbench::stamp_of(st);
  if (record.stamp == now) return {DiskNews::Same, now, std::nullopt};
  // Another size of a whole file is other bytes: not read, however large it now is.
  if (record.whole && now.size != record.size) return {DiskNews::Changed, now, std::nullopt};
  // A whole record may be of a save longer than the editor's read: all of it is compared.
  auto bytes = base::read_file_prefix(path, record.whole ? std::numeric_limits<size_t>::max() : workbench::kReadLimit);
  if (!bytes.ok()) return {gone(bytes.error().code()) ? DiskNews::Gone : DiskNews::Unknown, std::nullopt, std::nullopt};
  if (bytes->size() != record.size || brackwin_core::state::disk_hash(*bytes) != record.hash) {
    // Handed on as the editor's read of the file (its first kReadLimit bytes), so that
    // taking the change in reads nothing twice.
    if (bytes->size() > workbench::kReadLimit) bytes->resize(workbench::kReadLimit);
    return {DiskNews::Changed, now, workbench::DiskRead{now, std::move(*bytes)}};
  }
  // The same bytes under a new status (touched, copied back): the status is kept, so
  // the next look need not read them.
  record.stamp = now;
  return {DiskNews::Same, now, std::nullopt};
}

bool follow_disk(RootView& v, const std::set<std::string>& files, bool anything) {
  if (!v.model.editor) return false;
  FileEditor& f = *v.model.editor;
  if (!anything) {
    const fs::path rel = fs::path(f.path).lexically_relative(v.shell.project_root);
    if (rel.empty() || !files.contains(rel.generic_string())) return false;
  }
  const DiskLook look = look_at_disk(f.disk, f.path);
  switch (look.news) {
    case DiskNews::Unknown:
      return false;
    case DiskNews::Gone:
      // The text stays in the editor: a save writes the file again.
      if (f.disk_gone) return false;
      f.clear_disk_notices();
      f.disk_gone = true;
      braklog::info("brackwin", "open file gone from disk: {}", f.name);
      return true;
    case DiskNews::Same: {
      // Back as the editor knows it (moved back, the change undone): nothing to tell.
      const bool told = f.disk_gone || f.external_changed;
      f.clear_disk_notices();
      return told;
    }
    case DiskNews::Changed:
      break;
  }
  // A file without unsaved edits shows what is on disk now, when that is text the
  // editor shows; bytes it does not show as text are only told of.
  if (!f.unsaved()) {
    auto read = look.read ? base::Result<workbench::DiskRead>(std::move(*look.read)) : workbench::read_for_editor(f.path);
    if (read.ok()) {
      auto got = workbench::editor_read(std::move(*read), v.model.lang);
      if (got.text) {
        braklog::info("brackwin", "file changed on disk, read again: {}", f.name);
        replace_with(v, std::move(*got.text), got.record);
        return true;
      }
    }
  }
  return tell_changed(f, look.stamp);
}

void reload_from_disk(RootView& v) {
  if (!v.model.editor) return;
  FileEditor& f = *v.model.editor;
  auto read = workbench::read_for_editor(f.path);
  // Gone meanwhile: the watch says so.
  if (!read.ok()) return;
  auto got = workbench::editor_read(std::move(*read), v.model.lang);
  if (got.text) {
    replace_with(v, std::move(*got.text), got.record);
    return;
  }
  // No longer text the editor shows: handed on as opening the file would.
  const fs::path path = f.path;
  const std::string name = f.name;
  close_editor(v);
  if (workbench::open_path_external(path.parent_path(), path.filename().native()) == workbench::ExternalOpen::NotAFile) {
    workbench::say_not_openable(v, name);
  }
}

void keep_mine(RootView& v) {
  if (!v.model.editor) return;
  FileEditor& f = *v.model.editor;
  // The disk's bytes become what the next save is measured against, so it writes the
  // edits without asking again; its text (when it is text) the baseline of the edits,
  // so that no later check takes the same change for news.
  if (auto read = workbench::read_for_editor(f.path); read.ok()) {
    auto got = workbench::editor_read(std::move(*read), v.model.lang);
    if (got.text && got.text->read_only == f.read_only) {
      FileEditor fresh = FileEditor::create(f.name, f.path, got.text->content, f.read_only);
      fresh.buffer = std::move(f.buffer);
      fresh.save_error = std::move(f.save_error);
      f = std::move(fresh);
    }
    f.disk = got.record;
  }
  f.clear_disk_notices();
}

}  // namespace brackwin
