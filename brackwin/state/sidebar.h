#pragma once
// The project tree the sidebar, side panel and file picker read, their lists, and the
// file-name prompt.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "brackwin_core/editbuffer.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/review_reader.h"
#include "file_tree/file_tree.h"
#include "file_tree/project_files.h"
#include "file_tree/project_watch.h"
#include "ui/list.h"

namespace brackwin {

// The project tree holds at most this many rows.
inline constexpr size_t kProjectTreeLimit = 2000;

struct FileNamePrompt {
  std::string target;
  bool rename = false;
  std::string input;
  // The text last typed or pasted that a name cannot hold, said in place of the hint
  // until the next key; empty: none.
  std::string refused = {};
};

// The name's caret, selection and history while the prompt is open (its text is the
// prompt's input, which a new prompt replaces).
struct FileNameField {
  std::optional<brackwin_core::editbuffer::Range> marked;
  brackwin_core::editbuffer::FieldCursor cursor;
};

// The side panel's Review tab: the file whose diff is shown, its lines, and the list
// that shows them.
struct ReviewState {
  bool split = false;                  // side by side instead of unified
  std::optional<std::string> selected;  // none: the list of changed files
  std::string selected_renamed_from;    // the selected file's old path, when renamed
  bool selected_untracked = false;      // the selected file is not tracked by git
  std::optional<uint32_t> selected_added;  // its lines, when its diff read it whole (untracked)
  // git runs for the list and the diff, off the UI thread; the tick takes their
  // answers. Made at the first reading.
  std::shared_ptr<brackwin_core::state::ReviewReader> reader;
  // A list or a diff was asked for and has not come yet.
  bool list_loading = false;
  bool diff_loading = false;
  // The list shown is the last commit's (the working tree has no changes).
  bool last_commit = false;
  // Why git gave no list, or no diff of the selected file.
  std::optional<brackwin_core::state::GitFailure> list_failure;
  std::optional<brackwin_core::state::GitFailure> diff_failure;
  // What the diff shown leaves out of a large file.
  std::optional<brackwin_core::state::DiffCut> diff_cut;
  // The keys the changed-file list's rows were declared under.
  std::vector<uint64_t> files_keys;
  // The changed files as the list last drew them, shared with its rows' renderer.
  std::shared_ptr<const std::vector<brackwin_core::state::ReviewFile>> files_drawn;
  // Read at the row click, off the UI thread; shared with the list's item renderer,
  // never copied.
  std::shared_ptr<const std::vector<brackwin_core::state::DiffLine>> lines =
      std::make_shared<const std::vector<brackwin_core::state::DiffLine>>();
  // Grows at every row click, so that a new diff of the same shape still redeclares
  // the list.
  uint64_t generation = 0;
  // The key and row count the diff list's items were declared under.
  uint64_t list_key = 0;
  size_t list_rows = 0;
  uint64_t list_generation = 0;
  // Split rows of (generation, true), worked out once per diff.
  std::shared_ptr<const std::vector<brackwin_core::state::SplitRow>> split_rows;
  uint64_t split_generation = 0;
  // Diffs no longer shown, kept until nothing else holds them (the list's item
  // renderer lets go at the next render); a large one is then freed off the UI thread,
  // since millions of lines take longer than a frame to free.
  struct Retired {
    std::shared_ptr<const void> rows;
    bool large = false;
  };
  std::vector<Retired> retired;
  // The project the changed-file list was read for; a selection of another project's
  // file is dropped when the list is read for this one.
  std::optional<std::filesystem::path> root;
  // Whether the Review tab was on screen, and whether an agent's turn was running, at
  // the last tick: the list is read again when either changes to shown or finished.
  bool shown = false;
  bool agents_busy = false;
};

struct SidebarState {
  file_tree::FileTree tree;
  ui::ListState review_list{0, ui::ListAlignment::Top, 600};
  // Review's changed files: only the rows on screen are built, whatever their number.
  ui::ListState review_files_list{0, ui::ListAlignment::Top, 600};
  ui::ListState files_list{0, ui::ListAlignment::Top, 600};
  // How many items the tree list was last given, and their keys (one per visible row's
  // path, so that opening a folder keeps the rows above it where they are).
  size_t files_count = 0;
  std::vector<uint64_t> files_keys;
  // The changed files as the list last drew them, shared with its rows' renderer.
  std::shared_ptr<const std::vector<brackwin_core::state::ReviewFile>> files_drawn;
  // The row last chosen, or made or renamed by a file operation: drawn highlighted, and
  // scrolled into view at the next render while `reveal_selected` is set.
  std::optional<std::string> selected;
  bool reveal_selected = false;
  // The whole project's files for the file picker, scanned off the UI thread whenever
  // the tree is scanned (`tree_scan` is the tree scan it was last asked for) and when
  // the picker opens. Made at the first scan.
  std::shared_ptr<file_tree::ProjectFiles> project_files;
  // The picker's searches of that list, each keystroke narrowing the last one's paths.
  file_tree::FileSearch file_search;
  uint64_t tree_scan = 0;
  uint64_t project_files_drawn = 0;  // the list generation the open picker last drew
  bool picker_was_open = false;
  // Follows the project's folders on disk (made at the first scan), the root it follows
  // (the project shown; a pane's focus changes that without a rescan here), the change
  // generation the tick last took, whether the user was told that the root is gone,
  // and, for the fall-back without watches, the window's focus gains and the Files
  // tab's presence at the last tick and whether the user was told once.
  std::shared_ptr<file_tree::ProjectWatch> watch;
  std::filesystem::path watch_root;
  uint64_t watch_taken = 0;
  bool root_missing_told = false;
  uint64_t focus_gains_seen = 0;
  bool files_tab_shown = false;
  bool watch_limit_told = false;
  // The file whose menu is open.
  std::optional<std::string> file_menu;
  ReviewState review;
  std::optional<FileNamePrompt> file_name_prompt;
  FileNameField file_name_field;

  // The left sidebar: when it last read the session index (ms on `clock`; the window's
  // creation time until the first refresh), and the project whose menu is open.
  double sidebar_refreshed_at = 0;
  // Monotonic milliseconds of the index refresh (null: the application's loop clock).
  std::function<double()> clock;
  std::optional<size_t> project_menu;
  // The left sidebar's list (open panes, CLI sessions, project cards and their session
  // rows) and the keys of the rows it last declared.
  ui::ListState project_list{0, ui::ListAlignment::Top, 400};
  std::vector<uint64_t> project_list_keys;
};

}  // namespace brackwin
