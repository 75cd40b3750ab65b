#pragma once
// Opening project files: in the editor pane when they are UTF-8 text (a read-only
// excerpt when they are long), else with the desktop's opener; and the file picker's
// matches, selection and result rows.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "brackwin/root_view.h"
#include "brackwin_core/file_editor.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin::workbench {

// Longer files open as a read-only excerpt of about this many bytes.
inline constexpr size_t kExcerptLimit = 400000;

// What the editor gets for a file: its text and whether it is only an excerpt.
struct OpenedText {
  std::string content;
  bool read_only = false;
};

// The editor's text for a file's first bytes, read with a limit of kExcerptLimit + 4:
// none when they are not UTF-8 (an incomplete character at the very end of a longer
// file's prefix is allowed, the cut drops it anyway). An excerpt ends with a notice in
// `lang`.
std::optional<OpenedText> editor_text(std::string bytes, brackwin_core::i18n::Lang lang);

// How many bytes of a file the editor reads: the excerpt's and four bytes that tell a
// longer file and finish its cut character.
inline constexpr size_t kReadLimit = kExcerptLimit + 4;

// A file as the editor reads it: its status, taken first, and its first kReadLimit bytes.
struct DiskRead {
  brackwin_core::state::DiskStamp stamp;
  std::string bytes;
};
// An error of kind NotFound when nothing is there; a pipe, socket or device is never read.
base::Result<DiskRead> read_for_editor(const std::filesystem::path& path);
// A file's status as a record keeps it.
brackwin_core::state::DiskStamp stamp_of(const struct stat& st);
// The record of what `read` read: of the whole file when the read ended before its limit.
brackwin_core::state::DiskRecord record_of(const DiskRead& read);
// What the editor makes of a read: its record, and its text when the bytes are text the
// editor shows.
struct EditorRead {
  brackwin_core::state::DiskRecord record;
  std::optional<OpenedText> text;
};
EditorRead editor_read(DiskRead read, brackwin_core::i18n::Lang lang);

// Opens `relative` (to the project root, the file's own bytes) in the editor pane, or
// failing that with the desktop's opener. A pipe, socket or device is never opened
// (nor read, so never waited on): the window says so.
void open_file_in_viewer(RootView& v, const std::string& relative);

enum class ExternalOpen {
  Handed,    // given to the desktop's opener
  Missing,   // nothing there, or not reachable: nothing done
  NotAFile,  // a pipe, socket or device: nothing done
};
// Hands root/relative to the desktop's opener when it is a file or folder.
ExternalOpen open_path_external(const std::filesystem::path& root, const std::string& relative);
// Whether `absolute` is a pipe, socket or device (links followed).
bool not_a_file(const std::filesystem::path& absolute);
// Tells the window that `relative` is a kind of file that is not opened.
void say_not_openable(RootView& v, std::string_view relative);

std::vector<std::string> file_picker_matches(RootView& v);
void file_picker_move(RootView& v, int32_t delta);
void open_file_picker_selection(RootView& v, ui::Window& w);
ui::AnyElement file_picker_row(RootView& v, size_t position, const std::string& path, size_t selected, RootCx& cx);

void install_file_open(Neighbours& n);

}  // namespace brackwin::workbench
