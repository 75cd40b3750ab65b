#pragma once
// The workbench's right-hand column: a header with the collapse button and the Files
// and Review tabs, then the project tree with its file menu or git's changed files and
// one file's diff, unified or side by side.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "brackwin/root_view.h"

namespace brackwin::workbench {

ui::AnyElement render_side_panel(RootView& v, ui::Window& w, RootCx& cx);

// The Files tab's body: the visible tree rows in a virtual list, or the empty state.
ui::AnyElement render_files_tab(RootView& v, RootCx& cx);

// One half of a side-by-side diff row: the marker and tint show only on a changed side;
// an absent side is a blank half.
ui::AnyElement render_split_row(const std::optional<std::string>& text, bool changed, const char* marker,
                                size_t text_slot, size_t tint_slot);

// The diff list's key: path length × 1,000,003 + rows + 1 in split mode, wrapping.
uint64_t diff_list_key(std::string_view path, size_t rows, bool split);

// The last component of a "/"-joined path (the whole path when it has none).
std::string last_component(std::string_view path);

// The centred mark and text of an empty tab body.
ui::AnyElement empty_state(const char* id, const char* mark, std::string_view text);

// A click handler that runs `f` on the view, if it still exists, and re-renders it.
ui::ClickHandler clicked(const ui::WeakEntity<RootView>& self, std::function<void(RootView&)> f);

// ---- Click handlers ----
void on_review_row_click(RootView& v, size_t index);
void on_file_row_click(RootView& v, size_t index);
// The right mouse button on a file row: opens its menu, or closes it when it is open.
void on_file_row_menu(RootView& v, const std::string& path);
void on_attach_click(RootView& v, const std::string& path);
// "fm-inapp", "fm-default", "fm-ed" (k), "fm-reveal", "fm-new", "fm-rename", "fm-delete".
void on_file_menu_click(RootView& v, std::string_view entry, const std::string& path, size_t k = 0);
// Moves the row's file to the Trash now; the open file it was closes.
void trash_file(RootView& v, const std::string& path);
// The question before trashing the open file with unsaved edits: Move to Trash goes
// on, Cancel (and Escape) changes nothing.
void answer_trash_prompt(RootView& v, bool trash);
// The file-name prompt for a new file beside `path` or for renaming it.
void open_file_name_prompt(RootView& v, const std::string& path, bool rename);

}  // namespace brackwin::workbench
