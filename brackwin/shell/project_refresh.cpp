// Keeping what the window shows of its project in step with the disk: the tree (and
// the file picker's whole-project list scanned behind it), and Review's changed files.

#include "base/utf8.h"
#include "brackwin/root_view.h"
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
    // The tick takes the change; the post only ends the loop's wait for it.
    s.watch->on_change = [app = app_] {
      if (app) app->post([](ui::App&) {});
    };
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
      say_root_missing();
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
        if (nb().follow_disk) changed = nb().follow_disk(*this, change->files, change->overflow) || changed;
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

void RootView::refresh_review() {
  // The project the tree shows: the focused pane's folder, set with every change of it.
  const fs::path root = shell.project_root;
  auto& r = sidebar.review;
  r.pending.reset();
  model.review_files = brackwin_core::state::git_review(root);
  const bool same = r.root && *r.root == root;
  r.root = root;
  r.shown = model.side_panel_open && model.review_open;
  if (!r.selected) return;
  if (!same) {
    // Another project's diff never stays on screen.
    r.selected.reset();
    return;
  }
  auto lines =
      options.file_diff ? options.file_diff(root, *r.selected) : brackwin_core::state::git_file_diff(root, *r.selected);
  r.lines = std::make_shared<const std::vector<brackwin_core::state::DiffLine>>(std::move(lines));
  ++r.generation;
}

void RootView::start_first_review_read() {
  auto& r = sidebar.review;
  const fs::path root = shell.project_root;
  r.root = root;
  r.shown = model.side_panel_open && model.review_open;
  auto read = std::make_shared<ReviewRead>();
  r.pending = read;
  startup::after_first_frame("git review", [read, root] {
    auto files = brackwin_core::state::git_review(root);
    std::lock_guard lock(read->mutex);
    read->files = std::move(files);
  });
}

namespace {

// The list of `start_first_review_read`, once it is there.
bool take_first_review_read(ReviewState& r, std::vector<brackwin_core::state::ReviewFile>& out) {
  if (!r.pending) return false;
  {
    std::lock_guard lock(r.pending->mutex);
    if (!r.pending->files) return false;
    out = std::move(*r.pending->files);
  }
  r.pending.reset();
  return true;
}

}  // namespace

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
  if (r.root == root && !turn_ended && !came_on_screen) return take_first_review_read(r, model.review_files);
  if (r.root == root && !turn_ended) {
    // Only the tab came on screen: nothing changed the diff it shows, read at its click.
    r.pending.reset();
    model.review_files = brackwin_core::state::git_review(root);
    return true;
  }
  refresh_review();
  return true;
}

}  // namespace brackwin
