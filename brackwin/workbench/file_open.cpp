#include "brackwin/workbench/file_open.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "base/file_io.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/file_ops.h"
#include "brackwin/shell/frame.h"
#include "brackwin/startup/open_url.h"
#include "file_tree/file_tree.h"
#include "ui/keep_in_view.h"

namespace brackwin::workbench {

namespace fs = std::filesystem;

namespace {

// The picker shows at most this many matches.
constexpr size_t kPickerLimit = 30;

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// How many bytes the character led by `c` takes; 0 for a byte that leads nothing.
size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

// Where a character cut off by the end of `bytes` starts, else bytes.size().
size_t incomplete_tail(std::string_view bytes) {
  const size_t back = std::min<size_t>(3, bytes.size());
  for (size_t k = 1; k <= back; ++k) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - k]);
    if (continuation(c)) continue;
    const size_t len = sequence_length(c);
    return len > k ? bytes.size() - k : bytes.size();
  }
  return bytes.size();
}

}  // namespace

std::optional<OpenedText> editor_text(std::string bytes, brackwin_core::i18n::Lang lang) {
  if (bytes.size() <= kExcerptLimit) {
    if (!base::utf8::is_valid(bytes)) return std::nullopt;
    return OpenedText{std::move(bytes), false};
  }
  const std::string_view view(bytes);
  if (!base::utf8::is_valid(view.substr(0, incomplete_tail(view)))) return std::nullopt;
  size_t n = kExcerptLimit;
  while (n > 0 && continuation(static_cast<unsigned char>(bytes[n]))) --n;
  bytes.resize(n);
  bytes += "\n\n…";
  bytes += brackwin_core::i18n::t(lang, "editor.excerpt_notice");
  return OpenedText{std::move(bytes), true};
}

brackwin_core::state::DiskStamp stamp_of(const struct stat& st) {
  auto ns = [](const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return brackwin_core::state::DiskStamp{
      .device = static_cast<uint64_t>(st.st_dev),
      .inode = static_cast<uint64_t>(st.st_ino),
      .size = static_cast<uint64_t>(st.st_size),
      .mtime_ns = ns(st.st_mtim),
      .ctime_ns = ns(st.st_ctim),
  };
}

base::Result<DiskRead> read_for_editor(const fs::path& path) {
  // The status first: should the file change before its bytes are read, the next look
  // finds another status and compares the bytes, which are then the ones read here.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Error::from_errno("stat " + path.string(), errno);
  auto bytes = base::read_file_prefix(path, kReadLimit);
  if (!bytes.ok()) return bytes.error();
  return DiskRead{stamp_of(st), std::move(*bytes)};
}

brackwin_core::state::DiskRecord record_of(const DiskRead& read) {
  return brackwin_core::state::DiskRecord{
      .stamp = read.stamp,
      .whole = read.bytes.size() < kReadLimit,
      .size = read.bytes.size(),
      .hash = brackwin_core::state::disk_hash(read.bytes),
  };
}

EditorRead editor_read(DiskRead read, brackwin_core::i18n::Lang lang) {
  EditorRead out;
  out.record = record_of(read);  // before the bytes go to the text
  out.text = editor_text(std::move(read.bytes), lang);
  return out;
}

bool not_a_file(const fs::path& absolute) {
  struct stat st {};
  return ::stat(absolute.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void say_not_openable(RootView& v, std::string_view relative) {
  v.post_toast(brackwin_core::i18n::tf(v.model.lang, "files.not_openable", toast_name(file_tree::display_path(relative))));
}

ExternalOpen open_path_external(const fs::path& root, const std::string& relative) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(root / relative, ec);
  if (ec || !fs::exists(absolute, ec)) return ExternalOpen::Missing;
  // A pipe, socket or device has no application to open it with; the opener would
  // fail where nobody sees it.
  if (not_a_file(absolute)) return ExternalOpen::NotAFile;
  open_path(absolute);
  return ExternalOpen::Handed;
}

void open_file_in_viewer(RootView& v, const std::string& relative) {
  const fs::path root = v.shell.project_root;
  const fs::path absolute = root / relative;
  // The path is the file's own bytes; the name shown is only its text.
  const std::string name = file_tree::display_path(relative);
  // Said before anything else, so that an unsaved file is not asked about for nothing.
  if (not_a_file(absolute)) {
    say_not_openable(v, relative);
    return;
  }
  // The file already open with unsaved edits stays as it is; another one replaces it
  // only after the unsaved-changes prompt was answered.
  if (v.model.editor && v.model.editor->path == absolute.native() && v.model.editor->unsaved()) {
    v.model.editor_focus = true;
    v.model.composer_focus = false;
    return;
  }
  if (v.ask_before_leaving_editor([relative](RootView& after, RootCx&) { open_file_in_viewer(after, relative); })) {
    return;
  }
  // Only the prefix the editor can show is read: a huge file or a pipe never stalls the
  // window. Four bytes past the limit tell a longer file and finish its cut character.
  auto read = read_for_editor(absolute);
  EditorRead got;
  if (read.ok()) got = editor_read(std::move(*read), v.model.lang);
  if (!got.text) {
    if (open_path_external(root, relative) == ExternalOpen::NotAFile) say_not_openable(v, relative);
    return;
  }
  const OpenedText& text = *got.text;
  auto file = brackwin_core::state::FileEditor::create(name, absolute.native(), text.content, text.read_only);
  file.disk = got.record;
  v.model.open_editor(std::move(file));
  v.workbench.editor_list_items = kEditorListUnset;
  braklog::info("brackwin", "파일 열기: {} ({})", name, text.read_only ? "읽기 전용" : "편집");
}

std::vector<std::string> file_picker_matches(RootView& v) {
  const std::string& query = v.model.file_picker_query;
  const bool blank = std::all_of(query.begin(), query.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
  std::vector<std::string> out;
  if (blank) return out;
  // The whole project once its scan has finished; until then the rows of the tree.
  if (const auto& files = v.sidebar.project_files) {
    if (const auto list = files->current(v.shell.project_root)) {
      for (size_t i : v.sidebar.file_search.find(list, query, kPickerLimit)) out.emplace_back(list->path(i));
      return out;
    }
  }
  for (const auto* node : v.sidebar.tree.search(query, kPickerLimit)) out.push_back(node->rel);
  return out;
}

void file_picker_move(RootView& v, int32_t delta) {
  const size_t n = file_picker_matches(v).size();
  if (n == 0) {
    v.model.file_picker_index = 0;
    return;
  }
  v.model.file_picker_index = brackwin_core::state::wrap_index(delta, v.model.file_picker_index, n);
}

namespace {

// The row Enter opens: the highlighted one while it is in view in the list; after the
// wheel has scrolled it away, the first row in view, never one the user cannot see.
// Before the list is drawn, the highlighted one.
size_t row_in_view(const ui::Window& w, size_t highlighted, size_t count) {
  const auto list = w.find("filepicker-results");
  if (!list) return highlighted;
  const float top = list->bounds.y, bottom = list->bounds.y + list->bounds.height;
  auto shown = [&](size_t i) {
    const auto row = w.find(ui::ElementId("filepick", static_cast<int64_t>(i)).to_string());
    // Half a pixel for the rounding of a place.
    return row && row->bounds.y >= top - 0.5f && row->bounds.y + row->bounds.height <= bottom + 0.5f;
  };
  if (shown(highlighted)) return highlighted;
  for (size_t i = 0; i < count; ++i) {
    if (shown(i)) return i;
  }
  return highlighted;
}

}  // namespace

void open_file_picker_selection(RootView& v, ui::Window& w) {
  const auto matches = file_picker_matches(v);
  if (matches.empty()) return;
  const size_t highlighted = std::min(v.model.file_picker_index, matches.size() - 1);
  const std::string chosen = matches[row_in_view(w, highlighted, matches.size())];
  v.model.file_picker_open = false;
  v.model.file_picker_marked.reset();
  v.nb().open_file_in_viewer(v, chosen);
  // The tree shows where the file lives: its folders opened, its row selected and in view.
  v.select_in_tree(chosen);
}

ui::AnyElement file_picker_row(RootView&, size_t position, const std::string& path, size_t selected, RootCx& cx) {
  const bool on = position == selected;
  // Drawn as text; the match itself keeps the path's bytes for the opening.
  const std::string shown = file_tree::display_path(path);
  const size_t slash = shown.rfind('/');
  const std::string name = slash == std::string::npos ? shown : shown.substr(slash + 1);
  const std::string folder = slash == std::string::npos ? std::string() : shown.substr(0, slash + 1);
  return ui::div()
      .id(ui::ElementId("filepick", static_cast<int64_t>(position)))
      .no_hyphens()
      .flex()
      .flex_row()
      .items_baseline()
      .gap(ui::rem(0.5))
      .p_y(ui::rem(0.25))
      .p_x(ui::rem(0.5))
      .rounded(ui::rem(0.375))
      .text_size(ui::rem(0.75))
      .border_l(ui::px(2))
      .border_color(theme(on ? 14 : 2))
      // The highlight moved with the keys stays on the visible rows, so Enter opens a
      // row the user sees.
      .when(on, [](ui::Div& d) { d.bg(theme(4)); ui::keep_in_view(d); })
      .hover([](ui::Style& s) { s.bg(theme(5)); })
      .on_click(view_click(cx, [position](RootView& view, ui::Window& w, RootCx& c) {
        view.model.file_picker_index = position;
        view.nb().open_file_picker_selection(view, w);
        c.notify();
      }))
      // The name stays whole while it fits the row; one longer than the row (a hash, a
      // generated name) is cut with an ellipsis instead of running past the box.
      .child(ui::div()
                 .id(ui::ElementId("filepick-name", static_cast<int64_t>(position)))
                 .min_w(ui::px(0))
                 .truncate()
                 .text_color(theme(6))
                 .child(name))
      .child(ui::div().id(ui::ElementId("filepick-folder", static_cast<int64_t>(position))).flex_1().min_w(ui::px(0)).truncate().text_color(theme(9)).child(folder));
}

void install_file_open(Neighbours& n) {
  n.file_picker_matches = file_picker_matches;
  n.file_picker_move = file_picker_move;
  n.open_file_picker_selection = open_file_picker_selection;
  n.open_file_in_viewer = open_file_in_viewer;
  n.file_picker_rows = file_picker_row;
}

}  // namespace brackwin::workbench
