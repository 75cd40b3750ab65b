// Keeping what the window shows of its project in step with the disk: the tree (and
// the file picker's whole-project list scanned behind it), and Review's changed files.

#include <thread>

#include "base/utf8.h"
#include "brackwin/root_view.h"
#include "brackwin/shell/tick_wake.h"
#include "brackwin/startup/first_frame.h"
#include "brackwin_core/git_review.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin {

namespace fs = std::filesystem;

namespace {

// Points the watch at the project shown, from the tree on screen (its scan).
void watch_shown_project(RootView& v) {
  auto& s = v.sidebar;
  s.watch_root = v.shell.project_root;
  s.root_missing_told = false;
  s.watch->watch(v.shell.project_root, s.tree);
}

}  // namespace

void RootView::rescan_project(const std::string& root) {
  const bool same = fs::path(root) == shell.project_root;
  if (!same) {
    sidebar.tree = {};
    sidebar.selected.reset();
  }
  shell.project_root = root;
  adopt_tree(file_tree::FileTree::scan(root, kProjectTreeLimit));
  // From now on the tree follows the disk by itself.
  auto& s = sidebar;
  if (!s.watch) {
    s.watch = std::make_shared<file_tree::ProjectWatch>(kProjectTreeLimit);
    // The tick takes the change; waking it is all the watch's thread does.
    s.watch->on_change = [] { wake_window_ticks(); };
  }
  watch_shown_project(*this);
  // The picker's whole list follows at the next tick (`tick_project_files`).
}

void RootView::adopt_tree(file_tree::FileTree tree) {
  auto& s = sidebar;
  auto expanded = std::move(s.tree.expanded);
  s.tree = std::move(tree);
  // The folders the user opened stay open, those that are still there.
  for (const auto& node : s.tree.nodes) {
    if (node.is_dir && expanded.contains(node.rel)) s.tree.expanded.insert(node.rel);
  }
}

bool RootView::tick_project_watch() {
  auto& s = sidebar;
  if (!s.watch) return false;
  // Focusing another pane shows its folder through a scan of its own, not through
  // `rescan_project`: the watch moves with the tree on screen, so that it is that
  // folder that is followed, and only ever a scan of it that replaces its rows.
  if (s.watch_root != shell.project_root) watch_shown_project(*this);
  bool changed = false;
  const auto say_root_missing = [&] {
    if (s.root_missing_told) return;
    s.root_missing_told = true;
    post_toast(brackwin_core::i18n::tf(model.lang, "files.root_missing", base::utf8::lossy(shell.project_root.string())));
    changed = true;
  };
  if (s.watch->generation() != s.watch_taken) {
    s.watch_taken = s.watch->generation();
    auto change = s.watch->take();
    if (change && change->root == shell.project_root && change->root_missing) {
      // Removed or renamed away from outside: the rows stay as they were, and the user
      // is told why nothing follows the disk any more, rather than shown an empty tree.
      // The open file went with it: it says so.
      say_root_missing();
      if (nb().follow_disk) changed = nb().follow_disk(*this, {}, true) || changed;
    } else if (change && change->root == shell.project_root) {
      s.root_missing_told = false;
      if (change->tree) {
        adopt_tree(std::move(*change->tree));
        changed = true;
      }
      if (change->tree || !change->files.empty() || change->overflow) {
        // Review reads its list again while it is on screen; off screen it reads it
        // when it comes back (`tick_review`).
        if (model.side_panel_open && model.review_open) refresh_review();
        // A tree scanned anew (the folder made again, a rescan after lost events) names
        // no files: the open file is looked at all the same.
        if (nb().follow_disk) {
          changed = nb().follow_disk(*this, change->files, change->overflow || change->tree.has_value()) || changed;
        }
      }
    }
  }
  // Without watches, the moments the user looks again stand in for them.
  const bool files_tab = model.side_panel_open && !model.review_open;
  const bool tab_came = files_tab && !s.files_tab_shown;
  s.files_tab_shown = files_tab;
  const ui::Window* window = app_ ? app_->window(window_) : nullptr;
  const uint64_t gains = window ? window->focus_gains() : 0;
  const bool focus_came = gains != s.focus_gains_seen;
  s.focus_gains_seen = gains;
  if (s.watch->exhausted()) {
    if (!s.watch_limit_told) {
      s.watch_limit_told = true;
      post_toast(std::string(brackwin_core::i18n::t(model.lang, "files.watch_limited")));
      changed = true;
    }
    if (tab_came || focus_came) {
      // Asked after the scan, as the watch's own rescans ask: a root that cannot be
      // listed gives no rows, and those never stand in for the rows shown.
      auto tree = file_tree::FileTree::scan(shell.project_root, kProjectTreeLimit);
      if (file_tree::listable(shell.project_root)) {
        adopt_tree(std::move(tree));
        if (nb().follow_disk) nb().follow_disk(*this, {}, true);
        changed = true;
      } else if (!s.tree.nodes.empty()) {
        say_root_missing();
      }
    }
  }
  return changed;
}

namespace {

// Diffs of more rows than this are freed off the UI thread.
constexpr size_t kLargeDiff = 20'000;

template <typename Rows>
void retire(ReviewState& r, std::shared_ptr<const std::vector<Rows>> rows) {
  if (!rows) return;
  const bool large = rows->size() > kLargeDiff;
  r.retired.push_back({std::move(rows), large});
}

void free_retired(ReviewState& r) {
  std::erase_if(r.retired, [](ReviewState::Retired& old) {
    if (old.rows.use_count() > 1) return false;
    if (old.large) std::thread([rows = std::move(old.rows)]() mutable { rows.reset(); }).detach();
    return true;
  });
}

// Declares the changed-file list's rows by what each shows, so that a list read again
// keeps the rows that did not change measured and in place.
void declare_review_rows(RootView& v) {
  std::vector<uint64_t> keys;
  keys.reserve(v.model.review_files.size());
  for (const auto& f : v.model.review_files) {
    uint64_t h = std::hash<std::string>{}(f.path);
    h = h * 1000003u ^ (static_cast<uint64_t>(f.added) << 32 | f.removed);
    keys.push_back(h * 31u + (f.counted ? 1u : 0u));
  }
  v.sidebar.review_files_list.declare_keys(v.sidebar.review.files_keys, std::move(keys));
}

ReviewState& review_reader_made(RootView& v) {
  auto& r = v.sidebar.review;
  if (!r.reader) {
    auto diff = v.options.file_diff;
    r.reader = std::make_shared<brackwin_core::state::ReviewReader>(nullptr, std::move(diff));
  }
  return r;
}

// Asks for the changed-file list of `root`: another project's list and diff leave the
// screen at once, this project's stay until the new reading comes. `now` false: git
// starts after the process's first frame.
void ask_review(RootView& v, const fs::path& root, bool now) {
  auto& r = review_reader_made(v);
  const bool same = r.root && *r.root == root;
  r.root = root;
  r.shown = v.model.side_panel_open && v.model.review_open;
  if (!same) {
    v.model.review_files.clear();
    declare_review_rows(v);
    r.last_commit = false;
    r.list_failure.reset();
    r.selected.reset();
    r.diff_loading = false;
  }
  r.list_loading = true;
  if (now) {
    r.reader->ask_list(root);
    return;
  }
  startup::after_first_frame("git review", [reader = r.reader, root] { reader->ask_list(root); });
}

}  // namespace

void RootView::refresh_review() {
  // The project the tree shows: the focused pane's folder, set with every change of it.
  const fs::path root = shell.project_root;
  ask_review(*this, root, true);
  auto& r = sidebar.review;
  if (r.selected) {
    brackwin_core::state::ReviewFile file{*r.selected, 0, 0, r.selected_renamed_from};
    file.untracked = r.selected_untracked;
    ask_review_diff(std::move(file));
  }
}

void RootView::start_first_review_read() { ask_review(*this, shell.project_root, false); }

void RootView::ask_review_diff(brackwin_core::state::ReviewFile file) {
  auto& r = review_reader_made(*this);
  r.selected = file.path;
  r.selected_renamed_from = file.renamed_from;
  r.selected_untracked = file.untracked;
  r.diff_loading = true;
  r.diff_failure.reset();
  r.diff_cut.reset();
  r.selected_added.reset();
  r.reader->ask_diff(shell.project_root, std::move(file));
}

void RootView::close_review_diff() {
  auto& r = sidebar.review;
  r.selected.reset();
  r.diff_loading = false;
  r.diff_failure.reset();
  r.diff_cut.reset();
  retire(r, std::move(r.lines));
  retire(r, std::move(r.split_rows));
  r.lines = std::make_shared<const std::vector<brackwin_core::state::DiffLine>>();
  sidebar.review_list.reset(0);
  ++r.generation;
}

void RootView::settle_review() {
  if (sidebar.review.reader) sidebar.review.reader->wait_idle();
  take_review_answers();
}

bool RootView::take_review_answers() {
  auto& r = sidebar.review;
  if (!r.reader) return false;
  bool taken = false;
  free_retired(r);
  if (auto answer = r.reader->take_list()) {
    // An answer for a project no longer shown is dropped; its own reading was asked.
    if (r.root && answer->root == *r.root) {
      auto files = std::move(answer->list.files);
      // The file shown keeps the count its diff gave (its diff is read again with the
      // list, and counts it again); other untracked files are counted when opened.
      for (auto& f : files) {
        if (f.counted || !r.selected || f.path != *r.selected || !r.selected_added) continue;
        f.added = *r.selected_added;
        f.counted = true;
      }
      model.review_files = std::move(files);
      declare_review_rows(*this);
      r.last_commit = answer->list.last_commit;
      r.list_failure = std::move(answer->list.failure);
      r.list_loading = false;
      taken = true;
      // The file shown was added to git or taken out of it meanwhile: its diff is read
      // the way the new list says.
      if (r.selected) {
        for (const auto& f : model.review_files) {
          if (f.path == *r.selected && (f.untracked != r.selected_untracked || f.renamed_from != r.selected_renamed_from)) {
            ask_review_diff(f);
            break;
          }
        }
      }
    }
  }
  if (auto answer = r.reader->take_diff()) {
    if (r.root && answer->root == *r.root && r.selected && *r.selected == answer->file.path) {
      retire(r, std::move(r.lines));
      retire(r, std::move(r.split_rows));
      r.lines = std::make_shared<const std::vector<brackwin_core::state::DiffLine>>(std::move(answer->diff.lines));
      r.diff_failure = std::move(answer->diff.failure);
      r.diff_cut = answer->diff.cut;
      r.selected_added = answer->diff.added;
      // An untracked file's lines are counted once its diff is read.
      if (answer->diff.added && answer->file.untracked) {
        for (auto& f : model.review_files) {
          if (f.path != answer->file.path || !f.untracked) continue;
          f.added = *answer->diff.added;
          f.counted = true;
          declare_review_rows(*this);
          break;
        }
      }
      r.diff_loading = false;
      ++r.generation;
      taken = true;
    } else if (!r.selected) {
      // The file was closed while its diff was read: nothing waits for a diff now.
      r.diff_loading = false;
    }
  }
  return taken;
}

void RootView::select_in_tree(const std::string& rel) {
  sidebar.tree.expand_to(rel);
  sidebar.selected = rel;
  sidebar.reveal_selected = true;
}

bool RootView::tick_project_files() {
  auto& s = sidebar;
  const bool opened = model.file_picker_open && !s.picker_was_open;
  s.picker_was_open = model.file_picker_open;
  // Every tree scan asks for a new list, and so does opening the picker: files made
  // by other programs since the last scan are then found too.
  if (s.tree.scan_id != s.tree_scan || opened) {
    if (!s.project_files) s.project_files = std::make_shared<file_tree::ProjectFiles>();
    s.project_files->refresh(shell.project_root);
    s.tree_scan = s.tree.scan_id;
  }
  if (!model.file_picker_open || !s.project_files) return false;
  const uint64_t generation = s.project_files->generation();
  if (generation == s.project_files_drawn) return false;
  s.project_files_drawn = generation;
  return true;
}

bool RootView::tick_review(bool agents_busy) {
  auto& r = sidebar.review;
  const fs::path& root = shell.project_root;
  const bool shown = model.side_panel_open && model.review_open;
  const bool turn_ended = r.agents_busy && !agents_busy;
  const bool came_on_screen = shown && !r.shown;
  r.agents_busy = agents_busy;
  r.shown = shown;
  if (r.root == root && !turn_ended && !came_on_screen) return take_review_answers();
  if (r.root == root && !turn_ended) {
    // Only the tab came on screen: nothing changed the diff it shows, read at its click.
    ask_review(*this, root, true);
    take_review_answers();
    return true;
  }
  refresh_review();
  take_review_answers();
  return true;
}

}  // namespace brackwin
